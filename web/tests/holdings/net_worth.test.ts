// Net worth through fetched rates, a rate record, or neither; positions with
// fetched quotes; and the rate refresh: one fetch per minute tick even when
// each reply takes two seconds.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clear_exchange_rates, fetch_exchange_rates, type ExchangeRates } from "../../src/lib/analytics/index.ts";
import { accounts_without_opening, net_worth } from "../../src/lib/holdings/net_worth.ts";
import { RateTicker } from "../../src/lib/holdings/rate_ticker.ts";
import { leg, snapshot, tx } from "../analytics/fixtures.ts";

const TODAY = "2025-06-01";
const fetched: ExchangeRates = {
  rates: new Map([["USD", "1"], ["CNY", "7"], ["EUR", "0.5"]]),
  fetchedAt: "2025-05-31T12:00:00.000Z",
  source: "Coinbase",
};

describe("accounts_without_opening", () => {
  const accounts = [
    { id: "cash", name: "现金", kind: "ASSET" as const, asset: "CNY" },
    { id: "cmb", name: "招商银行卡", kind: "ASSET" as const, asset: "CNY" },
    { id: "card", name: "信用卡", kind: "LIABILITY" as const, asset: "CNY" },
    { id: "hidden", name: "私房钱", kind: "ASSET" as const, privacy: "SECRET" as const },
    { id: "food", name: "餐饮", kind: "EXPENSE" as const },
    { id: "open", name: "期初", kind: "EQUITY" as const },
    { id: "unassigned", name: "未指定账户", kind: "ASSET" as const, asset: "CNY" },
    { id: "unassigned-usd", name: "未指定账户", kind: "ASSET" as const, asset: "USD" },
  ];
  const opening = tx("OPENING", [leg("cash", "700"), leg("open", "-700")], { id: "o1" });
  it.each([
    ["every holding opened", [opening], []],
    ["a card booked only by spends", [opening, tx("SPEND", [leg("cmb", "-35"), leg("food", "35")])], ["招商银行卡"]],
    ["spends on two unopened accounts", [tx("SPEND", [leg("cmb", "-35"), leg("food", "35")]), tx("SPEND", [leg("card", "-5"), leg("food", "5")])], ["招商银行卡", "信用卡"]],
    ["a balance back at zero", [tx("SPEND", [leg("cmb", "-35"), leg("food", "35")]), tx("INCOME", [leg("cmb", "35"), leg("food", "-35")])], []],
    ["a secret account", [tx("SPEND", [leg("hidden", "-35"), leg("food", "35")])], []],
    [
      "two accounts of one name, each by its currency",
      [tx("SPEND", [leg("unassigned", "-30"), leg("food", "30")]), tx("SPEND", [leg("unassigned-usd", "-5", "USD"), leg("food", "5", "USD")])],
      ["未指定账户（CNY）", "未指定账户（USD）"],
    ],
    ["a reversed opening", [opening, tx("OPENING", [leg("cash", "-700"), leg("open", "700")], { reversalOf: "o1" })], []],
    ["a reversed opening and a spend after it", [opening, tx("OPENING", [leg("cash", "-700"), leg("open", "700")], { reversalOf: "o1" }), tx("SPEND", [leg("cash", "-1"), leg("food", "1")])], ["现金"]],
  ])("%s", (_name, transactions, names) => {
    expect(accounts_without_opening(snapshot({ ledgerAccounts: accounts, transactions }))).toEqual(names);
  });
});

describe("net_worth", () => {
  const base = snapshot({
    ledgerAccounts: [
      { id: "cash", name: "现金", kind: "ASSET", asset: "CNY" },
      { id: "usd", name: "美元户", kind: "ASSET", asset: "USD", archived: true },
      { id: "card", name: "信用卡", kind: "LIABILITY", asset: "CNY" },
      { id: "hidden", name: "私房钱", kind: "ASSET", privacy: "SECRET" },
      { id: "open", name: "期初", kind: "EQUITY" },
    ],
    transactions: [
      tx("OPENING", [leg("cash", "700"), leg("open", "-700")]),
      tx("OPENING", [leg("usd", "10", "USD"), leg("open", "-10", "USD")]),
      tx("OPENING", [leg("card", "-100"), leg("open", "100")]),
      tx("OPENING", [leg("hidden", "50"), leg("open", "-50")]),
    ],
  });
  const rate = (date: string, amount: string) => ({ id: `rate:USD:CNY:${date}`, type: "rate" as const, asset: "USD", value: { amount, asset: "CNY" }, date });

  it.each([
    ["fetched rates (dated by the fetch)", [], fetched, "CNY 720.00", "2025-05-31"],
    ["the latest rate record not after today", [rate("2025-05-01", "6.5"), rate("2025-05-20", "7.25"), rate("2025-07-01", "9")], undefined, "CNY 722.50", "2025-05-20"],
    ["neither: no total", [], undefined, undefined, TODAY],
  ])("%s", (_name, records, rates, total, as_of) => {
    const result = net_worth({ ...base, financeRecords: records }, "CNY", rates, TODAY);
    // Archived and SECRET balances count: 700 − 100 + 50 in CNY, and the archived USD 10.
    expect(result.sums).toEqual([{ amount: "650.00", asset: "CNY" }, { amount: "10.00", asset: "USD" }]);
    expect(result.total && `${result.total.asset} ${result.total.amount}`).toBe(total);
    expect(result.as_of).toBe(as_of);
  });
});

describe("RateTicker", () => {
  beforeEach(() => {
    clear_exchange_rates();
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2025-06-01T00:00:00Z"));
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("fetches on showing and once on every tick although each reply is held back 2 s, none while hidden", async () => {
    const fetch = vi.fn(
      () =>
        new Promise<Response>((resolve) =>
          setTimeout(() => resolve(new Response(JSON.stringify({ data: { currency: "USD", rates: { CNY: "7" } } }))), 2_000),
        ),
    );
    vi.stubGlobal("fetch", fetch);
    let visible = true;
    const seen: string[] = [];
    const ticker = new RateTicker(
      { loading: () => {}, rates: (result) => seen.push(result.fetchedAt), failed: (message) => seen.push(message) },
      fetch_exchange_rates,
      () => visible,
    );
    ticker.start();
    await vi.advanceTimersByTimeAsync(2_000);
    for (let tick = 1; tick <= 3; tick += 1) await vi.advanceTimersByTimeAsync(60_000);
    expect(fetch).toHaveBeenCalledTimes(4);
    visible = false;
    await vi.advanceTimersByTimeAsync(120_000);
    expect(fetch).toHaveBeenCalledTimes(4);
    ticker.stop();
    visible = true;
    await vi.advanceTimersByTimeAsync(120_000);
    expect(fetch).toHaveBeenCalledTimes(4);
    expect(seen).toHaveLength(4);
  });

  it("starts no second request while one runs and shows a failure's message", async () => {
    let release: (value: ExchangeRates) => void = () => {};
    const fetch_rates = vi.fn(() => new Promise<ExchangeRates>((resolve) => (release = resolve)));
    const failures: string[] = [];
    const ticker = new RateTicker({ loading: () => {}, rates: () => {}, failed: (message) => failures.push(message) }, fetch_rates, () => true);
    ticker.start();
    await ticker.refresh();
    expect(fetch_rates).toHaveBeenCalledTimes(1);
    release(fetched);
    await vi.advanceTimersByTimeAsync(0);
    fetch_rates.mockRejectedValueOnce(new Error("行情暂时不可用，稍后重试"));
    await ticker.refresh();
    expect(failures).toEqual(["行情暂时不可用，稍后重试"]);
    ticker.stop();
  });
});
