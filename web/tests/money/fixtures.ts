// A small valid ledger that the tests change one fault at a time.
import { afterEach, beforeEach, vi } from "vitest";
import type { AccountInput, AllocationRule, FinanceRecord, Leg, LedgerSnapshot, Transaction } from "../../src/lib/money";

export interface Ledger extends LedgerSnapshot {
  entities: { id: string; category: string }[];
  ledgerAccounts: AccountInput[];
  transactions: Transaction[];
  allocationRules: AllocationRule[];
  financeRecords: FinanceRecord[];
  revision: number;
}

// The clock the building tests read: every test of the calling file sees
// Date fixed at NOW, and the real clock comes back after each test. NOW is
// midday UTC, so its local date is 2025-03-07 in every zone the suite runs in.
export const NOW = "2025-03-07T12:05:06.789Z";

export function freeze_clock_at_now(): void {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(NOW));
  });
  afterEach(() => {
    vi.useRealTimers();
  });
}

export function leg(accountId: string, amount: string, asset = "CNY", extra: Partial<Leg> = {}): Leg {
  return { accountId, money: { amount, asset }, ...extra };
}

export function tx(id: string, kind: Transaction["kind"], legs: Leg[], extra: Partial<Transaction> = {}): Transaction {
  return {
    id,
    occurredAt: "2025-01-10",
    kind,
    legs,
    source: {},
    idempotencyKey: `key-${id}`,
    createdAt: "2025-01-10T08:00:00.000Z",
    privacy: "PRIVATE",
    ...extra,
  };
}

export function base_ledger(): Ledger {
  return {
    revision: 7,
    entities: [
      { id: "p1", category: "Project" },
      { id: "o1", category: "Order" },
      { id: "g1", category: "Generic" },
    ],
    ledgerAccounts: [
      { id: "cash", name: "现金", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" },
      { id: "card", name: "信用卡", kind: "LIABILITY", asset: "CNY", privacy: "PRIVATE" },
      { id: "food", name: "餐饮", kind: "EXPENSE", privacy: "PRIVATE" },
      { id: "salary", name: "工资", kind: "INCOME", privacy: "PRIVATE" },
      { id: "opening", name: "期初", kind: "EQUITY", privacy: "PRIVATE" },
      { id: "usd", name: "美元户", kind: "ASSET", asset: "USD", privacy: "PRIVATE" },
      { id: "btc", name: "比特币", kind: "ASSET", asset: "BTC", privacy: "PRIVATE" },
      { id: "fees", name: "手续费", kind: "EXPENSE", privacy: "PRIVATE" },
    ],
    transactions: [
      tx("t-spend", "SPEND", [leg("cash", "-25.00"), leg("food", "25.00", "CNY", { projectId: "p1" })], {
        refs: { orderId: "o1" },
        note: "午饭",
      }),
      tx("t-income", "INCOME", [leg("cash", "1000.00"), leg("salary", "-1000.00")]),
      tx("t-open", "OPENING", [leg("usd", "50000.00", "USD"), leg("opening", "-50000.00", "USD")]),
      tx("t-buy", "TRADE", buy_legs("0.50000000", "30000.00"), { occurredAt: "2025-01-11" }),
    ],
    allocationRules: [
      { id: "a1", resourceId: "g1", effectiveFrom: "2024-01-01", effectiveTo: "2024-07-01", shares: [{ projectId: "p1", weight: 0.5 }] },
      { id: "a2", resourceId: "g1", effectiveFrom: "2024-07-01", shares: [{ projectId: "p1", weight: 1 }] },
    ],
    financeRecords: [
      { id: "f-price", type: "price", asset: "BTC", value: { amount: "60000.00", asset: "USD" }, date: "2025-01-10" },
      { id: "f-budget", type: "budget", month: "2025-01", value: { amount: "0.00", asset: "CNY" }, projectId: "p1" },
      { id: "f-pref", type: "preferences", lotMethod: "FIFO", showEntries: true, taxRate: 0.2, reserveAccountId: "cash" },
    ],
  };
}

/**
 * A purchase (positive quantity) or sale (negative) of BTC, paid from `cash`
 * in `quote`, with a fee of 15.
 */
export function buy_legs(quantity: string, cost: string, cash = "usd", quote = "USD"): Leg[] {
  const negate = (amount: string) => (amount.startsWith("-") ? amount.slice(1) : `-${amount}`);
  return [
    leg("btc", quantity, "BTC"),
    leg("opening", negate(quantity), "BTC"),
    leg(cash, negate(cost), quote),
    leg("opening", cost, quote),
    leg(cash, "-15", quote),
    leg("fees", "15", quote),
  ];
}

/** The message the function throws, or "" when it does not. */
export function refusal(run: () => unknown): string {
  try {
    run();
    return "";
  } catch (error) {
    return error instanceof Error ? error.message : String(error);
  }
}
