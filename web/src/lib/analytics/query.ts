// Ledger queries and their reports. A query never shows what is SECRET: a
// SECRET transaction, one that books a SECRET account, and one that names a
// SECRET entity as project, resource or order are all left out.
import type { Money, Transaction } from "../money";
import { allocation_for } from "./allocation";
import { in_period } from "./dates";
import { allocation_date } from "./profit";
import { AssetTotals, accounts_by_id, entities_by_id } from "./totals";
import type { AnalyticsSnapshot } from "./types";
import { is_secret } from "../records/records.ts";

export interface LedgerQuery {
  from: string;
  to: string;
  projectId: string;
  accountId: string;
  search: string;
  metric: "income" | "expense" | "profit" | "all";
  groupBy: "day" | "account" | "project";
}

export interface ReportGroup {
  label: string;
  income: Money[];
  expense: Money[];
  profit: Money[];
}

export interface LedgerReport {
  income: Money[];
  expense: Money[];
  profit: Money[];
  groups: ReportGroup[];
}

export const IDLE_LABEL = "闲置容量";
export const UNASSIGNED_LABEL = "未归属";

export function query_transactions(snapshot: AnalyticsSnapshot, query: LedgerQuery): Transaction[] {
  const accounts = accounts_by_id(snapshot.ledgerAccounts);
  const entities = entities_by_id(snapshot.entities);
  const secret_account = (id: string) => {
    const account = accounts.get(id);
    return account !== undefined && is_secret(account);
  };
  const secret_entity = (id: string | undefined) => {
    const entity = id === undefined ? undefined : entities.get(id);
    return entity !== undefined && is_secret(entity);
  };
  const search = query.search.toLowerCase();
  return (snapshot.transactions ?? []).filter((transaction) => {
    if (is_secret(transaction) || !in_period(transaction, query.from, query.to)) return false;
    if (secret_entity(transaction.refs?.orderId)) return false;
    if (transaction.legs.some((leg) => secret_account(leg.accountId) || secret_entity(leg.projectId) || secret_entity(leg.resourceId))) {
      return false;
    }
    if (query.accountId !== "" && !transaction.legs.some((leg) => leg.accountId === query.accountId)) return false;
    return `${transaction.payee ?? ""} ${transaction.note ?? ""}`.toLowerCase().includes(search);
  });
}

interface Group {
  label: string;
  income: AssetTotals;
  expense: AssetTotals;
}

interface Part {
  project: string | undefined;
  money: Money;
  /** Whether the part's leg names a resource (an unallocated part is then idle capacity). */
  of_resource: boolean;
}

export function ledger_report(snapshot: AnalyticsSnapshot, query: LedgerQuery): LedgerReport {
  const accounts = accounts_by_id(snapshot.ledgerAccounts);
  const entities = entities_by_id(snapshot.entities);
  const groups = new Map<string, Group>();

  const project_label = (part: Part): string => {
    if (part.project !== undefined) return entities.get(part.project)?.name ?? part.project;
    return part.of_resource ? IDLE_LABEL : UNASSIGNED_LABEL;
  };

  for (const transaction of query_transactions(snapshot, query)) {
    for (const leg of transaction.legs) {
      const account = accounts.get(leg.accountId);
      if (account?.kind !== "INCOME" && account?.kind !== "EXPENSE") continue;
      const of_resource = leg.resourceId !== undefined;
      let parts: Part[];
      if (account.kind === "EXPENSE" && leg.projectId === undefined && leg.resourceId !== undefined) {
        const split = allocation_for(snapshot, leg.resourceId, allocation_date(snapshot, transaction), leg.money);
        parts = split.shares.map((share) => ({ project: share.projectId, money: share.amount, of_resource }));
        parts.push({ project: undefined, money: split.idle, of_resource });
      } else {
        parts = [{ project: leg.projectId, money: leg.money, of_resource }];
      }
      for (const part of parts) {
        if (query.projectId !== "" && part.project !== query.projectId) continue;
        let key: string;
        let label: () => string;
        if (query.groupBy === "project") {
          key = part.project ?? "";
          label = () => project_label(part);
        } else if (query.groupBy === "account") {
          key = leg.accountId;
          label = () => account.name;
        } else {
          key = transaction.occurredAt;
          label = () =>
            transaction.precision === "month" ? `${transaction.occurredAt.slice(0, 7)}（月）` : transaction.occurredAt;
        }
        let group = groups.get(key);
        if (!group) {
          group = { label: label(), income: new AssetTotals(), expense: new AssetTotals() };
          groups.set(key, group);
        }
        if (account.kind === "INCOME") group.income.subtract(part.money);
        else group.expense.add(part.money);
      }
    }
  }

  const income = new AssetTotals();
  const expense = new AssetTotals();
  const report_groups: ReportGroup[] = [];
  for (const group of groups.values()) {
    income.add_all(group.income);
    expense.add_all(group.expense);
    report_groups.push({
      label: group.label,
      income: group.income.list(),
      expense: group.expense.list(),
      profit: group.income.minus(group.expense).list(),
    });
  }
  return { income: income.list(), expense: expense.list(), profit: income.minus(expense).list(), groups: report_groups };
}
