// Exact money: reading, canonical writing and rounding at each asset's precision.
import { describe, expect, it } from "vitest";
import {
  ASSETS,
  add_money,
  asset_decimals,
  divide_rounded,
  format_money,
  from_minor_units,
  negate_money,
  normalize_amount,
  scale_money,
  share_of_amount,
  subtract_money,
  sum_by_asset,
  to_minor_units,
} from "../../src/lib/money";
import { refusal } from "./fixtures";

const MONEY_INVALID = "币种或金额精度无效";
const RATIO_INVALID = "比例必须为 0–100%，最多四位百分比小数";

describe("asset table", () => {
  it("lists the fourteen assets in page order with the back end's decimals", () => {
    expect(ASSETS.map((asset) => `${asset.code}:${asset.decimals}:${asset.kind}`)).toEqual([
      "CNY:2:FIAT", "USD:2:FIAT", "HKD:2:FIAT", "TWD:2:FIAT", "EUR:2:FIAT", "GBP:2:FIAT", "SGD:2:FIAT",
      "AUD:2:FIAT", "CAD:2:FIAT", "JPY:0:FIAT", "KRW:0:FIAT", "BTC:8:CRYPTO", "ETH:18:CRYPTO", "USDT:6:CRYPTO",
    ]);
  });

  it.each(["usd", "Usd", "USDT ", "XYZ", ""])("refuses the unknown code %j", (code) => {
    expect(refusal(() => asset_decimals(code))).toBe(`未知币种：${code}`);
  });
});

describe("to_minor_units", () => {
  it.each([
    ["0", "CNY", 0n],
    ["-0", "CNY", 0n],
    ["-0.00", "CNY", 0n],
    ["0.5", "CNY", 50n],
    ["0.05", "CNY", 5n],
    ["-12.30", "CNY", -1230n],
    ["123456789123456789", "CNY", 12345678912345678900n],
    ["123456789123456789.99", "CNY", 12345678912345678999n],
    ["100", "JPY", 100n],
    ["1", "KRW", 1n],
    ["0.00000001", "BTC", 1n],
    ["21000000.12345678", "BTC", 2100000012345678n],
    ["1.000001", "USDT", 1000001n],
    ["1", "ETH", 10n ** 18n],
    ["999999999999999999.999999999999999999", "ETH", 10n ** 36n - 1n],
    ["-999999999999999999.999999999999999999", "ETH", 1n - 10n ** 36n],
  ])("reads %s %s", (amount, asset, units) => {
    expect(to_minor_units({ amount, asset })).toBe(units);
  });

  it.each([
    ["", "CNY"],
    ["-", "CNY"],
    [".5", "CNY"],
    ["1.", "CNY"],
    ["01", "CNY"],
    ["007", "CNY"],
    ["00.1", "CNY"],
    ["+1", "CNY"],
    [" 1", "CNY"],
    ["1 ", "CNY"],
    ["1e3", "CNY"],
    ["1,000", "CNY"],
    ["1.2.3", "CNY"],
    ["--1", "CNY"],
    ["1.234", "CNY"],
    ["0.001", "CNY"],
    ["1234567891234567891", "CNY"],
    ["100.0", "JPY"],
    ["10.5", "JPY"],
    ["0.000000001", "BTC"],
    ["1.0000001", "USDT"],
    ["0.0000000000000000001", "ETH"],
    ["1", "usd"],
    ["1", "USDT "],
    ["1", "XYZ"],
  ])("refuses %j in %j", (amount, asset) => {
    expect(refusal(() => to_minor_units({ amount, asset }))).toBe(MONEY_INVALID);
  });

  it.each([
    ["an amount given as a number", { amount: 12.5, asset: "CNY" }],
    ["a third key", { amount: "12.50", asset: "CNY", note: "x" }],
    ["a missing asset", { amount: "12.50" }],
    ["null", null],
  ])("refuses %s", (_label, value) => {
    expect(refusal(() => to_minor_units(value as never))).toBe(MONEY_INVALID);
  });
});

describe("from_minor_units", () => {
  it.each([
    [12345n, "CNY", "123.45"],
    [5n, "CNY", "0.05"],
    [-5n, "USD", "-0.05"],
    [0n, "CNY", "0.00"],
    [7n, "JPY", "7"],
    [0n, "JPY", "0"],
    [-1500n, "KRW", "-1500"],
    [0n, "BTC", "0.00000000"],
    [-1n, "BTC", "-0.00000001"],
    [1n, "ETH", "0.000000000000000001"],
    [10n ** 36n - 1n, "ETH", "999999999999999999.999999999999999999"],
    [1n, "USDT", "0.000001"],
  ])("writes %s minor units of %s as %s", (units, asset, amount) => {
    expect(from_minor_units(units, asset)).toEqual({ amount, asset });
    expect(to_minor_units({ amount, asset })).toBe(units);
  });

  it("refuses a result beyond 18 integer digits", () => {
    expect(refusal(() => from_minor_units(10n ** 20n, "CNY"))).toBe(MONEY_INVALID);
    expect(refusal(() => from_minor_units(-(10n ** 18n), "JPY"))).toBe(MONEY_INVALID);
  });

  it("refuses an unknown asset", () => {
    expect(refusal(() => from_minor_units(1n, "cny"))).toBe("未知币种：cny");
  });
});

