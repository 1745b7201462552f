// Exchange rates: the fetch with its time-out and cache, and exact conversion.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  EXCHANGE_RATE_ORIGIN,
  clear_exchange_rates,
  convert_money,
  cross_rate,
  fetch_exchange_rates,
  format_rate,
} from "../../src/lib/analytics";

function reply(rates: Record<string, unknown>, status = 200): Response {
  return new Response(JSON.stringify({ data: { currency: "USD", rates } }), { status });
}

describe("fetch_exchange_rates", () => {
  beforeEach(() => {
    clear_exchange_rates();
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2025-06-01T00:00:00Z"));
  });
  afterEach(() => vi.useRealTimers());

  it("asks the service once, keeps only table assets and reuses the result for 60 seconds", async () => {
    const fetch = vi.fn(async () => reply({ USD: "1.0", CNY: "7.1", BTC: "0.00001", XYZ: "oops" }));
    vi.stubGlobal("fetch", fetch);
    const first = await fetch_exchange_rates();
    expect(first.source).toBe("Coinbase");
    expect([...first.rates]).toEqual([["CNY", "7.1"], ["USD", "1.0"], ["BTC", "0.00001"]]);
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe(`${EXCHANGE_RATE_ORIGIN}/v2/exchange-rates?currency=USD`);
    expect(init.credentials).toBe("omit");

    vi.advanceTimersByTime(59_999);
    expect(await fetch_exchange_rates()).toBe(first);
    expect(fetch).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect(await fetch_exchange_rates()).not.toBe(first);
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it("aborts after 10 seconds and keeps the earlier result in memory", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => reply({ CNY: "7.0" })));
    const kept = await fetch_exchange_rates();
    vi.advanceTimersByTime(60_000);
    const hang = vi.fn((_url: string, init: RequestInit) => new Promise<Response>((_resolve, reject) => {
      init.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
    }));
    vi.stubGlobal("fetch", hang);
    const pending = fetch_exchange_rates();
    const outcome = expect(pending).rejects.toThrow("行情暂时不可用，稍后重试");
    await vi.advanceTimersByTimeAsync(9_999);
    expect((hang.mock.calls[0]?.[1] as RequestInit).signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await outcome;
    // Still too old to reuse, but a good reply afterwards replaces it; the failure changed nothing.
    vi.stubGlobal("fetch", vi.fn(async () => reply({ CNY: "7.2" })));
    expect((await fetch_exchange_rates()).rates.get("CNY")).toBe("7.2");
    expect(kept.rates.get("CNY")).toBe("7.0");
  });

  it("refuses failed replies and rates that are zero or malformed, whole", async () => {
    const cases: [Response | (() => Promise<Response>), string][] = [
      [reply({ CNY: "7.1" }, 503), "行情暂时不可用，稍后重试"],
      [() => Promise.reject(new TypeError("network")), "行情暂时不可用，稍后重试"],
      [reply({ CNY: "7.1", EUR: "0" }), "行情数据无效"],
      [reply({ CNY: "7.1", EUR: "0.000" }), "行情数据无效"],
      [reply({ CNY: "7.", EUR: "0.9" }), "行情数据无效"],
      [reply({ CNY: 7.1 }), "行情数据无效"],
      [reply({ CNY: "-7.1" }), "行情数据无效"],
      [new Response(JSON.stringify({ data: { currency: "EUR", rates: {} } })), "行情数据无效"],
      [new Response("not json"), "行情数据无效"],
    ];
    for (const [answer, message] of cases) {
      vi.stubGlobal("fetch", vi.fn(async () => (typeof answer === "function" ? answer() : answer)));
      await expect(fetch_exchange_rates()).rejects.toThrow(message);
    }
  });
});

describe("cross rates", () => {
  const rates = new Map([["USD", "1"], ["CNY", "7.1"], ["JPY", "150"], ["EUR", "0.9"], ["BTC", "0.00001"], ["ETH", "0.0003"]]);

  it("is an exact fraction and converts with rounding half away from zero", () => {
    expect(cross_rate("USD", "CNY", rates)).toEqual({ numerator: 71n, denominator: 10n });
    expect(cross_rate("CNY", "JPY", rates)).toEqual({ numerator: 1500n, denominator: 71n });
    expect(format_rate("USD", "CNY", rates)).toBe("7.1");
    expect(format_rate("JPY", "USD", new Map([["USD", "1"], ["JPY", "3"]]))).toBe("0.33333333");
    expect(format_rate("USD", "USD", rates)).toBe("1");
    const conversions: [string, string, string, string][] = [
      ["100.00", "USD", "CNY", "710.00"],
      ["710.00", "CNY", "USD", "100.00"],
      ["1.00", "CNY", "JPY", "21"], // 21.126…
      ["-1.00", "CNY", "JPY", "-21"],
      ["1", "JPY", "CNY", "0.05"], // 0.0473…
      ["1.00000000", "BTC", "USD", "100000.00"],
      ["1.000000000000000000", "ETH", "BTC", "0.03333333"],
      ["0.05", "EUR", "USD", "0.06"], // 0.0555… rounds up
    ];
    for (const [amount, from, to, expected] of conversions) {
      expect(convert_money({ amount, asset: from }, to, rates)).toEqual({ amount: expected, asset: to });
    }
  });

  it("refuses a pair without both rates", () => {
    expect(() => cross_rate("GBP", "CNY", rates)).toThrow("暂无 GBP/CNY 行情");
    expect(() => convert_money({ amount: "1.00", asset: "CNY" }, "GBP", rates)).toThrow("暂无 CNY/GBP 行情");
  });
});
