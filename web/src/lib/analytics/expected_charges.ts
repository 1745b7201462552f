// The renewals and payments due in a month, each with its expected fee and
// what was actually booked for the entity in that month. Recurring events
// dated in an earlier month (monthly) or year (yearly) are moved into the
// month asked for; a due day beyond the month's end falls on its last day.
import { from_minor_units, to_minor_units, type Money } from "../money";
import { month_end } from "./dates";
import { entity_fee, is_out_of_service } from "./entity_fields";
import { AssetTotals, accounts_by_id, entities_by_id } from "./totals";
import type { AnalyticsSnapshot, GraphEntity, GraphEvent } from "./types";

export interface ExpectedCharge {
  id: string;
  entity: GraphEntity;
  due: string;
  expected: Money;
  actual: Money | undefined;
  difference: Money | undefined;
}

const CHARGE_TYPES = new Set(["RENEWAL", "PAYMENT_DUE"]);

/** The due text moved into `month` by its recurrence, or unchanged. */
function moved_due(due: string, recurrence: string | null | undefined, month: string): string {
  if (recurrence === "monthly" && due.slice(0, 7) <= month) return month + due.slice(7);
  if (recurrence === "yearly" && due.slice(0, 4) <= month.slice(0, 4)) return month.slice(0, 4) + due.slice(4);
  return due;
}

/** A day after the month's last day becomes the last day. */
function clamp_day(due: string, month: string): string {
  const day = due.slice(8, 10);
  if (due[7] !== "-" || !/^\d{2}$/.test(day)) return due;
  const last = month_end(month);
  return day > last.slice(8) ? last + due.slice(10) : due;
}

/** Expense legs of the month by the entity they were booked for (refs or a leg's resource). */
function booked_by_entity(snapshot: AnalyticsSnapshot, month: string): Map<string, AssetTotals> {
  const accounts = accounts_by_id(snapshot.ledgerAccounts);
  const booked = new Map<string, AssetTotals>();
  for (const transaction of snapshot.transactions ?? []) {
    if (!transaction.occurredAt.startsWith(month)) continue;
    const named = new Set<string>();
    if (transaction.refs?.subscriptionId !== undefined) named.add(transaction.refs.subscriptionId);
    for (const leg of transaction.legs) if (leg.resourceId !== undefined) named.add(leg.resourceId);
    if (named.size === 0) continue;
    const expense = new AssetTotals();
    for (const leg of transaction.legs) if (accounts.get(leg.accountId)?.kind === "EXPENSE") expense.add(leg.money);
    if (!expense.has_any()) continue;
    for (const entity_id of named) {
      const totals = booked.get(entity_id) ?? new AssetTotals();
      totals.add_all(expense);
      booked.set(entity_id, totals);
    }
  }
  return booked;
}

export function expected_charges(snapshot: AnalyticsSnapshot, month: string): ExpectedCharge[] {
  month_end(month); // refuses a malformed month up front
  const due_events: { event: GraphEvent; moved: string }[] = [];
  for (const event of snapshot.events ?? []) {
    if (!CHARGE_TYPES.has(event.type) || event.status !== "UPCOMING" || event.policy === "DO_NOT_RENEW") continue;
    if (!event.dueAt) continue;
    const moved = moved_due(event.dueAt, event.recurrence, month);
    if (moved.startsWith(month)) due_events.push({ event, moved });
  }
  // No charge falls in the month: neither the entities nor the month's bookings need reading.
  if (due_events.length === 0) return [];
  const entities = entities_by_id(snapshot.entities);
  const booked = booked_by_entity(snapshot, month);
  const charges: ExpectedCharge[] = [];
  for (const { event, moved } of due_events) {
    const entity = entities.get(event.entityId);
    if (!entity || is_out_of_service(entity)) continue;
    const expected = entity_fee(entity);
    if (!expected) continue;
    const units = booked.get(entity.id)?.get(expected.asset);
    const actual = units === undefined ? undefined : from_minor_units(units, expected.asset);
    const difference = units === undefined ? undefined : from_minor_units(units - to_minor_units(expected), expected.asset);
    charges.push({ id: event.id, entity, due: clamp_day(moved, month), expected, actual, difference });
  }
  return charges;
}