describe("normalize_amount and format_money", () => {
  it.each([
    ["22.5", "CNY", "22.50"],
    ["-0", "CNY", "0.00"],
    ["0.1", "BTC", "0.10000000"],
    ["1500", "JPY", "1500"],
    ["0.123456789012345678", "ETH", "0.123456789012345678"],
    ["3", "USDT", "3.000000"],
  ])("normalises %s %s to %s", (amount, asset, canonical) => {
    expect(normalize_amount(amount, asset)).toEqual({ amount: canonical, asset });
  });

  it.each([
    ["22.5", "CNY", "CNY 22.50"],
    ["-3", "USD", "USD -3.00"],
    ["1500", "JPY", "JPY 1500"],
  ])("displays %s %s as %s", (amount, asset, text) => {
    expect(format_money({ amount, asset })).toBe(text);
  });
});

describe("adding and negating", () => {
  const cny = (amount: string) => ({ amount, asset: "CNY" });

  it("adds, subtracts and negates canonically", () => {
    expect(add_money(cny("0.1"), cny("0.2"))).toEqual(cny("0.30"));
    expect(subtract_money(cny("5"), cny("7.5"))).toEqual(cny("-2.50"));
    expect(negate_money(cny("0"))).toEqual(cny("0.00"));
    expect(negate_money({ amount: "-0.00000001", asset: "BTC" })).toEqual({ amount: "0.00000001", asset: "BTC" });
  });

  it("refuses different assets and a sum beyond 18 integer digits", () => {
    expect(refusal(() => add_money(cny("1"), { amount: "1", asset: "USD" }))).toBe("不同币种不能相加");
    expect(refusal(() => add_money(cny("999999999999999999.99"), cny("0.01")))).toBe(MONEY_INVALID);
  });

  it("sums per asset in order of first occurrence and keeps zero sums", () => {
    expect(sum_by_asset([cny("5.00"), cny("-5.00")])).toEqual([cny("0.00")]);
    expect(sum_by_asset([{ amount: "1", asset: "USD" }, cny("2"), { amount: "3", asset: "USD" }])).toEqual([
      { amount: "4.00", asset: "USD" },
      cny("2.00"),
    ]);
    expect(sum_by_asset([])).toEqual([]);
  });
});

describe("rounding half away from zero", () => {
  it.each([
    [5n, 2n, 3n],
    [-5n, 2n, -3n],
    [1n, 3n, 0n],
    [2n, 3n, 1n],
    [-2n, 3n, -1n],
    [4n, 2n, 2n],
    [0n, 7n, 0n],
  ])("divide_rounded(%s, %s) is %s", (value, divisor, quotient) => {
    expect(divide_rounded(value, divisor)).toBe(quotient);
  });

  it.each([0n, -1n])("refuses the divisor %s", (divisor) => {
    expect(refusal(() => divide_rounded(1n, divisor))).toBe("除数必须大于零");
  });

  it.each([
    [{ amount: "1.01", asset: "CNY" }, 1n, 2n, "0.51"],
    [{ amount: "-1.01", asset: "CNY" }, 1n, 2n, "-0.51"],
    [{ amount: "3", asset: "JPY" }, 1n, 2n, "2"],
    [{ amount: "0.00000003", asset: "BTC" }, 1n, 2n, "0.00000002"],
    [{ amount: "2.50", asset: "USD" }, 3n, 1n, "7.50"],
  ])("scales %j by %s/%s to %s", (money, factor, divisor, amount) => {
    expect(scale_money(money, factor, divisor).amount).toBe(amount);
  });
});

describe("share_of_amount", () => {
  const cny = (amount: string) => ({ amount, asset: "CNY" });

  it.each([
    [cny("100.00"), 0.333333, "33.33"],
    [cny("100.00"), 0.1, "10.00"],
    [cny("100.00"), 1, "100.00"],
    [cny("100.00"), 0, "0.00"],
    [cny("0.01"), 0.5, "0.01"],
    [cny("-0.01"), 0.5, "-0.01"],
    [cny("0.03"), 0.5, "0.02"],
    [{ amount: "1", asset: "JPY" }, 0.5, "1"],
    [{ amount: "1", asset: "ETH" }, 0.000001, "0.000001000000000000"],
  ])("takes %j × %s = %s", (money, ratio, amount) => {
    expect(share_of_amount(money, ratio).amount).toBe(amount);
  });

  it.each([0.3333333, 1.000001, -0.000001, 0.0000005, Number.NaN, Number.POSITIVE_INFINITY])(
    "refuses the ratio %s",
    (ratio) => {
      expect(refusal(() => share_of_amount(cny("100.00"), ratio))).toBe(RATIO_INVALID);
    },
  );
});
