// The entity editor's rules, apart from the dialog: reading its field rows,
// connecting a slot to a chosen or a new entity, the picker's choices, and
// building the snapshot a save or a deletion sends. Secret fields, relations
// and entities are never shown here and are carried over unchanged.
import { is_secret, type Entity, type Field, type Relation, type Snapshot, type VaultEvent } from "../records/records.ts";
import { normalize_amount } from "../money/index.ts";
import { category_label, ENTITY_TEMPLATES, format_tag, tag_text, type EntityTemplate } from "../vocab/index.ts";
import { missing_required_slots, relation_slots, type RelationSlot } from "../relations/relation_slots.ts";

export const NAME_MISSING_TEXT = "请输入名称";
export const DUPLICATE_KEYS_TEXT = "字段名称不能重复";
export const UPCOMING_WITHOUT_DATE_TEXT = "即将到期事件需要明确日期；未知日期请标记 UNKNOWN";
export const TARGET_GONE_TEXT = "关联对象已不存在，请重新选择";

const ADDRESS_CATEGORIES = new Set(["Email", "Phone / SIM", "SIM"]);

export interface FieldRow {
  id: string;
  key: string;
  format: string;
  text: string;
  asset: string;
  privacy: string;
  searchable: boolean;
}

/** The editor's row of a stored field: a money value as amount and asset, JSON as its text. */
export function field_row(field: Field): FieldRow {
  const base = { id: field.id, key: field.key, format: field.valueType, asset: "CNY", privacy: field.privacy, searchable: field.searchable };
  const value = field.value as { amount?: unknown; asset?: unknown } | null;
  if (field.valueType === "money" && value && typeof value.amount === "string" && typeof value.asset === "string") {
    return { ...base, text: value.amount, asset: value.asset };
  }
  if (field.valueType === "json") return { ...base, text: JSON.stringify(field.value) };
  return { ...base, text: field.value === null || field.value === undefined ? "" : String(field.value) };
}

/** A row's stored value, or the message that says why it does not read. */
export function row_value(row: FieldRow): { value: unknown } | { error: string } {
  const key = row.key.trim();
  const text = row.text;
  switch (row.format) {
    case "number": {
      const number = text.trim() === "" ? Number.NaN : Number(text);
      return Number.isFinite(number) ? { value: number } : { error: `${key}：请输入数字` };
    }
    case "boolean":
      return text === "true" || text === "false" ? { value: text === "true" } : { error: `${key}：请选择是或否` };
    case "json":
      try {
        return { value: JSON.parse(text) as unknown };
      } catch {
        return { error: `${key}：JSON 格式不正确` };
      }
    case "money":
      try {
        return { value: normalize_amount(text.trim(), row.asset) };
      } catch (error) {
        return { error: `${key}：${error instanceof Error ? error.message : String(error)}` };
      }
    default:
      return { value: text };
  }
}

/** Tags from the tag text: split at either comma and line breaks, trimmed, each once. */
export function read_tags(text: string): string[] {
  return [...new Set(text.split(/[,，\n\r]/).map((tag) => tag.trim()).filter((tag) => tag !== ""))];
}

export interface Candidate {
  id: string;
  name: string;
  category: string;
}

export interface PickerChoices {
  entities: Candidate[];
  /** The create choice's name, or null when the text is blank or an entity has exactly that name. */
  create: string | null;
}

/** At most six target entities whose name holds the text, and whether a new one may be made. */
export function picker_choices(candidates: readonly Candidate[], categories: readonly string[], text: string): PickerChoices {
  const wanted = text.trim().toLowerCase();
  const targets = candidates.filter((entity) => categories.includes(entity.category));
  const entities = targets.filter((entity) => entity.name.toLowerCase().includes(wanted)).slice(0, 6);
  const exact = targets.some((entity) => entity.name.trim().toLowerCase() === wanted);
  return { entities, create: wanted === "" || exact ? null : text.trim() };
}

