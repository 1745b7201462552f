// Growth of the finance analytics with the size of the vault: each function
// is timed on a vault at 25% and at 100% of the sizes the page is built for
// (100,000 transactions, 10,000 allocation rules, 100,000 events), and the
// ratio of the two medians is printed. Linear growth gives about 4; the aim
// is at most 5. Printed only, never asserted.
//
//   npm run bench
import {
  allocation_for,
  compute_positions,
  compute_project_profit,
  expected_charges,
  fixed_costs,
  ledger_report,
  order_receivable,
  type AnalyticsSnapshot,
  type GraphEntity,
  type GraphEvent,
} from "../src/lib/analytics";
import type { AccountInput, AllocationRule, Transaction } from "../src/lib/money";

const FULL = { transactions: 100_000, rules: 10_000, events: 100_000 };

function pad(n: number, width: number): string {
  return String(n).padStart(width, "0");
}

function date_of(i: number): string {
  return `2025-${pad((i % 12) + 1, 2)}-${pad((i % 28) + 1, 2)}`;
}

function build_vault(scale: number): AnalyticsSnapshot {
  const n_tx = FULL.transactions * scale;
  const n_rules = FULL.rules * scale;
  const n_events = FULL.events * scale;
  const n_projects = 100;
  const accounts: AccountInput[] = [
    { id: "cash", name: "现金", kind: "ASSET", asset: "CNY" },
    { id: "usd", name: "美元", kind: "ASSET", asset: "USD" },
    { id: "broker", name: "券商", kind: "ASSET" },
    { id: "cost", name: "成本", kind: "EXPENSE" },
    { id: "sales", name: "收入", kind: "INCOME" },
    { id: "clearing", name: "清算", kind: "EQUITY" },
  ];
  const entities: GraphEntity[] = [];
  for (let p = 0; p < n_projects; p += 1) {
    entities.push({ id: `p${p}`, name: `Project ${p}`, category: "Project", status: "ACTIVE", privacy: "PRIVATE" });
  }
  for (let r = 0; r < n_rules; r += 1) {
    entities.push({
      id: `r${r}`,
      name: `Server ${r}`,
      category: "Server",
      status: "ACTIVE",
      privacy: "PRIVATE",
      fields: [
        { key: "fee", valueType: "money", value: { amount: "120.00", asset: "CNY" }, privacy: "PRIVATE" },
        { key: "billing_period", valueType: "text", value: r % 2 ? "yearly" : "monthly", privacy: "PRIVATE" },
        { key: "avoidable_project", valueType: "text", value: `p${r % n_projects}`, privacy: "PRIVATE" },
      ],
    });
  }
  entities.push({
    id: "order",
    name: "Order",
    category: "Order",
    status: "ACTIVE",
    privacy: "PRIVATE",
    fields: [{ key: "quote", valueType: "money", value: { amount: "999999.00", asset: "CNY" }, privacy: "PRIVATE" }],
  });
  const rules: AllocationRule[] = [];
  for (let r = 0; r < n_rules; r += 1) {
    rules.push({
      id: `rule${r}`,
      resourceId: `r${r}`,
      effectiveFrom: "2025-01-01",
      shares: [
        { projectId: `p${r % n_projects}`, weight: 0.333333 },
        { projectId: `p${(r + 1) % n_projects}`, weight: 0.5 },
      ],
    });
  }
  const transactions: Transaction[] = [];
  for (let i = 0; i < n_tx; i += 1) {
    const base = { id: `t${i}`, occurredAt: date_of(i), source: {}, idempotencyKey: `k${i}`, createdAt: "2025-01-01T00:00:00.000Z", privacy: "PRIVATE" as const };
    const kind = i % 10;
    if (kind === 0) {
      transactions.push({ ...base, kind: "TRADE", legs: [
        { accountId: "broker", money: { amount: "0.01000000", asset: "BTC" } },
        { accountId: "clearing", money: { amount: "-0.01000000", asset: "BTC" } },
        { accountId: "usd", money: { amount: "-500.00", asset: "USD" } },
        { accountId: "clearing", money: { amount: "500.00", asset: "USD" } },
      ] });
    } else if (kind === 5) {
      transactions.push({ ...base, kind: "TRADE", legs: [
        { accountId: "broker", money: { amount: "-0.00500000", asset: "BTC" } },
        { accountId: "clearing", money: { amount: "0.00500000", asset: "BTC" } },
        { accountId: "usd", money: { amount: "300.00", asset: "USD" } },
        { accountId: "clearing", money: { amount: "-300.00", asset: "USD" } },
      ] });
    } else if (kind % 2 === 1) {
      transactions.push({ ...base, kind: "SPEND", payee: `Vendor ${i % 50}`, legs: [
        { accountId: "cash", money: { amount: "-12.34", asset: "CNY" } },
        { accountId: "cost", money: { amount: "12.34", asset: "CNY" }, resourceId: `r${i % n_rules}` },
      ] });
    } else {
      transactions.push({ ...base, kind: "INCOME", refs: i % 4 === 0 ? { orderId: "order" } : undefined, legs: [
        { accountId: "cash", money: { amount: "100.00", asset: "CNY" } },
        { accountId: "sales", money: { amount: "-100.00", asset: "CNY" }, projectId: `p${i % n_projects}` },
      ] });
    }
  }
  const events: GraphEvent[] = [];
  for (let e = 0; e < n_events; e += 1) {
    events.push({ id: `e${e}`, entityId: `r${e % n_rules}`, type: "RENEWAL", status: "UPCOMING", dueAt: date_of(e), recurrence: e % 3 ? "monthly" : "yearly" });
  }
  return { entities, ledgerAccounts: accounts, transactions, allocationRules: rules, events, financeRecords: [] };
}

