// The root's derived values and the small text rules its screens share. All
// pure: they take the working snapshot (or a piece of it) and answer what
// the pages list, count and show.
import { local_date_text } from "../local_time.ts";
import { format_money, type Money } from "../money/index.ts";
import type { PageProposal } from "../records/proposal_schema.ts";
import { lacks_relations, RelationsByEntity } from "../relations/relation_slots.ts";
import { is_secret, type Capture, type Entity, type ProposalRecord, type Snapshot, type VaultEvent } from "../records/records.ts";
import { read_capture_money } from "../review/rule_reading.ts";

export const CAPTURE_LIMIT = 10_000;
export const FILE_LIMIT_BYTES = 134_217_728;

/** Pending captures, newest first. */
export function pending_captures(snapshot: Snapshot): Capture[] {
  return (snapshot.captures ?? [])
    .filter((capture) => capture.status === "PENDING")
    .sort((a, b) => (a.timestamp < b.timestamp ? 1 : a.timestamp > b.timestamp ? -1 : 0));
}

/** The confirmed proposal whose undo data was recorded at the snapshot's revision. */
export function undoable_proposal(snapshot: Snapshot): ProposalRecord | null {
  return (
    (snapshot.proposals ?? []).find(
      (proposal) => proposal.status === "CONFIRMED" && proposal.undo?.appliedRevision === snapshot.revision,
    ) ?? null
  );
}

export function visible_entities(snapshot: Snapshot): Entity[] {
  return snapshot.entities.filter((entity) => !is_secret(entity));
}

/**
 * The first `count` items of `items` in the order `before` gives, ties in list
 * order: what a stable sort followed by a slice answers, in one pass that
 * keeps only `count` items, since Home takes a handful out of a whole vault.
 * An indexed loop: it runs once per snapshot, as code not yet optimised,
 * where an iterator over 20,000 items costs several times as much.
 */
export function first_by<T>(items: readonly T[], count: number, before: (a: T, b: T) => boolean): T[] {
  const kept: T[] = [];
  if (count <= 0) return kept;
  for (let index = 0; index < items.length; index += 1) {
    const item = items[index]!;
    if (kept.length === count && !before(item, kept[count - 1]!)) continue;
    // After every kept item it does not come before: equal ones stay in list order.
    let at = kept.length;
    while (at > 0 && before(item, kept[at - 1]!)) at -= 1;
    kept.splice(at, 0, item);
    if (kept.length > count) kept.pop();
  }
  return kept;
}

/** The six non-secret entities changed last. */
export function recent_entities(snapshot: Snapshot): Entity[] {
  return first_by(visible_entities(snapshot), 6, (a, b) => a.updatedAt > b.updatedAt);
}

/** Ids of the non-secret entities that lack relations. */
export function needs_relations(snapshot: Snapshot): Set<string> {
  const touching = new RelationsByEntity(snapshot.relations);
  return new Set(
    visible_entities(snapshot)
      .filter((entity) => lacks_relations(entity, touching.of(entity.id)))
      .map((entity) => entity.id),
  );
}

/**
 * The first four upcoming or undated events, by due date (undated last).
 * Only events of a visible entity: the agenda prints the entity's name, and
 * a SECRET entity's name is shown nowhere, nor is a row that opens nothing.
 */
export function agenda(snapshot: Snapshot): VaultEvent[] {
  const due = (event: VaultEvent) => event.dueAt || "9999";
  const open = snapshot.events.filter((event) => event.status === "UPCOMING" || event.status === "UNKNOWN");
  if (open.length === 0) return [];
  // Only the entities these events name are looked at, not a set of the whole vault.
  const named = new Set(open.map((event) => event.entityId));
  const visible = new Set<string>();
  const entities = snapshot.entities;
  for (let index = 0; index < entities.length; index += 1) {
    const entity = entities[index]!;
    if (!is_secret(entity) && named.has(entity.id)) visible.add(entity.id);
  }
  return first_by(
    open.filter((event) => visible.has(event.entityId)),
    4,
    (a, b) => due(a) < due(b),
  );
}

/** The non-secret relations of an entity whose two ends are both non-secret. */
export function entity_relations(snapshot: Snapshot, entity_id: string) {
  const secret = new Set(snapshot.entities.filter((entity) => is_secret(entity)).map((entity) => entity.id));
  return snapshot.relations.filter(
    (relation) =>
      !is_secret(relation) &&
      (relation.sourceId === entity_id || relation.targetId === entity_id) &&
      !secret.has(relation.sourceId) &&
      !secret.has(relation.targetId),
  );
}

/** The captures of the confirmed proposals that touched an entity. */
export function entity_captures(snapshot: Snapshot, entity_id: string): Capture[] {
  const ids = new Set(
    (snapshot.proposals ?? [])
      .filter((proposal) => proposal.status === "CONFIRMED" && proposal.entityIds.includes(entity_id))
      .map((proposal) => proposal.captureId),
  );
  return (snapshot.captures ?? []).filter((capture) => ids.has(capture.id));
}