/** The create categories a picker offers: the slot's own first, then its targets, one per distinct label. */
export function create_categories(slot: RelationSlot): string[] {
  const labels = new Set<string>();
  const categories: string[] = [];
  for (const category of [slot.create_category, ...slot.categories]) {
    const label = category_label(category);
    if (labels.has(label)) continue;
    labels.add(label);
    categories.push(category);
  }
  return categories;
}

export type ConnectChoice = { id: string; name: string; category: string } | { name: string; category: string };

export type Connection =
  | { ok: true; relation: Relation | null; created: Entity | null }
  | { ok: false; message: string };

/**
 * Connects `slot` of the entity to the chosen entity, to the one entity of
 * that name, or to a new one; the relation is null when the same one exists.
 */
export function connect(
  slot: RelationSlot,
  entity_id: string,
  choice: ConnectChoice,
  candidates: readonly Candidate[],
  relations: readonly Relation[],
  make_id: (prefix: "entity" | "relation") => string,
  now: string,
): Connection {
  const folded = choice.name.trim().toLowerCase();
  const same_name = candidates.filter((entity) => entity.name.trim().toLowerCase() === folded && slot.categories.includes(entity.category));
  let target: Candidate | undefined;
  let created: Entity | null = null;
  if ("id" in choice) {
    target = candidates.find((entity) => entity.id === choice.id);
    if (!target) return { ok: false, message: TARGET_GONE_TEXT };
  } else if (same_name.length > 1) {
    return { ok: false, message: `“${choice.name}”有重名记录，请搜索并选择` };
  } else {
    target = same_name[0];
  }
  if (!target) {
    const required = relation_slots(choice.category).some((item) => item.required);
    created = {
      id: make_id("entity"),
      name: choice.name.trim(),
      category: choice.category,
      status: required ? "NEEDS_REVIEW" : "ACTIVE",
      privacy: "PRIVATE",
      tags: [],
      fields: [],
      createdAt: now,
      updatedAt: now,
    };
    target = created;
  }
  const type = slot.key === "login" ? (ADDRESS_CATEGORIES.has(target.category) ? "REGISTERED_WITH" : "AUTHENTICATES_WITH") : slot.type;
  const target_id = target.id;
  const exists = relations.some((relation) => relation.sourceId === entity_id && relation.targetId === target_id && relation.type === type);
  const relation: Relation | null = exists
    ? null
    : { id: make_id("relation"), sourceId: entity_id, targetId: target_id, type, privacy: "PRIVATE", createdAt: now };
  return { ok: true, relation, created };
}

export interface EditorState {
  entity: Entity;
  rows: readonly FieldRow[];
  tags_text: string;
  /** The non-secret relations touching the entity, as edited. */
  relations: readonly Relation[];
  events: readonly VaultEvent[];
  new_targets: readonly Entity[];
}

/** The required slots the entity misses, counting its secret relations in the opened snapshot. */
export function editor_missing_slots(opened: Snapshot, state: EditorState): RelationSlot[] {
  const id = state.entity.id;
  const secret = opened.relations.filter((relation) => is_secret(relation) && (relation.sourceId === id || relation.targetId === id));
  return missing_required_slots(state.entity, [...state.relations, ...secret]);
}

export type SaveResult = { ok: true; snapshot: Snapshot; entity: Entity } | { ok: false; message: string; connections?: boolean };

/**
 * The opened snapshot with the edited entity, its relations, its events and
 * the new targets those relations use; or the first reason it cannot be saved.
 */
