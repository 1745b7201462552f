// The ledger check's two walks that grew quadratically: the accounts'
// parent chains (one chain as deep as the vault holds accounts) and the
// history guard's look-ups of every stored transaction, account and rule in
// the changed ledger. Then a dry run of one booking: on a vault the back end
// answered (noted as stored) only the addition is checked, set against the
// whole-ledger check of the same dry run. Ledgers at 25% and at 100% of what
// the back end accepts: 100,000 transactions and 10,000 accounts. Run from web/:
//   node --expose-gc bench/run.mjs bench/ledger_check.bench.ts
import {
  check_ledger,
  check_ledger_history,
  note_stored_ledger,
  page_apply_finance_actions,
  type FinanceAction,
  type LedgerSnapshot,
} from "../src/lib/money";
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

// One spend between the first two accounts, as a capture proposes it.
const booking: FinanceAction[] = [
  {
    type: "ledger.add",
    transaction: {
      id: "tx-new",
      occurredAt: "2025-02-01",
      kind: "SPEND",
      legs: [
        { accountId: "acc0", money: { amount: "-22.50", asset: "CNY" } },
        { accountId: "acc1", money: { amount: "22.50", asset: "CNY" } },
      ],
      source: {},
      idempotencyKey: "key-new",
      createdAt: "2025-02-01T08:00:00.000Z",
      privacy: "PRIVATE",
    },
    evidence: "午餐22.5",
  },
];
const whole = measure(sizes, (snapshot) => page_apply_finance_actions(snapshot, booking), 5);
// Each answer is a new snapshot: its stored tables are built at its first dry run.
const answered = measure(sizes, (snapshot) => page_apply_finance_actions(note_stored_ledger({ ...snapshot }), booking), 5);
// The review card's later dry runs (at each edit) find the tables built.
const stored = new Map(sizes.map((size) => [size.input, note_stored_ledger({ ...size.input })]));
const edited = measure(sizes, (snapshot) => page_apply_finance_actions(stored.get(snapshot) ?? snapshot, booking), 5);
report("dry run of one booking, whole ledger checked", sizes, whole, 5);
report("dry run of one booking on a newly answered stored vault", sizes, answered, 5);
report("dry run of one booking again on the same stored vault", sizes, edited, 5);
sizes.forEach((size, index) => {
  const ratio = (whole[index] ?? 0) / (answered[index] ?? 1);
  console.log(`dry run of one booking ${size.label}: the stored vault's check takes 1/${ratio.toFixed(0)} of the whole-ledger check`);
});
