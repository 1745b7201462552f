// Telling a JSON object from the other JSON values. A leaf: it imports none of
// the page's modules, so every layer (transport, data, proposal, features)
// may use it without an import running back up.

/** Whether a value is a JSON object (not null, not a list). */
export function is_object(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