function median(samples: number[]): number {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? 0;
}

const collect = (globalThis as { gc?: () => void }).gc;

function time(run: () => unknown): number {
  // A collection before each sample, so garbage left by the other size is
  // not charged to this one.
  collect?.();
  const start = performance.now();
  run();
  return performance.now() - start;
}

type Case = [string, (vault: AnalyticsSnapshot) => unknown];

const query = { from: "2025-01-01", to: "2025-12-31", projectId: "", accountId: "", search: "", metric: "all", groupBy: "project" } as const;

const cases: Case[] = [
  ["compute_positions FIFO", (v) => compute_positions(v, "FIFO")],
  ["compute_positions LIFO", (v) => compute_positions(v, "LIFO")],
  ["ledger_report", (v) => ledger_report(v, query)],
  ["expected_charges", (v) => expected_charges(v, "2025-06")],
  ["allocation_for every leg", (v) => {
    for (const transaction of v.transactions ?? []) {
      for (const leg of transaction.legs) {
        if (leg.resourceId !== undefined) allocation_for(v, leg.resourceId, transaction.occurredAt, leg.money);
      }
    }
  }],
  ["order_receivable", (v) => order_receivable(v, (v.entities ?? []).find((e) => e.id === "order") as GraphEntity)],
  ["compute_project_profit", (v) => compute_project_profit(v, "2025-01-01", "2025-12-31")],
  ["fixed_costs", (v) => fixed_costs(v, "2025-06-01")],
];

const small = build_vault(0.25);
const large = build_vault(1);
const ROUNDS = 7;
console.log("function                      25% ms    100% ms   ratio");
for (const [name, run] of cases) {
  run(small); // warm-up
  run(large);
  const small_times: number[] = [];
  const large_times: number[] = [];
  // Interleaved rounds, so drift of the machine touches both sizes alike.
  for (let round = 0; round < ROUNDS; round += 1) {
    small_times.push(time(() => run(small)));
    large_times.push(time(() => run(large)));
  }
  const a = median(small_times);
  const b = median(large_times);
  console.log(`${name.padEnd(28)} ${a.toFixed(1).padStart(8)} ${b.toFixed(1).padStart(10)} ${(b / a).toFixed(2).padStart(7)}`);
}
