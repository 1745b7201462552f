// Whether a proposal's amounts stand in its raw text. Every non-zero leg of
// every booking must be an amount of the text, and a text that hedges
// ("大概", "左右", ...) is flagged: such a booking needs the user's own check.
// The back end repeats this check at confirmation and finds the same amounts.
import type { FinanceActionInput } from "../money";
import { amounts_in_text, parse_chinese_amount } from "./amount_reader";

const HEDGE_WORDS = [
  "左右",
  "大概",
  "约",
  "差不多",
  "多元",
  "多块",
  "多美元",
  "几百",
  "几十",
  "几千",
  "几元",
  "几块",
  "不到",
  "超过",
] as const;

export const IMPRECISE_TEXT = "原文金额不精确";

/** The warnings, each once, in order of first occurrence. */
export function page_check_amount_evidence(actions: readonly FinanceActionInput[], raw_text: string): string[] {
  const amounts = new Set(amounts_in_text(raw_text));
  const warnings = new Set<string>();
  for (const action of actions) {
    if (action.type !== "ledger.add") continue;
    for (const leg of action.transaction.legs) {
      const { amount, asset } = leg.money;
      if (!/[1-9]/.test(amount)) continue;
      // Named as the form shows it: a spend's source leg is the same amount
      // with the ledger's minus sign, not a second amount to look for.
      const shown = amount.replace(/^-/, "");
      if (!amounts.has(read_or_none(shown))) warnings.add(`${asset} ${shown} 未在原文中找到`);
    }
  }
  if (HEDGE_WORDS.some((word) => raw_text.includes(word))) warnings.add(IMPRECISE_TEXT);
  return [...warnings];
}

function read_or_none(amount: string): string {
  try {
    return parse_chinese_amount(amount);
  } catch {
    return "";
  }
}
