// Exact money arithmetic. An amount is held as a decimal text and computed as
// a BigInt count of the asset's minor units (amount × 10^decimals); nothing
// about money passes through floating point except the ratios of
// `share_of_amount`, which are turned into whole millionths first.
//
// Amount texts follow one grammar shared with the back end: an optional "-",
// an integer part of 1 to 18 digits without a leading zero (unless it is "0"),
// then optionally "." and 1 up to the asset's decimals digits. The canonical
// text always carries exactly the asset's decimals, so the page and the back
// end write the same text for the same amount.
// zod through the page's entry module, which switches off code generation.
import { z } from "../zod";
import { asset_decimals, is_known_asset } from "./assets";
import { read_form } from "./form";

const MONEY_INVALID = "币种或金额精度无效";
const AMOUNT_PATTERN = /^-?(0|[1-9][0-9]{0,17})(\.[0-9]{1,18})?$/;
const ASSET_PATTERN = /^[A-Z][A-Z0-9]{1,11}$/;

function fraction_digits(amount: string): number {
  const point = amount.indexOf(".");
  return point < 0 ? 0 : amount.length - point - 1;
}

export const MoneySchema = z
  .strictObject(
    {
      amount: z.string({ error: MONEY_INVALID }).regex(AMOUNT_PATTERN, MONEY_INVALID),
      asset: z.string({ error: MONEY_INVALID }).regex(ASSET_PATTERN, MONEY_INVALID),
    },
    { error: MONEY_INVALID },
  )
  .refine(
    (money) => is_known_asset(money.asset) && fraction_digits(money.amount) <= asset_decimals(money.asset),
    MONEY_INVALID,
  );

export type Money = z.output<typeof MoneySchema>;

/** The amount as signed minor units; the value must pass `MoneySchema`. */
export function to_minor_units(money: Money): bigint {
  const { amount, asset } = read_form(MoneySchema, money);
  const decimals = asset_decimals(asset);
  const negative = amount.startsWith("-");
  const [whole = "", fraction = ""] = (negative ? amount.slice(1) : amount).split(".");
  const magnitude = BigInt(whole + fraction.padEnd(decimals, "0"));
  return negative ? -magnitude : magnitude;
}

/** The canonical Money for `units` minor units of `code`. */
export function from_minor_units(units: bigint, code: string): Money {
  const decimals = asset_decimals(code);
  const negative = units < 0n;
  const digits = (negative ? -units : units).toString().padStart(decimals + 1, "0");
  const whole = digits.slice(0, digits.length - decimals);
  const text = decimals > 0 ? `${whole}.${digits.slice(digits.length - decimals)}` : whole;
  // Passing the form again refuses results beyond 18 integer digits, which no
  // side of the system could read back.
  return read_form(MoneySchema, { amount: negative ? `-${text}` : text, asset: code });
}

/** The amount text read for `code` and written back canonically. */
export function normalize_amount(amount: string, code: string): Money {
  return from_minor_units(to_minor_units({ amount, asset: code }), code);
}

export function add_money(a: Money, b: Money): Money {
  if (a.asset !== b.asset) throw new Error("不同币种不能相加");
  return from_minor_units(to_minor_units(a) + to_minor_units(b), a.asset);
}

export function negate_money(money: Money): Money {
  return from_minor_units(-to_minor_units(money), money.asset);
}

export function subtract_money(a: Money, b: Money): Money {
  return add_money(a, negate_money(b));
}

/** `value` ÷ `divisor`, rounded half away from zero. */
export function divide_rounded(value: bigint, divisor: bigint): bigint {
  if (divisor <= 0n) throw new Error("除数必须大于零");
  const magnitude = value < 0n ? -value : value;
  const quotient = (magnitude + divisor / 2n) / divisor;
  return value < 0n ? -quotient : quotient;
}

/** `money` × `factor` ÷ `divisor`, rounded half away from zero, in the same asset. */
export function scale_money(money: Money, factor: bigint, divisor: bigint = 1n): Money {
  return from_minor_units(divide_rounded(to_minor_units(money) * factor, divisor), money.asset);
}

/** Display text: the code, one space and the canonical amount ("CNY 22.50"). */
export function format_money(money: Money): string {
  return `${money.asset} ${from_minor_units(to_minor_units(money), money.asset).amount}`;
}

/** One canonical Money per asset, in the order each asset first occurs; zero sums stay. */
export function sum_by_asset(amounts: readonly Money[]): Money[] {
  const totals = new Map<string, bigint>();
  for (const money of amounts) {
    totals.set(money.asset, (totals.get(money.asset) ?? 0n) + to_minor_units(money));
  }
  return [...totals].map(([asset, units]) => from_minor_units(units, asset));
}

const RATIO_INVALID = "比例必须为 0–100%，最多四位百分比小数";
const MILLION = 1_000_000;

/**
 * A ratio from 0 to 1 with at most six decimals, as whole millionths. The
 * tolerance absorbs the binary error of decimal fractions such as 0.1.
 */
export function ratio_millionths(ratio: number): bigint {
  if (!(ratio >= 0 && ratio <= 1)) throw new Error(RATIO_INVALID);
  const scaled = ratio * MILLION;
  const whole = Math.round(scaled);
  if (Math.abs(scaled - whole) > 0.00001) throw new Error(RATIO_INVALID);
  return BigInt(whole);
}

/** `money` × `ratio`, rounded half away from zero. */
export function share_of_amount(money: Money, ratio: number): Money {
  return scale_money(money, ratio_millionths(ratio), BigInt(MILLION));
}
