// The ledger page's direct changes, each made on a copy of the snapshot and
// handed back for the ledger check and the save; and the proposals it
// stages instead (reversals). Refusals throw with the text the page shows.
import { empty_proposal, guess_expense_category, resolve_account, type BookSnapshot, type PageProposal } from "../bookkeeping/index.ts";
import {
  build_entry_transaction,
  copy_json,
  new_ledger_id,
  normalize_amount,
  now_iso,
  page_apply_finance_actions,
  today,
  type AccountKind,
  type FinanceAction,
  type FinanceActionInput,
  type LedgerSnapshot,
  type Transaction,
  type TransactionKind,
} from "../money/index.ts";

/** An id of the page's own records that the ledger id prefixes do not name. */
export function new_record_id(prefix: "plan" | "allocation" | "finance-settings" | "field"): string {
  return `${prefix}-${crypto.randomUUID()}`;
}

export interface EntryFields {
  kind: TransactionKind;
  amount: string;
  currency: string;
  account: string;
  counter: string;
  date: string;
  note: string;
  payee: string;
  project: string;
  resource: string;
  order: string;
  fee: string;
  fee_category: string;
}

export interface EntrySettings {
  reserve_percent: number;
  reserve_account: string;
}

const COUNTER_KIND: Readonly<Record<string, AccountKind>> = { TRANSFER: "ASSET", INCOME: "INCOME", OPENING: "EQUITY" };
const COUNTER_FALLBACK: Readonly<Record<string, string>> = { INCOME: "其他收入", OPENING: "期初与调整" };

export const TRANSFER_NEEDS_BOTH = "请选择或填写转出和转入账户";

/**
 * The snapshot with a manual entry booked (and any new accounts it names),
 * and whether a reconciliation of its account is dated on or after it.
 */
export function entry_change<S extends LedgerSnapshot & BookSnapshot>(
  snapshot: S,
  fields: EntryFields,
  settings: EntrySettings,
): { copy: S; transaction: Transaction; before_reconciliation: boolean } {
  if (fields.kind === "TRANSFER" && (fields.account.trim() === "" || fields.counter.trim() === "")) {
    throw new Error(TRANSFER_NEEDS_BOTH);
  }
  const actions: FinanceActionInput[] = [];
  const currency = fields.currency;
  const account = resolve_account(snapshot, actions, fields.account, "ASSET", currency, "未指定账户");
  const counter = resolve_account(
    snapshot,
    actions,
    fields.counter,
    COUNTER_KIND[fields.kind] ?? "EXPENSE",
    currency,
    COUNTER_FALLBACK[fields.kind] ?? guess_expense_category(fields.note),
  );
  const fee_text = fields.fee.trim();
  const fee_account = fee_text === "" ? undefined : resolve_account(snapshot, actions, fields.fee_category, "EXPENSE", currency, "手续费");
  const transaction = build_entry_transaction({
    kind: fields.kind,
    amount: normalize_amount(fields.amount, currency),
    accountId: account.id,
    counterId: counter.id,
    date: fields.date,
    note: fields.note,
    payee: fields.payee,
    projectId: fields.project,
    resourceId: fields.resource,
    orderId: fields.order,
    ...(fee_text === "" ? {} : { fee: normalize_amount(fee_text, currency), feeAccountId: fee_account?.id ?? "" }),
    ...(fields.kind === "INCOME" ? { taxRate: settings.reserve_percent / 100, reserveAccountId: settings.reserve_account } : {}),
  });
  const before_reconciliation = (snapshot.financeRecords ?? []).some(
    (record) => record.type === "reconciliation" && record.accountId === account.id && record.date >= transaction.occurredAt,
  );
  const all = [...actions, { type: "ledger.add", transaction, evidence: fields.note.trim() || "手动记账" }] as FinanceAction[];
  return { copy: page_apply_finance_actions(snapshot, all) as S, transaction, before_reconciliation };
}

/** A reversal staged for review: its raw text and the proposal with one "ledger.reverse" action. */
export function reversal_proposal(transaction: Transaction, date = today()): { text: string; proposal: PageProposal } {
  const proposal = empty_proposal();
  proposal.financeActions = [
    {
      type: "ledger.reverse",
      transactionId: transaction.id,
      id: new_ledger_id("tx"),
      idempotencyKey: new_ledger_id("reverse"),
      occurredAt: date,
    },
  ] as PageProposal["financeActions"];
  return { text: `冲正 ${transaction.note || transaction.payee || transaction.id}`, proposal };
}

export interface AccountFields {
  name: string;
  kind: AccountKind;
  currency: string;
  entity: string;
  parent: string;
}

