// What the bookkeeping rules read of a vault snapshot. Lists may be missing
// (read as empty); missing privacy reads as PRIVATE, as the record forms fill it.
import type { AccountInput, Transaction } from "../money";

export interface BookField {
  readonly key: string;
  readonly value?: unknown;
  readonly privacy?: string;
}

export interface BookEntity {
  readonly id: string;
  readonly name: string;
  readonly category: string;
  readonly status?: string;
  readonly privacy?: string;
  readonly fields?: readonly BookField[];
  readonly updatedAt?: string;
}

export interface BookSnapshot {
  readonly entities?: readonly BookEntity[];
  readonly ledgerAccounts?: readonly AccountInput[];
  readonly transactions?: readonly Transaction[];
}

export function is_secret(record: { readonly privacy?: string }): boolean {
  return record.privacy === "SECRET";
}

/** The values of the entity's non-SECRET text fields keyed `key`, in field order. */
export function visible_texts(entity: BookEntity, key: string): string[] {
  return (entity.fields ?? []).flatMap((field) =>
    field.key === key && !is_secret(field) && typeof field.value === "string" ? [field.value] : [],
  );
}
