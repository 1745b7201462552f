// The JSON Schema of a proposal as the model is asked for it: the page's own
// proposal form exported by the schema library, then stripped of what the
// model must not write (finance actions, evidence, precision, expected
// versions, the number review flag), of every length limit, and, unless the
// text asks to remove something, of the removal lists.
import { z } from "../zod";
import { PageProposalSchema } from "../records/proposal_schema";

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

const DROPPED_KEYS = new Set(["$schema", "minLength", "maxLength", "minItems", "maxItems", "propertyNames"]);
const MODEL_OMITS = ["financeActions", "numbersReviewed", "evidence", "precision", "expectedUpdatedAt"];
const REMOVAL_KEYS = ["entitiesToDelete", "relationsToDelete", "eventsToDelete", "attributesToRemove"];
const TOP_LEVEL_REMOVALS = ["entitiesToDelete", "relationsToDelete", "eventsToDelete"];

function is_object(value: Json): value is { [key: string]: Json } {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function strip(value: Json, omitted: ReadonlySet<string>): Json {
  if (Array.isArray(value)) return value.map((item) => strip(item, omitted));
  if (!is_object(value)) return value;
  const result: { [key: string]: Json } = {};
  for (const [key, item] of Object.entries(value)) {
    if (DROPPED_KEYS.has(key)) continue;
    result[key] = strip(item as Json, omitted);
  }
  const properties = result.properties;
  if (properties !== undefined && is_object(properties)) {
    result.properties = Object.fromEntries(Object.entries(properties).filter(([name]) => !omitted.has(name)));
    if (Array.isArray(result.required)) {
      result.required = result.required.filter((name) => typeof name !== "string" || !omitted.has(name));
    }
  }
  return result;
}

/** The full JSON Schema of the page's proposal form, as the schema library writes it. */
export function proposal_json_schema(): Json {
  return z.toJSONSchema(PageProposalSchema, { io: "input" }) as Json;
}

export function model_schema(remove_intent: boolean): Json {
  const omitted = new Set(remove_intent ? MODEL_OMITS : [...MODEL_OMITS, ...REMOVAL_KEYS]);
  const schema = strip(proposal_json_schema(), omitted);
  if (remove_intent && is_object(schema)) {
    const required = Array.isArray(schema.required) ? schema.required : [];
    for (const key of TOP_LEVEL_REMOVALS) if (!required.includes(key)) required.push(key);
    schema.required = required;
  }
  return schema;
}
