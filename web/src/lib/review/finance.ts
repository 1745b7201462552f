// The finance-action editor's rules: when its list may be booked, how a
// two-leg amount is written by kind, and the kind's name.
import { reconcile_proposed_accounts, resolve_account } from "../bookkeeping/index.ts";
import type { Snapshot } from "../records/records.ts";
import {
  build_entry_transaction,
  copy_json,
  page_apply_finance_actions,
  read_form,
  today,
  TransactionSchema,
  type FinanceAction,
  type FinanceActionInput,
} from "../money/index.ts";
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

type AccountKind = "ASSET" | "LIABILITY" | "INCOME" | "EXPENSE" | "EQUITY";

/** The kind of account the second leg books against. */
export function counter_kind(kind: string): AccountKind {
  if (kind === "TRANSFER") return "ASSET";
  if (kind === "INCOME") return "INCOME";
  if (kind === "OPENING") return "EQUITY";
  return "EXPENSE";
}

const counter_fallback = (kind: string): string => (kind === "INCOME" ? "其他收入" : "其他支出");

/** The list without the account additions no leg uses. */
export function drop_unused_accounts(actions: FinanceActionInput[]): FinanceActionInput[] {
  const used = new Set(actions.flatMap((action) => (action.type === "ledger.add" ? action.transaction.legs.map((leg) => leg.accountId) : [])));
  return actions.filter((action) => action.type !== "account.add" || used.has(action.account.id));
}

function entry_at(actions: FinanceActionInput[], index: number) {
  const action = actions[index];
  return action?.type === "ledger.add" && action.transaction.legs.length === 2 ? action.transaction : null;
}

function account_name(snapshot: Snapshot, actions: readonly FinanceActionInput[], id: string): string {
  const proposed = actions.flatMap((action) => (action.type === "account.add" ? [action.account] : []));
  return [...proposed, ...(snapshot.ledgerAccounts ?? [])].find((account) => account.id === id)?.name ?? "";
}

/**
 * The list with leg `leg` of entry `index` on the account `name` denotes (a
 * new one is added when none does); a blank second leg of a transfer is left
 * without account. Throws the resolver's refusal.
 */
export function set_leg_account(snapshot: Snapshot, actions: readonly FinanceActionInput[], index: number, leg: 0 | 1, name: string): FinanceActionInput[] {
  const next = copy_json(actions) as FinanceActionInput[];
  const transaction = entry_at(next, index);
  const target = transaction?.legs[leg];
  if (!transaction || !target) return next;
  const asset = transaction.legs[0]!.money.asset;
  if (leg === 1 && transaction.kind === "TRANSFER" && name.trim() === "") {
    target.accountId = "";
  } else {
    const account =
      leg === 0
        ? resolve_account(snapshot, next, name, "ASSET", asset, "未指定账户")
        : resolve_account(snapshot, next, name, counter_kind(transaction.kind), asset, counter_fallback(transaction.kind));
    target.accountId = account.id;
  }
  return drop_unused_accounts(next);
}

/**
 * The list with entry `index` of another kind: its amount written again, and
 * its second leg on the new kind's fallback (a spend's category is no income
 * source), or without account for a transfer.
 */
export function set_kind(snapshot: Snapshot, actions: readonly FinanceActionInput[], index: number, kind: string): FinanceActionInput[] {
  const next = copy_json(actions) as FinanceActionInput[];
  const transaction = entry_at(next, index);
  if (!transaction) return next;
  transaction.kind = kind as typeof transaction.kind;
  const [first, second] = two_leg_amounts(kind, shown_amount(transaction.legs[0]!.money.amount));
  transaction.legs[0]!.money.amount = first;
  transaction.legs[1]!.money.amount = second;
  if (kind === "TRANSFER") {
    transaction.legs[1]!.accountId = "";
    return drop_unused_accounts(next);
  }
  return set_leg_account(snapshot, next, index, 1, "");
}

/** The list with every leg of entry `index` in `asset`, its first leg bound again by its account's name. */
export function set_asset(snapshot: Snapshot, actions: readonly FinanceActionInput[], index: number, asset: string): FinanceActionInput[] {
  const next = copy_json(actions) as FinanceActionInput[];
  const action = next[index];
  if (action?.type !== "ledger.add") return next;
  for (const leg of action.transaction.legs) leg.money.asset = asset;
  if (action.transaction.legs.length !== 2) return next;
  return set_leg_account(snapshot, next, index, 0, account_name(snapshot, next, action.transaction.legs[0]!.accountId));
}

/** A spend of 1 CNY today between the default accounts, its two amounts then left blank for the user. */
export function new_spend(snapshot: Snapshot, actions: readonly FinanceActionInput[], raw_text: string): FinanceActionInput[] {
  const next = copy_json(actions) as FinanceActionInput[];
  const from = resolve_account(snapshot, next, "未指定账户", "ASSET", "CNY", "未指定账户");
  const to = resolve_account(snapshot, next, "其他支出", "EXPENSE", "CNY", "其他支出");
  const transaction = build_entry_transaction({ kind: "SPEND", amount: { amount: "1", asset: "CNY" }, accountId: from.id, counterId: to.id, date: today() });
  for (const leg of transaction.legs) leg.money.amount = "";
  next.push({ type: "ledger.add", transaction, evidence: raw_text });
  return next;
}
