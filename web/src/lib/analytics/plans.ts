// Trade plans: the reward-to-risk ratio of a plan and its stop rule. A plan
// whose price has fallen to its stop is marked STOPPED, cools down for its
// chosen number of days and, without a written review, is due for one.
import { divide_rounded, to_minor_units, type FinanceRecord } from "../money";
import { add_days } from "./dates";
import type { AnalyticsSnapshot } from "./types";

export type PlanRecord = Extract<FinanceRecord, { type: "plan" }>;
type PriceRecord = Extract<FinanceRecord, { type: "price" | "rate" }>;

const PLAN_PRICES_INVALID = "止损和目标价格无效";

/** reward ÷ risk with two decimals ("3.00" for entry 100, stop 90, target 130). */
export function risk_reward(plan: Pick<PlanRecord, "entry" | "stop" | "target">): string {
  if (plan.stop.asset !== plan.entry.asset || plan.target.asset !== plan.entry.asset) throw new Error(PLAN_PRICES_INVALID);
  const entry = to_minor_units(plan.entry);
  const risk = entry - to_minor_units(plan.stop);
  const reward = to_minor_units(plan.target) - entry;
  if (risk <= 0n || reward <= 0n) throw new Error(PLAN_PRICES_INVALID);
  const hundredths = divide_rounded(reward * 100n, risk);
  return `${hundredths / 100n}.${String(hundredths % 100n).padStart(2, "0")}`;
}

export function stop_plan(plan: PlanRecord, date: string): PlanRecord {
  const { reviewDue: _previous, ...rest } = plan;
  const stopped: PlanRecord = { ...rest, status: "STOPPED", cooldownUntil: add_days(date, plan.cooldownDays) };
  if (plan.review.trim() === "") stopped.reviewDue = date;
  return stopped;
}

/** A copy of the snapshot with every OPEN plan whose price reached its stop by `date` stopped. */
export function apply_stop_losses<S extends AnalyticsSnapshot>(snapshot: S, date: string): S {
  const records = snapshot.financeRecords ?? [];
  const prices = records.filter((record): record is PriceRecord => record.type === "price");
  const changed = records.map((record) => {
    if (record.type !== "plan" || record.status !== "OPEN") return structuredClone(record);
    let latest: PriceRecord | undefined;
    for (const price of prices) {
      if (price.asset !== record.asset || price.value.asset !== record.stop.asset) continue;
      if (price.date < record.date || price.date > date) continue;
      if (!latest || price.date > latest.date) latest = price;
    }
    if (latest && to_minor_units(latest.value) <= to_minor_units(record.stop)) return stop_plan(record, latest.date);
    return structuredClone(record);
  });
  const copy = structuredClone(snapshot);
  if (snapshot.financeRecords !== undefined) copy.financeRecords = changed;
  return copy;
}
