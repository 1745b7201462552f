// The ledger check's two walks that grew quadratically: the accounts'
// parent chains (one chain as deep as the vault holds accounts) and the
// history guard's look-ups of every stored transaction, account and rule in
// the changed ledger. Ledgers at 25% and at 100% of what the back end
// accepts: 100,000 transactions and 10,000 accounts. Run from web/:
//   node --expose-gc bench/run.mjs bench/ledger_check.bench.ts
import { check_ledger, check_ledger_history, type LedgerSnapshot } from "../src/lib/money";
import { measure, report, type Size } from "./timing";

const FULL_TRANSACTIONS = 100_000;
const FULL_ACCOUNTS = 10_000;

function ledger(share: number): LedgerSnapshot {
  const account_count = FULL_ACCOUNTS * share;
  const ledgerAccounts: NonNullable<LedgerSnapshot["ledgerAccounts"]> = [];
  // Leaf first: the account listed first has the deepest chain.
  for (let index = account_count - 1; index >= 0; index -= 1) {
    ledgerAccounts.push({
      id: `acc${index}`,
      name: `账户${index}`,
      kind: index % 2 === 0 ? "ASSET" : "EXPENSE",
      ...(index % 2 === 0 ? { asset: "CNY" } : {}),
      ...(index > 1 ? { parentId: `acc${index - 2}` } : {}),
      privacy: "PRIVATE",
    });
  }
  const transactions: NonNullable<LedgerSnapshot["transactions"]> = [];
  for (let index = 0; index < FULL_TRANSACTIONS * share; index += 1) {
    const pair = (index * 2) % account_count;
    transactions.push({
      id: `tx${index}`,
      occurredAt: "2025-01-10",
      kind: "SPEND",
      legs: [
        { accountId: `acc${pair}`, money: { amount: "-12.50", asset: "CNY" } },
        { accountId: `acc${pair + 1}`, money: { amount: "12.50", asset: "CNY" } },
      ],
      source: {},
      idempotencyKey: `key${index}`,
      createdAt: "2025-01-10T08:00:00.000Z",
      privacy: "PRIVATE",
    });
  }
  return { entities: [], ledgerAccounts, transactions, allocationRules: [], financeRecords: [] };
}

const sizes: Size<LedgerSnapshot>[] = [
  { label: "25% of capacity", input: ledger(0.25) },
  { label: "100% of capacity", input: ledger(1) },
];
// The changed ledger is a copy, so the guard compares records that are not the same objects.
const copies = new Map(sizes.map((size) => [size.input, JSON.parse(JSON.stringify(size.input)) as LedgerSnapshot]));

report("check_ledger", sizes, measure(sizes, (snapshot) => check_ledger(snapshot), 5), 5);
report(
  "check_ledger_history",
  sizes,
  measure(sizes, (snapshot) => check_ledger_history(copies.get(snapshot) ?? snapshot, snapshot), 5),
  5,
);
