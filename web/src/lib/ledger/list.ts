// The ledger page's transaction list: the period's shown transactions under
// the filters, newest first; the row window of the scrolling list; a row's
// amount; the backdated and reversed marks. A SECRET account's name is never
// read for a row or searched.
import { format_money, sum_by_asset, to_minor_units, from_minor_units, type AccountInput as LedgerAccount, type Money, type Transaction } from "../money/index.ts";
import { in_period } from "../analytics/index.ts";
import { is_secret } from "../records/records.ts";

export const ROW_HEIGHT = 76;
export const ROWS_DRAWN = 18;
const ROWS_ABOVE = 4;

export interface ListSnapshot {
  readonly ledgerAccounts?: readonly LedgerAccount[];
  readonly transactions?: readonly Transaction[];
  readonly financeRecords?: readonly { readonly type: string; readonly date?: string; readonly createdAt?: string }[];
}

export interface ListFilter {
  from: string;
  to: string;
  search: string;
  account_id: string;
  project_id: string;
}

/** Every account, SECRET ones included, by its id: a row's amounts are read through it. */
export function account_index<Account extends { readonly id: string }>(accounts: readonly Account[]): Map<string, Account> {
  return new Map(accounts.map((account) => [account.id, account]));
}

/** The names a row may print: those of accounts that are not SECRET. */
export function shown_account_names(snapshot: ListSnapshot): Map<string, string> {
  const names = new Map<string, string>();
  for (const account of snapshot.ledgerAccounts ?? []) {
    if (!is_secret(account) && !names.has(account.id)) names.set(account.id, account.name);
  }
  return names;
}

export function ledger_list(snapshot: ListSnapshot, filter: ListFilter): Transaction[] {
  const names = shown_account_names(snapshot);
  const needle = filter.search.trim().toLowerCase();
  const list = (snapshot.transactions ?? []).filter((transaction) => {
    if (is_secret(transaction) || !in_period(transaction, filter.from, filter.to)) return false;
    if (filter.account_id && !transaction.legs.some((leg) => leg.accountId === filter.account_id)) return false;
    if (filter.project_id && !transaction.legs.some((leg) => leg.projectId === filter.project_id)) return false;
    if (needle === "") return true;
    const words = [transaction.note ?? "", transaction.payee ?? "", ...transaction.legs.map((leg) => names.get(leg.accountId) ?? "")];
    return words.join(" ").toLowerCase().includes(needle);
  });
  return list.sort((a, b) =>
    a.occurredAt !== b.occurredAt ? (a.occurredAt < b.occurredAt ? 1 : -1) : a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0,
  );
}

/** The first row drawn at a scroll position: max(0, ⌊scroll ÷ 76⌋ − 4). */
export function window_start(scroll_top: number): number {
  return Math.max(0, Math.floor(Math.max(0, scroll_top) / ROW_HEIGHT) - ROWS_ABOVE);
}

/** The rows drawn at a scroll position, with the first one's index. */
export function row_window<Row>(rows: readonly Row[], scroll_top: number): { start: number; rows: Row[] } {
  const start = Math.min(window_start(scroll_top), Math.max(0, rows.length - 1));
  return { start, rows: rows.slice(start, start + ROWS_DRAWN) };
}

/**
 * A row's amount: the legs on shown INCOME or EXPENSE accounts, or, when there
 * are none, the legs with a positive amount; each made positive and summed by
 * asset, joined by " · " ("—" for nothing).
 */
export function row_amounts(accounts: ReadonlyMap<string, LedgerAccount>, transaction: Transaction): Money[] {
  const flows = transaction.legs.filter((leg) => {
    const account = accounts.get(leg.accountId);
    return account !== undefined && !is_secret(account) && (account.kind === "INCOME" || account.kind === "EXPENSE");
  });
  const legs = flows.length > 0 ? flows : transaction.legs.filter((leg) => to_minor_units(leg.money) > 0n);
  return sum_by_asset(
    legs.map((leg) => {
      const units = to_minor_units(leg.money);
      return from_minor_units(units < 0n ? -units : units, leg.money.asset);
    }),
  );
}

export function row_amount_text(accounts: ReadonlyMap<string, LedgerAccount>, transaction: Transaction): string {
  const sums = row_amounts(accounts, transaction);
  return sums.length === 0 ? "—" : sums.map(format_money).join(" · ");
}

interface Reconciled {
  readonly date: string;
  readonly createdAt: string;
}

/**
 * The ids of backdated transactions: some reconciliation (of any account) is
 * dated on or after the transaction's day and was created before the
 * transaction. One sorted pass: the reconciliations by date, newest first,
 * carry the earliest creation time among those dated on or after each day.
 */
export function backdated_ids(snapshot: ListSnapshot): Set<string> {
  const records = (snapshot.financeRecords ?? []).filter(
    (record): record is Reconciled & { type: string } =>
      record.type === "reconciliation" && typeof record.date === "string" && typeof record.createdAt === "string",
  );
  const found = new Set<string>();
  if (records.length === 0) return found;
  const by_date = [...records].sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : 0));
  const transactions = [...(snapshot.transactions ?? [])].sort((a, b) =>
    a.occurredAt < b.occurredAt ? 1 : a.occurredAt > b.occurredAt ? -1 : 0,
  );
  let next = 0;
  let earliest_created = "";
  for (const transaction of transactions) {
    while (next < by_date.length && (by_date[next] as Reconciled).date >= transaction.occurredAt) {
      const created = (by_date[next] as Reconciled).createdAt;
      if (earliest_created === "" || Date.parse(created) < Date.parse(earliest_created)) earliest_created = created;
      next += 1;
    }
    if (earliest_created !== "" && Date.parse(earliest_created) < Date.parse(transaction.createdAt)) found.add(transaction.id);
  }
  return found;
}

/** The ids of transactions that some transaction reverses. */
export function reversed_ids(snapshot: ListSnapshot): Set<string> {
  const found = new Set<string>();
  for (const transaction of snapshot.transactions ?? []) if (transaction.reversalOf) found.add(transaction.reversalOf);
  return found;
}

/** The date column: shown only when it differs from the row above; YYYY-MM for month precision, else MM-DD. */
export function row_date(transaction: Transaction): string {
  return transaction.precision === "month" ? transaction.occurredAt.slice(0, 7) : transaction.occurredAt.slice(5, 10);
}

export const KIND_LABELS: Readonly<Record<string, string>> = {
  SPEND: "支出",
  INCOME: "收入",
  TRANSFER: "转账",
  OPENING: "期初",
  ADJUST: "调整",
  TRADE: "交易",
};

export function row_title(transaction: Transaction): string {
  return transaction.note || transaction.payee || (KIND_LABELS[transaction.kind] ?? transaction.kind);
}

/**
 * "冲正" for a reversal, else the kind label; then " · " and leg 0's shown
 * account name, for a transfer followed by " → " and leg 1's (where it went);
 * "· 回溯" when backdated.
 */
export function row_subtitle(names: ReadonlyMap<string, string>, transaction: Transaction, backdated: boolean): string {
  const kind = transaction.reversalOf ? "冲正" : (KIND_LABELS[transaction.kind] ?? transaction.kind);
  const name = (index: number) => names.get(transaction.legs[index]?.accountId ?? "") ?? "";
  const accounts = transaction.kind === "TRANSFER" && !transaction.reversalOf ? `${name(0)} → ${name(1)}` : name(0);
  return `${kind} · ${accounts}${backdated ? "· 回溯" : ""}`;
}
