// The one rule by which any failure becomes the text shown to the user:
// an error object gives its message; anything else a promise rejected with
// (a window command rejects with its plain error text) is converted to text.
// The text is shown unchanged.

export function error_text(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return String(failure);
}
