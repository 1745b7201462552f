// Reading the finance fields of graph entities. Money fields are read only
// when they are not SECRET, are of value type money and pass the Money form;
// anything else reads as no value, so a secret or damaged fee never reaches
// a total.
import { MoneySchema, type Money } from "../money";
import type { GraphEntity, GraphField } from "./types";
import { is_secret } from "../records/records.ts";

// A plain loop: the fee is looked up on every entity of the vault.
function field(entity: GraphEntity, key: string): GraphField | undefined {
  const fields = entity.fields ?? [];
  for (let index = 0; index < fields.length; index += 1) if (fields[index]!.key === key) return fields[index];
  return undefined;
}

/** A money field's value, or none. */
export function money_field(entity: GraphEntity, key: string): Money | undefined {
  const found = field(entity, key);
  if (!found || is_secret(found) || found.valueType !== "money") return undefined;
  const read = MoneySchema.safeParse(found.value);
  return read.success ? read.data : undefined;
}

/** A text field's value whatever its privacy, or none. */
export function text_field(entity: GraphEntity, key: string): string | undefined {
  const value = field(entity, key)?.value;
  return typeof value === "string" ? value : undefined;
}

/** The recurring cost of a resource. */
export function entity_fee(entity: GraphEntity): Money | undefined {
  return money_field(entity, "fee");
}

/** Whether a project is marked as a business ("commercial", read only when not SECRET). */
export function is_business_project(entity: GraphEntity): boolean {
  const found = field(entity, "commercial");
  if (!found || is_secret(found)) return false;
  return found.value === true;
}

/** Entities the finance views leave alone: SECRET ones and those no longer in use. */
export function is_out_of_service(entity: GraphEntity): boolean {
  return is_secret(entity) || entity.status === "INACTIVE" || entity.status === "ARCHIVED";
}
