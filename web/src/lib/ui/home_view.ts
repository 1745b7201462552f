// What Home shows of the vault: the entities changed last, the agenda with
// each event's entity name, and the month's ledger summary. Each reads the
// whole vault, so the answer is kept for the snapshot it was read from: the
// working copy is replaced whole and never changed in place, and Home, drawn
// again on every return to it, then reads the same vault only once.
import { compute_project_profit, expected_charges, fixed_costs, type AnalyticsSnapshot } from "../analytics/index.ts";
import { format_money, type Money } from "../money/index.ts";
import { agenda, recent_entities } from "./derive.ts";
import type { Entity, Snapshot, VaultEvent } from "../records/records.ts";

export interface LedgerSummary {
  expense: string;
  income: string;
  fixed: string;
  idle: string;
  charges: string;
}

export interface AgendaRow {
  event: VaultEvent;
  /** The name of the event's entity, as the agenda prints it. */
  name: string;
}

export interface HomeView {
  recent: Entity[];
  agenda: AgendaRow[];
  /** Null when the vault keeps no ledger and no fixed cost. */
  summary: LedgerSummary | null;
}

const money_list = (amounts: readonly Money[]) => (amounts.length === 0 ? "—" : amounts.map(format_money).join(" · "));

/** The month's (YYYY-MM) spending, income, fixed and idle costs and the charges not yet booked. */
export function ledger_summary(snapshot: Snapshot, month: string): LedgerSummary | null {
  const finance: AnalyticsSnapshot = snapshot;
  const first = `${month}-01`;
  const costs = fixed_costs(finance, first);
  if ((snapshot.ledgerAccounts ?? []).length === 0 && costs.rows.length === 0) return null;
  const profit = compute_project_profit(finance, first, `${month}-31`, costs);
  const charges = expected_charges(finance, month).filter((charge) => charge.actual === undefined);
  return {
    expense: money_list(profit.expense),
    income: money_list(profit.income),
    fixed: money_list(costs.totals),
    idle: money_list(profit.idle),
    charges: `${charges.length} 项`,
  };
}

/** The agenda's events with their entities' names (the first entity of each id, as a lookup by id finds it). */
function agenda_rows(snapshot: Snapshot): AgendaRow[] {
  const events = agenda(snapshot);
  if (events.length === 0) return [];
  const wanted = new Set(events.map((event) => event.entityId));
  const names = new Map<string, string>();
  const entities = snapshot.entities;
  for (let index = 0; index < entities.length; index += 1) {
    const entity = entities[index]!;
    if (wanted.has(entity.id) && !names.has(entity.id)) names.set(entity.id, entity.name);
  }
  return events.map((event) => ({ event, name: names.get(event.entityId) ?? "未知记忆" }));
}

const kept = new WeakMap<Snapshot, { month: string; view: HomeView }>();

/** Home's lists and summary for `snapshot` in `month`, read once per snapshot. */
export function home_view(snapshot: Snapshot, month: string): HomeView {
  const known = kept.get(snapshot);
  if (known?.month === month) return known.view;
  const view = { recent: recent_entities(snapshot), agenda: agenda_rows(snapshot), summary: ledger_summary(snapshot, month) };
  kept.set(snapshot, { month, view });
  return view;
}
