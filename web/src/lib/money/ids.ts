// New ledger ids and the clock as the ledger records write them: an id is a
// prefix, a hyphen and a random UUID; `createdAt` is UTC with milliseconds;
// `today` is the local calendar day, the day the user sees.

export type LedgerIdPrefix = "tx" | "entry" | "reverse" | "adjust" | "reconcile" | "account" | "trade";

export function new_ledger_id(prefix: LedgerIdPrefix): string {
  return `${prefix}-${crypto.randomUUID()}`;
}

export function now_iso(): string {
  return new Date().toISOString();
}

export function today(): string {
  const now = new Date();
  const month = String(now.getMonth() + 1).padStart(2, "0");
  const day = String(now.getDate()).padStart(2, "0");
  return `${String(now.getFullYear()).padStart(4, "0")}-${month}-${day}`;
}