/** The account as the form states it: the keys it does not show are not carried over (so an edit unarchives). */
export function account_change<S extends LedgerSnapshot>(snapshot: S, fields: AccountFields, editing_id: string | null): S {
  const copy = copy_json(snapshot);
  const account = {
    id: editing_id ?? new_ledger_id("account"),
    name: fields.name.trim(),
    kind: fields.kind,
    ...(fields.kind === "ASSET" || fields.kind === "LIABILITY" ? { asset: fields.currency } : {}),
    privacy: "PRIVATE" as const,
    ...(fields.entity ? { entityRef: fields.entity } : {}),
    ...(fields.parent ? { parentId: fields.parent } : {}),
  };
  const accounts = (copy.ledgerAccounts ??= []);
  const index = editing_id === null ? -1 : accounts.findIndex((item) => item.id === editing_id);
  if (index >= 0) accounts[index] = account;
  else accounts.push(account);
  return copy;
}

export function archive_change<S extends LedgerSnapshot>(snapshot: S, account_id: string): S {
  const copy = copy_json(snapshot);
  const account = (copy.ledgerAccounts ?? []).find((item) => item.id === account_id);
  if (account) account.archived = !account.archived;
  return copy;
}

export const PAST_ALLOCATION = "新版本不能改写过去的分摊";

/** A new allocation version from `date`: the open version of the resource ends that day; a past date is refused. */
export function allocation_change<S extends LedgerSnapshot>(
  snapshot: S,
  resource_id: string,
  date: string,
  rows: readonly { project: string; percent: number }[],
  on: string = today(),
): S {
  if (date < on) throw new Error(PAST_ALLOCATION);
  const copy = copy_json(snapshot);
  const rules = (copy.allocationRules ??= []);
  const open = rules.find((rule) => rule.resourceId === resource_id && rule.effectiveTo === undefined);
  if (open) open.effectiveTo = date;
  rules.push({
    id: new_record_id("allocation"),
    resourceId: resource_id,
    effectiveFrom: date,
    shares: rows.map((row) => ({ projectId: row.project, weight: row.percent / 100 })),
  });
  return copy;
}

/** The month's budget for a currency and project (empty for all), replacing one with the same id. */
export function budget_change<S extends LedgerSnapshot>(snapshot: S, month: string, currency: string, project: string, amount: string): S {
  const copy = copy_json(snapshot);
  const id = `budget:${month}:${currency}:${project}`;
  const record = {
    id,
    type: "budget" as const,
    month,
    value: normalize_amount(amount, currency),
    ...(project ? { projectId: project } : {}),
  };
  const records = (copy.financeRecords ??= []).filter((item) => item.id !== id);
  records.push(record);
  copy.financeRecords = records;
  return copy;
}

export interface SettingsFields {
  lot_method: "FIFO" | "LIFO";
  show_entries: boolean;
  reserve_percent: number;
  reserve_account: string;
}

/** Every "preferences" record replaced by one. */
export function settings_change<S extends LedgerSnapshot>(snapshot: S, fields: SettingsFields): S {
  const copy = copy_json(snapshot);
  const records = copy.financeRecords ?? [];
  const existing = records.find((record) => record.type === "preferences");
  const preferences = {
    id: existing?.id ?? new_record_id("finance-settings"),
    type: "preferences" as const,
    lotMethod: fields.lot_method,
    showEntries: fields.show_entries,
    taxRate: fields.reserve_percent / 100,
    ...(fields.reserve_account ? { reserveAccountId: fields.reserve_account } : {}),
  };
  copy.financeRecords = [...records.filter((record) => record.type !== "preferences"), preferences] as typeof records;
  return copy;
}

interface FieldLike {
  id?: string;
  entityId?: string;
  key: string;
  valueType: string;
  value: unknown;
  privacy: string;
  searchable?: boolean;
}

/** A project's "commercial" field set to the box's state; a graph change, saved without the ledger check. */
export function business_change<S extends { entities: { id: string; updatedAt: string; fields: FieldLike[] }[] }>(
  snapshot: S,
  project_id: string,
  on: boolean,
): S {
  const copy = copy_json(snapshot);
  const entity = copy.entities.find((item) => item.id === project_id);
  if (!entity) return copy;
  const old = entity.fields.find((field) => field.key === "commercial");
  const field: FieldLike = {
    ...old,
    id: old?.id ?? new_record_id("field"),
    entityId: entity.id,
    key: "commercial",
    valueType: "boolean",
    value: on,
    privacy: "PRIVATE",
    searchable: false,
  };
  entity.fields = old ? entity.fields.map((item) => (item === old ? field : item)) : [...entity.fields, field];
  entity.updatedAt = now_iso();
  return copy;
}