/**
 * A date as the pages show it: a year or month as written, else the zh-CN
 * date, else the text itself. A calendar date (YYYY-MM-DD) is written from
 * its own parts: read as a time it would mean UTC midnight, which is the day
 * before west of UTC.
 */
export function date_text(value: string | null | undefined): string {
  if (!value) return "日期待定";
  if (/^\d{4}(-\d{2})?$/.test(value)) return value;
  const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  if (day) return calendar_date_text(Number(day[1]), Number(day[2]), Number(day[3])) ?? value;
  const time = Date.parse(value);
  if (Number.isNaN(time)) return value;
  return local_date_text(new Date(time));
}


/** "2026/1/5" for a day that exists in its month, as zh-CN writes dates; null for one that does not (2026-02-30). */
function calendar_date_text(year: number, month: number, day: number): string | null {
  const days_in_month = new Date(Date.UTC(year, month, 0)).getUTCDate();
  if (month < 1 || month > 12 || day < 1 || day > days_in_month) return null;
  return `${year}/${month}/${day}`;
}

/** How a capture's source is named before its date in the inbox. */
export function capture_source(input_type: string): string {
  if (input_type === "voice") return "语音转写 · ";
  if (input_type === "clipboard") return "剪贴板 · ";
  return "";
}

/** The same, under a memory's "当时你说的是". */
export function capture_quote_source(input_type: string): string {
  if (input_type === "voice") return "语音转写文字 · ";
  if (input_type === "clipboard") return "剪贴板文字 · ";
  return "";
}

/**
 * Whether a text may be appended to the draft: the draft, the text and the
 * line break between them (only when the draft holds something) stay within
 * the capture limit.
 */
export function fits_in_draft(draft: string, addition: string, separator_counts: boolean): boolean {
  return draft.length + addition.length + (separator_counts ? 1 : 0) <= CAPTURE_LIMIT;
}

/** The draft after appending a text, with the input type the draft then has. */
export function append_to_draft(draft: string, addition: string, kind: "clipboard" | "voice"): { text: string; input_type: string } {
  if (draft.trim() === "") return { text: addition, input_type: kind };
  return { text: `${draft}\n${addition}`, input_type: "text" };
}

export interface ImportCounts {
  entityCount: number;
  relationCount: number;
  eventCount: number;
  transactionCount?: number;
}

export function import_summary(preview: ImportCounts): string {
  const base = `${preview.entityCount} 个实体 · ${preview.relationCount} 条关系 · ${preview.eventCount} 个事件`;
  return preview.transactionCount ? `${base} · ${preview.transactionCount} 笔流水` : base;
}

/**
 * The provider line of the sidebar: the provider in force, named by its kind
 * alone, so that the window and a browser on the same vault say the same.
 */
export function provider_line(kind: string): string {
  if (kind === "openai-compatible") return "自带 API";
  if (kind === "cloud") return "官网云服务";
  if (kind === "ollama") return "Ollama";
  return "本地模型";
}

/** The first letter of a name, upper-cased, for the list avatars. */
export function initial(name: string): string {
  return (Array.from(name.trim())[0] ?? "?").toUpperCase();
}

/** A field value as the detail card shows it. */
export function field_value_text(value: unknown): string {
  if (Array.isArray(value)) return value.map((item) => field_value_text(item)).join(" · ");
  if (value !== null && typeof value === "object") {
    const money = value as { amount?: unknown; asset?: unknown };
    if (typeof money.amount === "string" && typeof money.asset === "string" && Object.keys(value).length === 2) {
      return format_money(value as Money);
    }
    return JSON.stringify(value);
  }
  return String(value ?? "");
}

/** What the rule parser makes of a capture, and whether a model should read it too. */
export interface RuleReading {
  /**
   * The rules' proposal, staged when no model is asked or none answers; null
   * when they have nothing to stage: the parser found no money, or only an
   * empty proposal (no finance entry and nothing it was unsure about), as
   * for a sentence that names a payment method without any amount.
   */
  proposal: PageProposal | null;
  /**
   * The rules' proposal stands alone, with no model asked: it books at least
   * one entry, is sure of everything, and skipped no clause as a plan, a
   * reminder or a later time (a renewal planned for next week is no payment
   * made today, and what it plans is the model's to read).
   */
  alone: boolean;
}

export function rule_reading(capture: Pick<Capture, "rawText" | "timestamp">, snapshot: Snapshot): RuleReading {
  const reading = read_capture_money(capture, snapshot);
  if (!reading) return { proposal: null, alone: false };
  const { proposal, planned } = reading;
  const booked = (proposal.financeActions ?? []).length > 0;
  if (!booked && proposal.uncertainty.length === 0) return { proposal: null, alone: false };
  return { proposal, alone: booked && proposal.uncertainty.length === 0 && planned.length === 0 };
}
