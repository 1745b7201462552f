// What the finance views read of a vault snapshot: the ledger lists plus the
// graph's entities (with their fields) and events. Every list may be missing
// and then reads as empty. The lists are treated as immutable values: the
// page's data layer replaces a list when it changes, never edits it in place.
import type { LedgerSnapshot, Privacy } from "../money";

export interface GraphField {
  readonly id?: string;
  readonly entityId?: string;
  readonly key: string;
  readonly valueType: string;
  readonly value: unknown;
  readonly privacy: Privacy | string;
  readonly searchable?: boolean;
}

export interface GraphEntity {
  readonly id: string;
  readonly name: string;
  readonly category: string;
  readonly status: string;
  readonly privacy: Privacy | string;
  readonly fields?: readonly GraphField[];
}

export interface GraphEvent {
  readonly id: string;
  readonly entityId: string;
  readonly type: string;
  readonly dueAt?: string | null;
  readonly recurrence?: string | null;
  readonly policy?: string | null;
  readonly status: string;
}

export interface AnalyticsSnapshot extends Omit<LedgerSnapshot, "entities"> {
  entities?: readonly GraphEntity[];
  events?: readonly GraphEvent[];
}
