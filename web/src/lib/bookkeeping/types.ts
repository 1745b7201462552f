// What the bookkeeping rules read of a vault snapshot. Lists may be missing
// (read as empty); missing privacy reads as PRIVATE, as the record forms fill it.
// Each view is a `Pick` of the vault's record types (lib/records).
import { is_secret, type Entity, type Field, type Snapshot } from "../records/records.ts";

export type BookField = Readonly<Pick<Field, "key"> & Partial<Pick<Field, "value" | "privacy">>>;

export type BookEntity = Readonly<Pick<Entity, "id" | "name" | "category"> & Partial<Pick<Entity, "status" | "privacy" | "updatedAt">>> & {
  readonly fields?: readonly BookField[];
};

export type BookSnapshot = Readonly<Pick<Snapshot, "ledgerAccounts" | "transactions">> & {
  readonly entities?: readonly BookEntity[];
};

/** The values of the entity's non-SECRET text fields keyed `key`, in field order. */
export function visible_texts(entity: BookEntity, key: string): string[] {
  return (entity.fields ?? []).flatMap((field) =>
    field.key === key && !is_secret(field) && typeof field.value === "string" ? [field.value] : [],
  );
}
