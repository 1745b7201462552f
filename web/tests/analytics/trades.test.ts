// Trades, cost batches and trade plans.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { apply_stop_losses, build_trade, compute_positions, risk_reward, stop_plan, type PlanRecord, type TradeInput } from "../../src/lib/analytics";
import { page_build_reversal, type FinanceRecord, type Transaction } from "../../src/lib/money";
import { leg, snapshot, tx } from "./fixtures";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date("2025-06-01T12:00:00Z"));
});
afterEach(() => vi.useRealTimers());

/** A trade in BTC priced in USD on the broker account, quantities in whole BTC. */
function trade(side: "BUY" | "SELL", btc: string, usd: string, date: string, fee = "0.00"): Transaction {
  const sign = side === "BUY" ? "" : "-";
  const neg = side === "BUY" ? "-" : "";
  const legs = [
    leg("broker", `${sign}${btc}`, "BTC"),
    leg("clearing", `${neg}${btc}`, "BTC"),
    leg("usd", `${neg}${usd}`, "USD"),
    leg("clearing", `${sign}${usd}`, "USD"),
  ];
  if (fee !== "0.00") legs.push(leg("usd", `-${fee}`, "USD"), leg("fees", fee, "USD"));
  return tx("TRADE", legs, { occurredAt: date });
}

describe("compute_positions", () => {
  const history = [
    trade("SELL", "1.00000000", "250.00", "2025-01-03"),
    trade("BUY", "1.00000000", "100.00", "2025-01-01"),
    trade("BUY", "1.00000000", "200.00", "2025-01-02"),
  ];

  it("realises by FIFO or LIFO, the method defaulting to the ledger preferences", () => {
    const cases: [string | undefined, "FIFO" | "LIFO" | undefined, bigint, bigint][] = [
      [undefined, undefined, 15000n, 20000n],
      [undefined, "FIFO", 15000n, 20000n],
      [undefined, "LIFO", 5000n, 10000n],
      ["LIFO", undefined, 5000n, 10000n],
    ];
    for (const [preference, method, realized, cost] of cases) {
      const records: FinanceRecord[] = preference
        ? [{ id: "pref", type: "preferences", lotMethod: preference as "LIFO", showEntries: true, taxRate: 0 }]
        : [];
      const [position] = compute_positions(snapshot({ transactions: history, financeRecords: records }), method);
      expect(position).toMatchObject({ accountId: "broker", asset: "BTC", quote: "USD", realized, cost, quantity: 100000000n });
      expect(position?.realizedMoney).toEqual({ amount: (Number(realized) / 100).toFixed(2), asset: "USD" });
    }
  });

  it("takes a rounded share of a batch's cost, counts fees and values at the latest price", () => {
    const transactions = [
      trade("BUY", "0.00000002", "1.00", "2025-01-01", "0.01"),
      trade("SELL", "0.00000001", "0.80", "2025-01-02", "0.02"),
    ];
    const financeRecords: FinanceRecord[] = [
      { id: "p1", type: "price", asset: "BTC", value: { amount: "60000.00", asset: "USD" }, date: "2025-05-01" },
      { id: "p2", type: "price", asset: "BTC", value: { amount: "70000.00", asset: "USD" }, date: "2025-05-20" },
      { id: "p3", type: "price", asset: "BTC", value: { amount: "99999.00", asset: "USD" }, date: "2025-07-01" },
    ];
    const [position] = compute_positions(snapshot({ transactions, financeRecords }));
    // Batch cost 101: half of it rounds to 51 taken, 50 left.
    expect(position?.lots).toEqual([{ transactionId: transactions[0]?.id, date: "2025-01-01", quantity: 1n, cost: 50n }]);
    expect(position?.realized).toBe(80n - 2n - 51n);
    expect(position?.priceDate).toBe("2025-05-20");
    expect(position?.value).toEqual({ amount: "0.00", asset: "USD" });
    expect(position?.unrealized).toEqual({ amount: "-0.50", asset: "USD" });
  });

  it("skips reversed trades and refuses a history that sells more than it holds", () => {
    const buy = trade("BUY", "1.00000000", "100.00", "2025-01-01");
    const reversal = page_build_reversal(buy, "2025-01-05", "t-rev", "reverse-x");
    expect(compute_positions(snapshot({ transactions: [buy, reversal] }))).toEqual([]);
    const oversold = [buy, reversal, trade("SELL", "0.50000000", "60.00", "2025-01-06")];
    expect(() => compute_positions(snapshot({ transactions: oversold }))).toThrow("交易历史存在超卖；检查日期、期初持仓与冲正");
    const no_clearing = tx("TRADE", [leg("broker", "1.00000000", "BTC"), leg("usd", "-1.00000000", "BTC")]);
    expect(() => compute_positions(snapshot({ transactions: [no_clearing] }))).toThrow("交易缺少持仓腿");
  });
});

