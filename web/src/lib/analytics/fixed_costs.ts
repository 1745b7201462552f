// The monthly fixed costs of resources in use: each fee brought to a monthly
// amount by its billing period and split by the resource's allocation rule.
// Usage-based fees are listed but left out of the totals.
import { scale_money, type Money } from "../money";
import { allocation_for, type AllocationResult } from "./allocation";
import { entity_fee, is_out_of_service, text_field } from "./entity_fields";
import { AssetTotals } from "./totals";
import type { AnalyticsSnapshot, GraphEntity } from "./types";

export interface FixedCostRow {
  entity: GraphEntity;
  fee: Money;
  monthly: Money;
  usage: boolean;
  allocation: AllocationResult;
}

export interface FixedCosts {
  rows: FixedCostRow[];
  totals: Money[];
  idle: Money[];
}

function monthly_amount(fee: Money, period: string | undefined): Money {
  if (period === "yearly") return scale_money(fee, 1n, 12n);
  if (period === "quarterly") return scale_money(fee, 1n, 3n);
  return fee;
}

export function fixed_costs(snapshot: AnalyticsSnapshot, date: string): FixedCosts {
  const rows: FixedCostRow[] = [];
  const totals = new AssetTotals();
  const idle = new AssetTotals();
  // Indexed: the loop reads every entity once per snapshot, before the code
  // is optimised, where an iterator costs several times as much.
  const entities = snapshot.entities ?? [];
  for (let index = 0; index < entities.length; index += 1) {
    const entity = entities[index]!;
    if (is_out_of_service(entity)) continue;
    const fee = entity_fee(entity);
    if (!fee) continue;
    const period = text_field(entity, "billing_period");
    const usage = period === "usage";
    const monthly = monthly_amount(fee, period);
    const allocation = allocation_for(snapshot, entity.id, date, monthly);
    rows.push({ entity, fee, monthly, usage, allocation });
    if (usage) continue;
    totals.add(monthly);
    idle.add(allocation.idle);
  }
  return { rows, totals: totals.list(), idle: idle.list() };
}
