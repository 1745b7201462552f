// Applies one proposed entity change to a copy of an entity: name, status,
// removed attributes, written attributes and appended notes. Used by the diff
// and by the preview's confirm.
import { is_secret, type Entity, type Field } from "../records/records.ts";
import { copy_json, new_id } from "../records/shared.ts";
import { is_object } from "../json_object.ts";
import type { AttributeValue, EntityChange } from "../records/proposal_schema.ts";

export function attribute_value_type(value: AttributeValue): string {
  if (Array.isArray(value)) return "json";
  if (is_object(value) && Object.hasOwn(value, "amount")) return "money";
  if (typeof value === "number") return "number";
  if (typeof value === "boolean") return "boolean";
  return "text";
}

function merged_notes(entity: Entity, notes: string): string {
  const stored = entity.fields.find((field) => field.key === "notes")?.value;
  if (typeof stored !== "string" || stored === "") return notes;
  return stored.includes(notes) ? stored : `${stored}\n${notes}`;
}

export function apply_entity_change(
  entity: Entity,
  change: EntityChange,
  updated_at: string = entity.updatedAt,
): Entity {
  const result = copy_json(entity);
  const removed = new Set(change.attributesToRemove ?? []);
  result.name = change.name.trim();
  result.status = change.status;
  result.updatedAt = updated_at;
  result.fields = result.fields.filter((field) => !removed.has(field.key));

  const writes: [string, AttributeValue][] = Object.entries(change.attributes);
  if (change.notes !== "") writes.push(["notes", merged_notes(result, change.notes)]);

  for (const [key, value] of writes) {
    const stored = result.fields.find((field) => field.key === key);
    const value_type = attribute_value_type(value);
    if (stored !== undefined && is_secret(stored)) throw new Error("AI 不可覆盖秘密字段");
    if (stored) {
      stored.value = copy_json(value);
      stored.valueType = value_type;
      continue;
    }
    const field: Field = {
      id: new_id("field"),
      entityId: result.id,
      key,
      valueType: value_type,
      value: copy_json(value),
      privacy: "PRIVATE",
      searchable: true,
    };
    result.fields.push(field);
  }
  return result;
}
