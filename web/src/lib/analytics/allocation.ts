// Splitting a resource's cost among projects by the allocation rule in force
// on a date. The rule is the first of the snapshot (list order) for the
// resource whose period holds the date; its end date is not included.
import { from_minor_units, share_of_amount, to_minor_units, type AllocationRule, type Money } from "../money";
import { remembered, type Remembered } from "./totals";
import type { AnalyticsSnapshot } from "./types";

export interface AllocationShare {
  projectId: string;
  amount: Money;
}

export interface AllocationResult {
  ruleId: string | undefined;
  shares: AllocationShare[];
  idle: Money;
}

const NO_RULES: readonly AllocationRule[] = [];
const rule_indexes = new WeakMap<readonly AllocationRule[], Remembered<Map<string, AllocationRule[]>>>();

function rules_of(snapshot: AnalyticsSnapshot, resource_id: string): readonly AllocationRule[] {
  const list = snapshot.allocationRules ?? NO_RULES;
  const index = remembered(rule_indexes, list, () => {
    const by_resource = new Map<string, AllocationRule[]>();
    for (const rule of list) {
      const rules = by_resource.get(rule.resourceId) ?? [];
      rules.push(rule);
      by_resource.set(rule.resourceId, rules);
    }
    return by_resource;
  });
  return index.get(resource_id) ?? NO_RULES;
}

/** The rule of `resource_id` in force on `date`, if any. */
export function rule_in_force(snapshot: AnalyticsSnapshot, resource_id: string, date: string): AllocationRule | undefined {
  return rules_of(snapshot, resource_id).find(
    (rule) => rule.effectiveFrom <= date && (rule.effectiveTo === undefined || date < rule.effectiveTo),
  );
}

export function allocation_for(snapshot: AnalyticsSnapshot, resource_id: string, date: string, amount: Money): AllocationResult {
  const rule = rule_in_force(snapshot, resource_id, date);
  const whole = to_minor_units(amount);
  if (!rule) return { ruleId: undefined, shares: [], idle: from_minor_units(whole, amount.asset) };

  const shares: AllocationShare[] = [];
  let rest = whole;
  for (const share of rule.shares) {
    const part = share_of_amount(amount, share.weight);
    shares.push({ projectId: share.projectId, amount: part });
    rest -= to_minor_units(part);
  }
  // Rounded shares that together took more than the whole give the excess
  // back on the last share, so nothing is counted twice.
  const last = shares.at(-1);
  if (last && (whole < 0n ? rest > 0n : rest < 0n)) {
    last.amount = from_minor_units(to_minor_units(last.amount) + rest, amount.asset);
    rest = 0n;
  }
  return { ruleId: rule.id, shares, idle: from_minor_units(rest, amount.asset) };
}
