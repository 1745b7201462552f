// Money named in a text: an amount token next to a currency word or symbol
// ("100美元", "$5", "八块", "1.5k 元"). A token without a currency word, or one
// that the asset cannot hold (too many decimals), is not money.
import { normalize_amount, type Money } from "../money";
import { amount_tokens, parse_chinese_amount } from "./amount_reader";

/** The words and symbols that name each asset, in the order they are tried among equals. */
export const CURRENCY_WORDS: readonly { readonly asset: string; readonly words: readonly string[] }[] = [
  { asset: "USD", words: ["USD", "美元", "美金", "$"] },
  { asset: "CNY", words: ["CNY", "人民币", "元", "块", "¥", "￥"] },
  { asset: "HKD", words: ["HKD", "港币", "港元"] },
  { asset: "JPY", words: ["JPY", "日元"] },
  { asset: "EUR", words: ["EUR", "欧元"] },
  { asset: "BTC", words: ["BTC", "比特币"] },
  { asset: "ETH", words: ["ETH"] },
  { asset: "USDT", words: ["USDT"] },
  { asset: "TWD", words: ["TWD", "台币"] },
  { asset: "SGD", words: ["SGD", "新币"] },
  { asset: "GBP", words: ["GBP", "英镑"] },
  { asset: "AUD", words: ["AUD", "澳元"] },
  { asset: "CAD", words: ["CAD", "加元"] },
  { asset: "KRW", words: ["KRW", "韩元"] },
];

/** Every word with its asset, longest first; the sort is stable, so equals keep the table's order. */
const WORDS_LONGEST_FIRST = CURRENCY_WORDS.flatMap(({ asset, words }) =>
  words.map((word) => ({ word: word.toUpperCase(), asset })),
).sort((a, b) => b.word.length - a.word.length);

/** Enough characters on either side of a token to hold the longest word after upper-casing. */
const LOOK = Math.max(...WORDS_LONGEST_FIRST.map(({ word }) => word.length)) + 2;

const WHITE_SPACE = /\s/;

/** The asset named right after or right before the token at [start, end), ignoring white space. */
function currency_beside(text: string, start: number, end: number): string | undefined {
  let after = end;
  while (after < text.length && WHITE_SPACE.test(text[after] ?? "")) after += 1;
  let before = start;
  while (before > 0 && WHITE_SPACE.test(text[before - 1] ?? "")) before -= 1;
  const following = text.slice(after, after + LOOK).toUpperCase();
  const preceding = text.slice(Math.max(0, before - LOOK), before).toUpperCase();
  for (const { word, asset } of WORDS_LONGEST_FIRST) {
    if (following.startsWith(word) || preceding.endsWith(word)) return asset;
  }
  return undefined;
}

/** The Money values of the text in text order, each canonical in its asset. */
export function money_in_text(text: string): Money[] {
  const normalized = text.normalize("NFKC");
  const found: Money[] = [];
  for (const token of amount_tokens(normalized)) {
    const asset = currency_beside(normalized, token.start, token.end);
    if (asset === undefined) continue;
    try {
      found.push(normalize_amount(parse_chinese_amount(token.text), asset));
    } catch {
      // Not an amount this asset can hold: left out.
    }
  }
  return found;
}
