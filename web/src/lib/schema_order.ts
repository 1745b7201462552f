// A value rewritten with the keys of every object in the order its zod schema
// declares them, at every depth, leaving out keys that hold `undefined` and
// keys the schema does not name. Records the page builds then read and write
// exactly like the ones the back end returns, and a field added to a schema
// is carried without a second list to keep in step.
import type { z } from "./zod";

type AnySchema = z.core.$ZodType;

/** The schema under optional, nullable, default, read-only and pipe wrappers. */
function unwrapped(schema: AnySchema): AnySchema {
  let current = schema;
  for (;;) {
    const def = current._zod.def as { type: string; innerType?: AnySchema; in?: AnySchema };
    if (def.innerType) current = def.innerType;
    else if (def.type === "pipe" && def.in) current = def.in;
    else return current;
  }
}

export function in_schema_order<T>(schema: AnySchema, value: T): T {
  const def = unwrapped(schema)._zod.def as { type: string; shape?: Record<string, AnySchema>; element?: AnySchema };
  if (def.type === "array" && def.element && Array.isArray(value)) {
    const element = def.element;
    return value.map((item: unknown) => in_schema_order(element, item)) as T;
  }
  if (def.type !== "object" || !def.shape || typeof value !== "object" || value === null || Array.isArray(value)) return value;
  const source = value as Record<string, unknown>;
  const ordered: Record<string, unknown> = {};
  for (const [key, field] of Object.entries(def.shape)) {
    if (Object.hasOwn(source, key) && source[key] !== undefined) ordered[key] = in_schema_order(field, source[key]);
  }
  return ordered as T;
}
