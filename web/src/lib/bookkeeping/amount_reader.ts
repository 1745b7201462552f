// Reading amounts as people write them in a sentence: ASCII digits with
// thousands groups and a k/m/w/万/千 suffix, or Chinese numerals with 点 for
// the decimal point. The back end reads the same tokens when it checks a
// proposal's amounts against the raw text, so both sides find the same
// amounts; the shared table of cases in tests/data holds them to it.

const DIGITS = new Map<string, bigint>([
  ["零", 0n],
  ["〇", 0n],
  ["一", 1n],
  ["二", 2n],
  ["两", 2n],
  ["三", 3n],
  ["四", 4n],
  ["五", 5n],
  ["六", 6n],
  ["七", 7n],
  ["八", 8n],
  ["九", 9n],
]);

/** Chinese digit characters and their values. */
export const CHINESE_DIGITS: ReadonlyMap<string, bigint> = DIGITS;

/** Units below 万 add to the running section; 万 and 亿 close it. */
const SMALL_UNITS = new Map<string, bigint>([
  ["十", 10n],
  ["百", 100n],
  ["千", 1_000n],
]);
const TEN_THOUSAND = 10_000n;
const HUNDRED_MILLION = 100_000_000n;

/** Multipliers of a suffix after ASCII digits (the text is lower-cased first). */
const SUFFIXES = new Map<string, bigint>([
  ["k", 1_000n],
  ["m", 1_000_000n],
  ["w", 10_000n],
  ["万", 10_000n],
  ["千", 1_000n],
]);

/**
 * One amount token: ASCII digits with optional thousands groups, decimals and
 * suffix, or a run of Chinese numerals with an optional 点 and digits. At
 * each position the ASCII form is tried first.
 */
export const AMOUNT_TOKEN_PATTERN =
  /[0-9]+(?:,[0-9]{3})*(?:\.[0-9]+)?[kKmMwW万千]?|[零〇一二两三四五六七八九十百千万亿]+(?:点[零〇一二两三四五六七八九]+)?/g;

const CHINESE_NUMERAL_TEXT = /^[零〇一二两三四五六七八九十百千万亿点]+$/;
const HAS_UNIT = /[十百千万亿]/;
const DECIMAL_TEXT = /^([0-9]+)(?:\.([0-9]+))?$/;

/**
 * A Chinese integer with units. A digit that closes the text right after a
 * unit counts in the next lower unit, as people mean it: 两千五 is 2500,
 * 三万五 35000, 一亿二 120000000, while 十五 stays 15. A 零 before the digit
 * ends that reading (一百零五 is 105). 亿 multiplies everything before it, so
 * 一万亿 is a trillion.
 */
function read_chinese_integer(text: string): bigint {
  let above_hundred_million = 0n;
  let ten_thousands = 0n;
  let section = 0n;
  let digit = 0n;
  let last_unit = 0n;
  let after_zero = false;
  for (const character of text) {
    const value = DIGITS.get(character);
    if (value !== undefined) {
      digit = value;
      if (value === 0n) after_zero = true;
      continue;
    }
    const small = SMALL_UNITS.get(character);
    if (small !== undefined) {
      section += (digit === 0n ? 1n : digit) * small;
      last_unit = small;
    } else if (character === "万") {
      // A digit right after 百 or 千 counts in the next lower unit before
      // 万 closes the section: 两千五万 is 2500 万.
      if (digit !== 0n && last_unit > 10n && last_unit < TEN_THOUSAND && !after_zero) digit *= last_unit / 10n;
      const count = section + digit;
      ten_thousands += (count === 0n ? 1n : count) * TEN_THOUSAND;
      section = 0n;
      last_unit = TEN_THOUSAND;
    } else {
      if (digit !== 0n && last_unit > 10n && last_unit < TEN_THOUSAND && !after_zero) digit *= last_unit / 10n;
      const count = above_hundred_million + ten_thousands + section + digit;
      above_hundred_million = (count === 0n ? 1n : count) * HUNDRED_MILLION;
      ten_thousands = 0n;
      section = 0n;
      last_unit = HUNDRED_MILLION;
    }
    digit = 0n;
    after_zero = false;
  }
  if (digit !== 0n && last_unit > 10n && !after_zero) digit *= last_unit / 10n;
  return above_hundred_million + ten_thousands + section + digit;
}

function digit_by_digit(text: string): string {
  let out = "";
  for (const character of text) {
    const value = DIGITS.get(character);
    if (value === undefined) throw new Error("中文小数无效");
    out += value.toString();
  }
  return out;
}

/** `digits` (with an optional point) times `multiplier`, written without needless zeros. */
function scaled_decimal(text: string, multiplier: bigint): string {
  const match = DECIMAL_TEXT.exec(text);
  if (!match) throw new Error("金额写法无效");
  const whole = match[1] ?? "";
  const fraction = match[2] ?? "";
  const digits = (BigInt(whole + fraction) * multiplier).toString().padStart(fraction.length + 1, "0");
  const integer = digits.slice(0, digits.length - fraction.length).replace(/^0+(?=[0-9])/, "");
  const decimals = digits.slice(digits.length - fraction.length).replace(/0+$/, "");
  return decimals === "" ? integer : `${integer}.${decimals}`;
}

/**
 * The amount of one token as a decimal text without sign or needless zeros:
 * "1,234" → "1234", "1.5k" → "1500", "2.5万" → "25000", "两千五" → "2500",
 * "三点一四" → "3.14". Refuses "中文小数无效" and "金额写法无效".
 */
export function parse_chinese_amount(text: string): string {
  let value = text.normalize("NFKC").replaceAll(",", "").toLowerCase();
  let multiplier = 1n;
  const suffix = SUFFIXES.get(value.slice(-1));
  if (suffix !== undefined && /[0-9]/.test(value)) {
    multiplier = suffix;
    value = value.slice(0, -1);
  }
  if (CHINESE_NUMERAL_TEXT.test(value)) {
    const point = value.indexOf("点");
    const integer_part = point < 0 ? value : value.slice(0, point);
    const integer = HAS_UNIT.test(integer_part)
      ? read_chinese_integer(integer_part).toString()
      : digit_by_digit(integer_part);
    if (point < 0) {
      value = integer;
    } else {
      const fraction_part = value.slice(point + 1);
      if (fraction_part === "") throw new Error("中文小数无效");
      value = `${integer}.${digit_by_digit(fraction_part)}`;
    }
  }
  return scaled_decimal(value, multiplier);
}

/** One amount token found in a text, with where it stands. */
export interface AmountToken {
  readonly text: string;
  readonly start: number;
  readonly end: number;
}

/** The amount tokens of an already normalised text, in text order. */
export function amount_tokens(normalized: string): AmountToken[] {
  return [...normalized.matchAll(AMOUNT_TOKEN_PATTERN)].map((match) => ({
    text: match[0],
    start: match.index,
    end: match.index + match[0].length,
  }));
}

/** Every amount of the text, each as `parse_chinese_amount` reads it; tokens it refuses are left out. */
export function amounts_in_text(text: string): string[] {
  const amounts: string[] = [];
  for (const token of amount_tokens(text.normalize("NFKC"))) {
    try {
      amounts.push(parse_chinese_amount(token.text));
    } catch {
      // A token that does not read is no amount.
    }
  }
  return amounts;
}
