// The finance-action editor's rules: when its list may be booked, how a
// two-leg amount is written by kind, and the kind's name.
import { reconcile_proposed_accounts } from "../bookkeeping/index.ts";
import type { Snapshot } from "../data/records.ts";
import { page_apply_finance_actions, read_form, TransactionSchema, type FinanceAction, type FinanceActionInput } from "../money/index.ts";
import { error_text } from "../transport/errors.ts";

export const FINANCE_INVALID_TEXT = "请检查金额、日期和所选账户";

const KIND_NAMES: Readonly<Record<string, string>> = {
  SPEND: "支出",
  INCOME: "收入",
  TRANSFER: "转账",
  TRADE: "交易",
  OPENING: "期初余额",
  ADJUST: "调整",
};

export const kind_name = (kind: string): string => KIND_NAMES[kind] ?? kind;

/** The kinds the editor lets the user switch between. */
export const EDITABLE_KINDS = ["SPEND", "INCOME", "TRANSFER"] as const;

/**
 * Why the list cannot be booked, or "": every entry must read as a
 * transaction with a non-zero leg, and the list, bound to the vault's
 * accounts, must apply to the vault.
 */
export function finance_list_error(actions: readonly FinanceActionInput[], snapshot: Snapshot): string {
  try {
    for (const action of actions) {
      if (action.type !== "ledger.add") continue;
      const transaction = read_form(TransactionSchema, action.transaction);
      if (!transaction.legs.some((leg) => /[1-9]/.test(leg.money.amount))) return FINANCE_INVALID_TEXT;
    }
    const reconciled = reconcile_proposed_accounts(snapshot, actions);
    page_apply_finance_actions(snapshot, reconciled as FinanceAction[]);
    return "";
  } catch (error) {
    return error_text(error) || FINANCE_INVALID_TEXT;
  }
}

/** The two legs' amounts for `text`: income and opening balances credit the second leg, every other kind the first. */
export function two_leg_amounts(kind: string, text: string): [string, string] {
  const amount = text.trim().replace(/^-/, "");
  const negated = amount === "" ? "" : `-${amount}`;
  return kind === "INCOME" || kind === "OPENING" ? [amount, negated] : [negated, amount];
}

/** The amount shown for a two-leg entry: the first leg's amount without its sign. */
export const shown_amount = (amount: string): string => amount.replace(/^-/, "");
