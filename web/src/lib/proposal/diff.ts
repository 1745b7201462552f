// The diff cards of a proposal: one card per visible change, each a list of
// rows with the displayed text before and after.
import { is_secret, type Entity, type Relation, type Snapshot, type VaultEvent } from "../records/records.ts";
import { is_object } from "../json_object.ts";
import { format_money, MoneySchema } from "../money/index.ts";
import { shows_renewal_policy, status_diff_label } from "../vocab/index.ts";
import { deletion_closure } from "./closure.ts";
import { apply_entity_change } from "./entity_change.ts";
import type { PageProposal } from "../records/proposal_schema.ts";
import { is_visible, vault_view_of } from "./vault_view.ts";

export interface DiffRow {
  key: string;
  before?: string;
  after?: string;
}

export interface DiffCard {
  id: string;
  kind: "add" | "update" | "remove";
  label: string;
  category: "记忆" | "关联" | "生命周期";
  automatic: boolean;
  rows: DiffRow[];
}

/** How a field value is shown in a diff row. */
export function display_value(value: unknown): string {
  const money = MoneySchema.safeParse(value);
  if (money.success) return format_money(money.data);
  if (Array.isArray(value)) return value.map(String).join("、");
  if (typeof value === "boolean") return value ? "是" : "否";
  if (is_object(value)) return JSON.stringify(value);
  return String(value);
}

function entity_rows(entity: Entity): Map<string, string> {
  const rows = new Map<string, string>([
    ["name", entity.name],
    ["type", entity.category],
    ["status", status_diff_label(entity.status)],
  ]);
  for (const field of entity.fields) {
    const key = `attribute:${field.key}`;
    if (!is_secret(field) && !rows.has(key)) rows.set(key, display_value(field.value));
  }
  return rows;
}

/** Keys of the first, then keys only the second has; only rows whose text differs. */
function row_diff(before: Map<string, string>, after: Map<string, string>): DiffRow[] {
  const keys = [...before.keys(), ...[...after.keys()].filter((key) => !before.has(key))];
  const rows: DiffRow[] = [];
  for (const key of keys) {
    const old_text = before.get(key);
    const new_text = after.get(key);
    if (old_text === new_text) continue;
    const row: DiffRow = { key };
    if (old_text !== undefined) row.before = old_text;
    if (new_text !== undefined) row.after = new_text;
    rows.push(row);
  }
  return rows;
}

function all_before(rows: Map<string, string>): DiffRow[] {
  return [...rows].map(([key, before]) => ({ key, before }));
}

function blank_entity(id: string, category: string): Entity {
  return { id, name: "", category, status: "", privacy: "PRIVATE", tags: [], fields: [], createdAt: "", updatedAt: "" };
}

function relation_rows(type: string, note: string | null | undefined, side: "before" | "after"): DiffRow[] {
  const rows: DiffRow[] = [{ key: "relation", [side]: type }];
  if (note) rows.push({ key: "notes", [side]: note });
  return rows;
}

/** The cards of `proposal` against `snapshot`, a vault that is never changed in place. */
export function build_diff_cards(proposal: PageProposal, snapshot: Snapshot): DiffCard[] {
  const view = vault_view_of(snapshot);
  // A creation's name wins over a visible entity's of the same id.
  const created_names = new Map(proposal.entitiesToCreate.map((creation) => [creation.ref, creation.name]));
  const name_of = (id: string): string => created_names.get(id) ?? view.visible.get(id)?.name ?? id;
  const closure = deletion_closure(proposal, snapshot);
  const cards: DiffCard[] = [];

  for (const creation of proposal.entitiesToCreate) {
    const created = apply_entity_change(blank_entity(creation.ref, creation.type), creation);
    cards.push({
      id: creation.ref,
      kind: "add",
      label: creation.name,
      category: "记忆",
      automatic: false,
      rows: row_diff(new Map(), entity_rows(created)),
    });
  }

  for (const update of proposal.entitiesToUpdate) {
    const entity = view.visible_entity(update.id);
    if (!entity) continue;
    const rows = row_diff(entity_rows(entity), entity_rows(apply_entity_change(entity, update)));
    if (rows.length > 0) {
      cards.push({ id: entity.id, kind: "update", label: entity.name, category: "记忆", automatic: false, rows });
    }
  }

  for (const id of closure.entities) {
    const entity = view.visible_entity(id);
    if (!entity) continue;
    cards.push({ id, kind: "remove", label: entity.name, category: "记忆", automatic: false, rows: all_before(entity_rows(entity)) });
  }

  for (const relation of proposal.relationsToCreate) {
    if (view.has_relation(relation.from, relation.type, relation.to)) continue;
    cards.push({
      id: `${relation.from}:${relation.type}:${relation.to}`,
      kind: "add",
      label: `${name_of(relation.from)} → ${name_of(relation.to)}`,
      category: "关联",
      automatic: false,
      rows: relation_rows(relation.type, relation.note, "after"),
    });
  }

  const removed_relation = (relation: Relation): DiffCard => ({
    id: relation.id,
    kind: "remove",
    label: `${name_of(relation.sourceId)} → ${name_of(relation.targetId)}`,
    category: "关联",
    automatic: closure.entities.has(relation.sourceId) || closure.entities.has(relation.targetId),
    rows: relation_rows(relation.type, relation.note, "before"),
  });
  for (const id of closure.relations) {
    const relation = view.relations.get(id);
    const shown =
      relation !== undefined &&
      !is_secret(relation) &&
      is_visible(view.entities.get(relation.sourceId)) &&
      is_visible(view.entities.get(relation.targetId));
    if (shown) cards.push(removed_relation(relation));
  }

  for (const event of proposal.eventsToCreate) {
    if (view.has_event(event.entityRef, event.type, event.dueAt, event.policy)) continue;
    const rows: DiffRow[] = [
      { key: "event", after: event.type },
      { key: "dueAt", after: event.dueAt || "日期待定" },
    ];
    if (shows_renewal_policy(event.type)) rows.push({ key: "policy", after: event.policy });
    if (event.note) rows.push({ key: "notes", after: event.note });
    cards.push({
      id: `${event.entityRef}:${event.type}:${event.dueAt}`,
      kind: "add",
      label: name_of(event.entityRef),
      category: "生命周期",
      automatic: false,
      rows,
    });
  }

  const removed_event = (event: VaultEvent): DiffCard => {
    const rows: DiffRow[] = [
      { key: "event", before: event.type },
      { key: "dueAt", before: event.dueAt || "日期待定" },
    ];
    if (event.policy && shows_renewal_policy(event.type)) rows.push({ key: "policy", before: event.policy });
    if (event.recurrence) rows.push({ key: "recurrence", before: event.recurrence });
    if (event.note) rows.push({ key: "notes", before: event.note });
    return {
      id: event.id,
      kind: "remove",
      label: name_of(event.entityId),
      category: "生命周期",
      automatic: closure.entities.has(event.entityId),
      rows,
    };
  };
  for (const id of closure.events) {
    const event = view.events.get(id);
    if (event && is_visible(view.entities.get(event.entityId))) cards.push(removed_event(event));
  }

  return cards;
}

