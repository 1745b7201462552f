// Exchange rates from the public rate service and exact conversion between
// assets. A rate is units of an asset per one US dollar, kept as the decimal
// text the service sent and read as an exact fraction, so cross rates and
// conversions never pass through floating point.
import { ASSETS, asset_decimals, divide_rounded, from_minor_units, to_minor_units, type Money } from "../money";
import { EXCHANGE_RATE_ORIGIN } from "./settings";
import { is_object } from "../json_object";

export interface ExchangeRates {
  rates: ReadonlyMap<string, string>;
  fetchedAt: string;
  source: "Coinbase";
}

export interface Fraction {
  numerator: bigint;
  denominator: bigint;
}

const CACHE_MS = 60_000;
const TIMEOUT_MS = 10_000;
const UNAVAILABLE = "行情暂时不可用，稍后重试";
const INVALID = "行情数据无效";
const RATE_PATTERN = /^(\d{1,20})(?:\.(\d{1,24}))?$/;

let last_result: ExchangeRates | undefined;

/** Forgets the rates held in memory. */
export function clear_exchange_rates(): void {
  last_result = undefined;
}

function read_rates(body: unknown): Map<string, string> {
  if (!is_object(body) || !is_object(body.data) || body.data.currency !== "USD" || !is_object(body.data.rates)) {
    throw new Error(INVALID);
  }
  const sent = body.data.rates;
  const rates = new Map<string, string>();
  for (const { code } of ASSETS) {
    if (!Object.hasOwn(sent, code)) continue;
    const text = sent[code];
    if (typeof text !== "string" || !RATE_PATTERN.test(text) || rate_fraction(text).numerator === 0n) throw new Error(INVALID);
    rates.set(code, text);
  }
  return rates;
}

/**
 * The rates, reusing a result younger than a minute. `fresh` asks past the
 * cache: a timer that ticks every minute would otherwise meet a result that
 * is younger than a minute by the last request's own latency, and refresh
 * only every second tick.
 */
export async function fetch_exchange_rates(options: { fresh?: boolean } = {}): Promise<ExchangeRates> {
  const held = last_result;
  if (!options.fresh && held && Date.now() - Date.parse(held.fetchedAt) < CACHE_MS) return held;

  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), TIMEOUT_MS);
  let body: unknown;
  try {
    const reply = await fetch(`${EXCHANGE_RATE_ORIGIN}/v2/exchange-rates?currency=USD`, {
      method: "GET",
      credentials: "omit",
      signal: abort.signal,
    });
    if (!reply.ok) throw new Error(UNAVAILABLE);
    body = await reply.json().catch(() => {
      throw new Error(INVALID);
    });
  } catch (error) {
    if (error instanceof Error && (error.message === UNAVAILABLE || error.message === INVALID)) throw error;
    throw new Error(UNAVAILABLE, { cause: error });
  } finally {
    clearTimeout(timer);
  }
  const result: ExchangeRates = { rates: read_rates(body), fetchedAt: new Date().toISOString(), source: "Coinbase" };
  last_result = result;
  return result;
}

function gcd(a: bigint, b: bigint): bigint {
  while (b !== 0n) [a, b] = [b, a % b];
  return a < 0n ? -a : a;
}

function reduced(numerator: bigint, denominator: bigint): Fraction {
  const divisor = gcd(numerator, denominator) || 1n;
  return { numerator: numerator / divisor, denominator: denominator / divisor };
}

/** A rate text as an exact fraction: its digits over ten to its fraction digits. */
export function rate_fraction(text: string): Fraction {
  const match = RATE_PATTERN.exec(text);
  if (!match) throw new Error(INVALID);
  const fraction = match[2] ?? "";
  return reduced(BigInt((match[1] ?? "") + fraction), 10n ** BigInt(fraction.length));
}

/** The price of one `from` in units of `to`: rate(to) ÷ rate(from). */
export function cross_rate(from: string, to: string, rates: ReadonlyMap<string, string>): Fraction {
  const from_text = rates.get(from);
  const to_text = rates.get(to);
  const from_rate = from_text === undefined ? undefined : rate_fraction(from_text);
  const to_rate = to_text === undefined ? undefined : rate_fraction(to_text);
  if (!from_rate || !to_rate || from_rate.numerator === 0n) throw new Error(`暂无 ${from}/${to} 行情`);
  return reduced(to_rate.numerator * from_rate.denominator, to_rate.denominator * from_rate.numerator);
}

export function convert_money(money: Money, to: string, rates: ReadonlyMap<string, string>): Money {
  const price = cross_rate(money.asset, to, rates);
  const scale_to = 10n ** BigInt(asset_decimals(to));
  const scale_from = 10n ** BigInt(asset_decimals(money.asset));
  return from_minor_units(
    divide_rounded(to_minor_units(money) * price.numerator * scale_to, price.denominator * scale_from),
    to,
  );
}

/** The cross rate to eight decimals, without trailing zeros ("7.1", "0.33333333"). */
export function format_rate(from: string, to: string, rates: ReadonlyMap<string, string>): string {
  const price = cross_rate(from, to, rates);
  const units = divide_rounded(price.numerator * 100_000_000n, price.denominator);
  const fraction = String(units % 100_000_000n).padStart(8, "0").replace(/0+$/, "");
  const whole = String(units / 100_000_000n);
  return fraction === "" ? whole : `${whole}.${fraction}`;
}