export function build_saved_snapshot(opened: Snapshot, state: EditorState, now: string): SaveResult {
  const name = state.entity.name.trim();
  if (name === "") return { ok: false, message: NAME_MISSING_TEXT };
  const missing = editor_missing_slots(opened, state);
  if (missing.length > 0 && state.entity.status !== "NEEDS_REVIEW") {
    return { ok: false, message: `请选择${missing.map((slot) => slot.label).join("、")}`, connections: true };
  }
  const fields: Field[] = [];
  const keys = new Set<string>();
  for (const row of state.rows) {
    if (row.text.trim() === "") continue;
    const key = row.key.trim();
    if (keys.has(key)) return { ok: false, message: DUPLICATE_KEYS_TEXT };
    keys.add(key);
    const read = row_value({ ...row, key });
    if ("error" in read) return { ok: false, message: read.error };
    fields.push({ id: row.id, entityId: state.entity.id, key, valueType: row.format, value: read.value, privacy: row.privacy, searchable: row.searchable });
  }
  const undated = state.events.find((event) => event.status === "UPCOMING" && !event.dueAt);
  if (undated) return { ok: false, message: UPCOMING_WITHOUT_DATE_TEXT };

  const stored = opened.entities.find((entity) => entity.id === state.entity.id);
  const secret_fields = (stored?.fields ?? []).filter((field) => is_secret(field));
  const entity: Entity = { ...state.entity, name, tags: read_tags(state.tags_text), fields: [...fields, ...secret_fields], updatedAt: now };
  const copy = JSON.parse(JSON.stringify(opened)) as Snapshot;
  const index = copy.entities.findIndex((item) => item.id === entity.id);
  if (index >= 0) copy.entities[index] = entity;
  else copy.entities.push(entity);
  const used = new Set(state.relations.flatMap((relation) => [relation.sourceId, relation.targetId]));
  copy.entities.push(...state.new_targets.filter((target) => used.has(target.id)));
  const touches = (relation: Relation) => relation.sourceId === entity.id || relation.targetId === entity.id;
  copy.relations = [...copy.relations.filter((relation) => is_secret(relation) || !touches(relation)), ...state.relations];
  // An undated event keeps no date at all: the store holds UNKNOWN events without one.
  const events = state.events.map((event) => {
    const { dueAt, ...rest } = event;
    return dueAt ? { ...rest, dueAt } : rest;
  });
  copy.events = [...copy.events.filter((event) => event.entityId !== entity.id), ...events];
  return { ok: true, snapshot: copy, entity };
}

/** The question a deletion asks, by whether any stored relation touches the entity (secret ones too). */
export function delete_question(opened: Snapshot, entity: Entity): string {
  const linked = opened.relations.some((relation) => relation.sourceId === entity.id || relation.targetId === entity.id);
  return linked ? `删除“${entity.name}”并解除它的全部关联？其他记录保留。` : `删除“${entity.name}”？`;
}

/** The opened snapshot without the entity, every relation touching it and its events, and the ids to unlink. */
export function delete_entity(opened: Snapshot, entity_id: string): { snapshot: Snapshot; unlink_ids: string[] } {
  const copy = JSON.parse(JSON.stringify(opened)) as Snapshot;
  const touches = (relation: Relation) => relation.sourceId === entity_id || relation.targetId === entity_id;
  const linked = copy.relations.some(touches);
  copy.entities = copy.entities.filter((entity) => entity.id !== entity_id);
  copy.relations = copy.relations.filter((relation) => !touches(relation));
  copy.events = copy.events.filter((event) => event.entityId !== entity_id);
  return { snapshot: copy, unlink_ids: linked ? [entity_id] : [] };
}

/** The template of a category: its own, else the Website Account template for an Account and the SIM one for Phone / SIM. */
export function template_for(category: string): EntityTemplate | undefined {
  const own = ENTITY_TEMPLATES.find((template) => template.category === category);
  if (own) return own;
  if (category === "Account") return ENTITY_TEMPLATES.find((template) => template.category === "Website Account");
  if (category === "Phone / SIM") return ENTITY_TEMPLATES.find((template) => template.category === "SIM");
  return undefined;
}

/** The template's fields as empty rows in CNY. */
export function template_rows(template: EntityTemplate, make_id: (prefix: "field") => string): FieldRow[] {
  return template.fields.map((field) => ({
    id: make_id("field"),
    key: field.key,
    format: field.valueType,
    text: "",
    asset: "CNY",
    privacy: field.privacy,
    searchable: field.searchable,
  }));
}

/** The tags with tag `index` carrying `icon` (none for ""). */
export function with_tag_icon(tags: readonly string[], index: number, icon: string): string[] {
  return tags.map((tag, position) => (position === index ? format_tag(icon, tag_text(tag)) : tag));
}
