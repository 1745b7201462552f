// Small finance fixtures: a few accounts, entities with money fields and a
// helper for transactions, so each test states only what it is about.
import type { AccountInput, AllocationRule, FinanceRecord, Leg, Transaction } from "../../src/lib/money";
import type { AnalyticsSnapshot, GraphEntity, GraphEvent, GraphField } from "../../src/lib/analytics";

export function leg(accountId: string, amount: string, asset = "CNY", extra: Partial<Leg> = {}): Leg {
  return { accountId, money: { amount, asset }, ...extra };
}

let counter = 0;
export function tx(kind: Transaction["kind"], legs: Leg[], extra: Partial<Transaction> = {}): Transaction {
  counter += 1;
  return {
    id: `t${counter}`,
    occurredAt: "2025-03-10",
    kind,
    legs,
    source: {},
    idempotencyKey: `key-${counter}`,
    createdAt: `2025-03-10T08:00:${String(counter % 60).padStart(2, "0")}.000Z`,
    privacy: "PRIVATE",
    ...extra,
  };
}

export function money_field(key: string, amount: string, asset = "CNY", privacy = "PRIVATE"): GraphField {
  return { key, valueType: "money", value: { amount, asset }, privacy };
}

export function text_field(key: string, value: string): GraphField {
  return { key, valueType: "text", value, privacy: "PRIVATE" };
}

export function entity(id: string, category: string, fields: GraphField[] = [], extra: Partial<GraphEntity> = {}): GraphEntity {
  return { id, name: id.toUpperCase(), category, status: "ACTIVE", privacy: "PRIVATE", fields, ...extra };
}

export const ACCOUNTS: AccountInput[] = [
  { id: "cash", name: "现金", kind: "ASSET", asset: "CNY" },
  { id: "usd", name: "美元户", kind: "ASSET", asset: "USD" },
  { id: "broker", name: "券商", kind: "ASSET" },
  { id: "hosting", name: "服务器", kind: "EXPENSE" },
  { id: "fees", name: "手续费", kind: "EXPENSE" },
  { id: "sales", name: "销售收入", kind: "INCOME" },
  { id: "clearing", name: "交易清算", kind: "EQUITY" },
  { id: "hidden", name: "私房钱", kind: "ASSET", privacy: "SECRET" },
];

export interface Fixture extends AnalyticsSnapshot {
  entities: GraphEntity[];
  events: GraphEvent[];
  ledgerAccounts: AccountInput[];
  transactions: Transaction[];
  allocationRules: AllocationRule[];
  financeRecords: FinanceRecord[];
}

export function snapshot(parts: Partial<Fixture> = {}): Fixture {
  return {
    entities: [],
    events: [],
    ledgerAccounts: ACCOUNTS,
    transactions: [],
    allocationRules: [],
    financeRecords: [],
    ...parts,
  };
}

export function rule(id: string, resourceId: string, shares: [string, number][], effectiveFrom = "2025-01-01", effectiveTo?: string): AllocationRule {
  return {
    id,
    resourceId,
    effectiveFrom,
    ...(effectiveTo === undefined ? {} : { effectiveTo }),
    shares: shares.map(([projectId, weight]) => ({ projectId, weight })),
  };
}

export const cny = (amount: string) => ({ amount, asset: "CNY" });
