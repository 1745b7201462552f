// Profit and loss per project over a period. Income and direct costs carry
// their project on the leg; a resource's cost without a project is split by
// the resource's allocation rule on the transaction's date, and a reversal is
// split on the date of the transaction it reverses so that it cancels the
// same split even after the rule has changed.
import type { Money, Transaction } from "../money";
import { allocation_for } from "./allocation";
import { in_period } from "./dates";
import { text_field } from "./entity_fields";
import { fixed_costs, type FixedCosts } from "./fixed_costs";
import { AssetTotals, accounts_by_id, transactions_by_id } from "./totals";
import type { AnalyticsSnapshot } from "./types";
import { is_secret } from "../records/records.ts";

export interface ProjectResult {
  id: string;
  name: string;
  income: Money[];
  direct: Money[];
  allocated: Money[];
  profit: Money[];
  avoidable: Money[];
  ruleIds: string[];
}

export interface PeriodResult {
  income: Money[];
  expense: Money[];
  idle: Money[];
  projects: ProjectResult[];
  transactions: Transaction[];
}

/** The date a transaction's resource cost is split on. */
export function allocation_date(snapshot: AnalyticsSnapshot, transaction: Transaction): string {
  if (transaction.reversalOf === undefined) return transaction.occurredAt;
  return transactions_by_id(snapshot.transactions).get(transaction.reversalOf)?.occurredAt ?? transaction.occurredAt;
}

interface ProjectSums {
  income: AssetTotals;
  direct: AssetTotals;
  allocated: AssetTotals;
  rule_ids: Set<string>;
}

function new_sums(): ProjectSums {
  return { income: new AssetTotals(), direct: new AssetTotals(), allocated: new AssetTotals(), rule_ids: new Set() };
}

/**
 * The period's results. `costs` are the fixed costs on `from`, for a caller
 * that has them already: they read every entity of the vault.
 */
export function compute_project_profit(
  snapshot: AnalyticsSnapshot,
  from: string,
  to: string,
  costs: FixedCosts = fixed_costs(snapshot, from),
): PeriodResult {
  const accounts = accounts_by_id(snapshot.ledgerAccounts);
  const transactions = (snapshot.transactions ?? []).filter((transaction) => in_period(transaction, from, to));
  const income = new AssetTotals();
  const expense = new AssetTotals();
  const idle = new AssetTotals();
  const by_project = new Map<string, ProjectSums>();
  const sums_of = (project_id: string): ProjectSums => {
    let sums = by_project.get(project_id);
    if (!sums) {
      sums = new_sums();
      by_project.set(project_id, sums);
    }
    return sums;
  };

  for (const transaction of transactions) {
    for (const leg of transaction.legs) {
      const kind = accounts.get(leg.accountId)?.kind;
      if (kind === "INCOME") {
        // Income legs are credits: negated, income counts as positive.
        income.subtract(leg.money);
        if (leg.projectId !== undefined) sums_of(leg.projectId).income.subtract(leg.money);
      } else if (kind === "EXPENSE") {
        expense.add(leg.money);
        if (leg.projectId !== undefined) {
          sums_of(leg.projectId).direct.add(leg.money);
        } else if (leg.resourceId !== undefined) {
          const split = allocation_for(snapshot, leg.resourceId, allocation_date(snapshot, transaction), leg.money);
          idle.add(split.idle);
          for (const share of split.shares) {
            const sums = sums_of(share.projectId);
            sums.allocated.add(share.amount);
            if (split.ruleId !== undefined) sums.rule_ids.add(split.ruleId);
          }
        }
      }
    }
  }

  // Avoidable cost: the monthly amounts of fixed costs that a project alone needs.
  const avoidable_by_project = new Map<string, AssetTotals>();
  for (const row of costs.rows) {
    const project_id = text_field(row.entity, "avoidable_project");
    if (row.usage || project_id === undefined) continue;
    const totals = avoidable_by_project.get(project_id) ?? new AssetTotals();
    totals.add(row.monthly);
    avoidable_by_project.set(project_id, totals);
  }
  const projects: ProjectResult[] = [];
  // Indexed, as in fixed_costs: every entity is read to find the projects.
  const entities = snapshot.entities ?? [];
  for (let index = 0; index < entities.length; index += 1) {
    const entity = entities[index]!;
    if (entity.category !== "Project" || is_secret(entity)) continue;
    const sums = by_project.get(entity.id) ?? new_sums();
    const avoidable = avoidable_by_project.get(entity.id) ?? new AssetTotals();
    projects.push({
      id: entity.id,
      name: entity.name,
      income: sums.income.list(),
      direct: sums.direct.list(),
      allocated: sums.allocated.list(),
      profit: sums.income.minus(sums.direct).minus(sums.allocated).list(),
      avoidable: avoidable.list(),
      ruleIds: [...sums.rule_ids],
    });
  }
  return { income: income.list(), expense: expense.list(), idle: idle.list(), projects, transactions };
}
