// The one-sentence parser on a capture of 10,000 characters (one booking per
// clause, each naming a vault account) against a vault at 25% and at 100%
// of its capacity: 20,000 entities and 10,000 ledger accounts. Every clause
// looks for the accounts and projects it names among all candidates, so the
// parse must stay linear in the vault's size. Run from web/:
//   node --expose-gc bench/run.mjs bench/bookkeeping.bench.ts
import { parse_money_sentence, type BookEntity, type BookSnapshot } from "../src/lib/bookkeeping";
import type { AccountInput } from "../src/lib/money";
import { measure, report, type Size } from "./timing";

const FULL_ENTITIES = 20_000;
const FULL_ACCOUNTS = 10_000;
const CAPTURE_LENGTH = 10_000;

const pad = (index: number) => String(index).padStart(5, "0");

function vault(share: number): BookSnapshot {
  const entities: BookEntity[] = [];
  for (let index = 0; index < FULL_ENTITIES * share; index += 1) {
    const id = `e${index}`;
    const kinds: [string, string, BookEntity["fields"]][] = [
      ["Bank Account", `银行卡${pad(index)}`, []],
      ["Payment Card", `信用卡${pad(index)}`, []],
      ["Account", `钱包${pad(index)}`, [{ key: "platform", value: "支付宝", privacy: "PRIVATE" }]],
      ["Project", `项目${pad(index)}`, []],
      ["Server", `服务器${pad(index)}`, []],
      ["Generic", `杂物${pad(index)}`, []],
    ];
    const [category, name, fields] = kinds[index % kinds.length] ?? kinds[0]!;
    entities.push({ id, name, category, status: "ACTIVE", privacy: "PRIVATE", fields, updatedAt: "2025-01-01T00:00:00Z" });
  }
  const ledgerAccounts: AccountInput[] = [];
  for (let index = 0; index < FULL_ACCOUNTS * share; index += 1) {
    ledgerAccounts.push(
      index % 4 === 3
        ? { id: `c${index}`, name: `分类${pad(index)}`, kind: "EXPENSE", privacy: "PRIVATE" }
        : { id: `a${index}`, name: `账户${pad(index)}`, kind: "ASSET", asset: "CNY", privacy: "PRIVATE" },
    );
  }
  return { entities, ledgerAccounts, transactions: [] };
}

/** Clauses that each book one lunch from an account present in both vault sizes. */
function capture(): string {
  const clauses: string[] = [];
  let length = 0;
  for (let index = 0; length < CAPTURE_LENGTH; index += 1) {
    const account = `账户${pad((index * 4) % 2_000)}`;
    const project = index % 5 === 0 ? ` 项目${pad(3 + 6 * (index % 300))}` : "";
    const clause = `午饭 ${(index % 90) + 10}.5 元 ${account}${project}`;
    clauses.push(clause);
    length += clause.length + 1;
  }
  return clauses.join("，").slice(0, CAPTURE_LENGTH);
}

const text = capture();
const sizes: Size<BookSnapshot>[] = [
  { label: "25% of capacity", input: vault(0.25) },
  { label: "100% of capacity", input: vault(1) },
];
let bookings = 0;
const medians = measure(
  sizes,
  (snapshot) => {
    const proposal = parse_money_sentence(text, snapshot, "2025-03-07");
    bookings = (proposal?.financeActions ?? []).filter((action) => action.type === "ledger.add").length;
  },
  7,
);
console.log(`capture of ${text.length} characters, ${bookings} bookings per parse`);
report("parse_money_sentence", sizes, medians, 5);
