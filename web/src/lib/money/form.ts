// Reading a value through a zod form. A failing value becomes one Error whose
// message lists the failing issues' own messages (each once), so the page can
// show it unchanged like every other refusal; the issues stay on the error.
import type { z } from "../zod";

export class FormError extends Error {
  readonly issues: readonly z.core.$ZodIssue[];

  constructor(issues: readonly z.core.$ZodIssue[]) {
    super([...new Set(issues.map((issue) => issue.message))].join("；"));
    this.name = "FormError";
    this.issues = issues;
  }
}

/** The value as read by `schema`, or a thrown `FormError`. */
export function read_form<S extends z.ZodType>(schema: S, value: unknown): z.output<S> {
  const result = schema.safeParse(value);
  if (!result.success) throw new FormError(result.error.issues);
  return result.data;
}
