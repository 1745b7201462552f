// What the finance views read of a vault snapshot: the ledger lists plus the
// graph's entities (with their fields) and events. Every list may be missing
// and then reads as empty. The lists are treated as immutable values: the
// page's data layer replaces a list when it changes, never edits it in place.
// Each view is a `Pick` of the vault's record types (lib/records).
import type { Entity, Field, Snapshot, VaultEvent } from "../records/records.ts";

export type GraphField = Readonly<Pick<Field, "key" | "valueType" | "value" | "privacy"> & Partial<Pick<Field, "id" | "entityId" | "searchable">>>;

export type GraphEntity = Readonly<Pick<Entity, "id" | "name" | "category" | "status" | "privacy">> & {
  readonly fields?: readonly GraphField[];
};

export type GraphEvent = Readonly<Pick<VaultEvent, "id" | "entityId" | "type" | "dueAt" | "recurrence" | "policy" | "status">>;

export type AnalyticsSnapshot = Pick<Snapshot, "ledgerAccounts" | "transactions" | "allocationRules" | "financeRecords"> & {
  entities?: readonly GraphEntity[];
  events?: readonly GraphEvent[];
};