describe("build_trade", () => {
  const input = (extra: Partial<TradeInput> = {}): TradeInput => ({
    side: "BUY",
    quantity: { amount: "0.50000000", asset: "BTC" },
    gross: { amount: "100.00", asset: "USD" },
    fee: { amount: "1.50", asset: "USD" },
    holdingId: "broker",
    cashId: "usd",
    clearingId: "clearing",
    feeAccountId: "fees",
    date: "2025-02-01",
    ...extra,
  });

  it("books four legs and the fee pair, replayable as a position", () => {
    const built = build_trade(snapshot(), input());
    expect(built).toMatchObject({ kind: "TRADE", occurredAt: "2025-02-01", privacy: "PRIVATE", source: {} });
    expect(built.idempotencyKey).toMatch(/^trade-/);
    expect(built.legs.map((l) => [l.accountId, l.money.amount])).toEqual([
      ["broker", "0.50000000"], ["clearing", "-0.50000000"], ["usd", "-100.00"], ["clearing", "100.00"], ["usd", "-1.50"], ["fees", "1.50"],
    ]);
    expect(compute_positions(snapshot({ transactions: [built] }))[0]?.cost).toBe(10150n);
  });

  it("refuses invalid amounts, a second quote asset and selling more than held", () => {
    const held = snapshot({ transactions: [trade("BUY", "1.00000000", "100.00", "2025-01-01")] });
    const cases: [Partial<TradeInput>, string][] = [
      [{ quantity: { amount: "0.00000000", asset: "BTC" } }, "成交数量、金额或手续费无效"],
      [{ fee: { amount: "-1.00", asset: "USD" } }, "成交数量、金额或手续费无效"],
      [{ fee: { amount: "1.00", asset: "CNY" } }, "成交数量、金额或手续费无效"],
      [{ gross: { amount: "1.00000000", asset: "BTC" } }, "成交数量、金额或手续费无效"],
      [{ gross: { amount: "1.001", asset: "USD" } }, "成交数量、金额或手续费无效"],
      [{ gross: { amount: "100.00", asset: "CNY" }, fee: { amount: "0.00", asset: "CNY" } }, "同一持仓账户需使用同一计价币种，请另建账户"],
      [{ side: "SELL", quantity: { amount: "1.00000001", asset: "BTC" } }, "卖出超过已有持仓"],
    ];
    for (const [change, message] of cases) expect(() => build_trade(held, input(change))).toThrow(message);
    expect(build_trade(held, input({ side: "SELL", quantity: { amount: "1.00000000", asset: "BTC" } })).legs[0]?.money.amount).toBe("-1.00000000");
  });
});

describe("trade plans", () => {
  const plan = (extra: Partial<PlanRecord> = {}): PlanRecord => ({
    id: "plan1", type: "plan", asset: "BTC",
    quantity: { amount: "1.00000000", asset: "BTC" },
    entry: { amount: "100.00", asset: "USD" },
    target: { amount: "130.00", asset: "USD" },
    stop: { amount: "90.00", asset: "USD" },
    status: "OPEN", cooldownDays: 3, review: "", date: "2025-03-01",
    ...extra,
  });

  it("writes the reward-to-risk ratio with two decimals and refuses a stop or target on the wrong side", () => {
    expect(risk_reward(plan())).toBe("3.00");
    expect(risk_reward(plan({ target: { amount: "101.00", asset: "USD" }, stop: { amount: "97.00", asset: "USD" } }))).toBe("0.33");
    expect(risk_reward(plan({ target: { amount: "102.00", asset: "USD" }, stop: { amount: "97.00", asset: "USD" } }))).toBe("0.67");
    expect(() => risk_reward(plan({ stop: { amount: "100.00", asset: "USD" } }))).toThrow("止损和目标价格无效");
    expect(() => risk_reward(plan({ target: { amount: "99.00", asset: "USD" } }))).toThrow("止损和目标价格无效");
  });

  it("stops open plans whose price in the window reached the stop", () => {
    expect(stop_plan(plan({ review: "  " }), "2025-03-30")).toMatchObject({ status: "STOPPED", cooldownUntil: "2025-04-02", reviewDue: "2025-03-30" });
    expect(stop_plan(plan({ review: "复盘", reviewDue: "2025-01-01" }), "2025-03-30")).not.toHaveProperty("reviewDue");

    const price = (id: string, amount: string, date: string, asset = "USD"): FinanceRecord => ({ id, type: "price", asset: "BTC", value: { amount, asset }, date });
    const s = snapshot({
      financeRecords: [
        plan(),
        plan({ id: "plan2", status: "PLANNED" }),
        plan({ id: "plan3", date: "2025-03-10" }),
        price("x1", "85.00", "2025-03-05"),
        price("x2", "95.00", "2025-03-12"),
        price("x3", "10.00", "2025-03-20", "CNY"),
        price("x4", "50.00", "2025-04-01"),
      ],
    });
    const after = apply_stop_losses(s, "2025-03-31");
    // plan1's latest price in its window (x2, 95) is above the stop; plan3's too.
    expect(after.financeRecords?.filter((r) => r.type === "plan").map((r) => (r as PlanRecord).status)).toEqual(["OPEN", "PLANNED", "OPEN"]);
    const later = apply_stop_losses(s, "2025-04-01");
    expect(later.financeRecords?.[0]).toMatchObject({ status: "STOPPED", cooldownUntil: "2025-04-04", reviewDue: "2025-04-01" });
    expect(later.financeRecords?.[1]).toMatchObject({ status: "PLANNED" });
    expect(s.financeRecords[0]).toMatchObject({ status: "OPEN" });
  });
});
