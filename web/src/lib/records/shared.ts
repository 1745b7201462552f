// Small helpers shared by the data layer and the proposal engine: the clock,
// new record ids, the empty vault and deep copies of JSON data.
import type { Snapshot } from "./records.ts";

export type IdPrefix =
  | "capture"
  | "proposal"
  | "entity"
  | "relation"
  | "event"
  | "field"
  | "tx"
  | "undo"
  | "reverse";

const DAY_MS = 86_400_000;

/** The current time as the browser's ISO text (UTC, milliseconds, "Z"). */
export function now_iso(): string {
  return new Date().toISOString();
}

/** The prefix, "-" and a random UUID: "capture-0f…". */
export function new_id(prefix: IdPrefix): string {
  return `${prefix}-${crypto.randomUUID()}`;
}

/** Now plus `days` whole days (negative for the past), as ISO text. */
export function days_from_now(days: number): string {
  return new Date(Date.now() + days * DAY_MS).toISOString();
}

export function empty_snapshot(): Snapshot {
  return { revision: 0, entities: [], relations: [], events: [] };
}

/**
 * A deep copy of JSON data. Snapshots are plain JSON; a JSON round trip also
 * copies reactive proxies, and it keeps an own key named "__proto__" as an
 * ordinary key.
 */
export function copy_json<T>(value: T): T {
  if (value === undefined) return value;
  return JSON.parse(JSON.stringify(value)) as T;
}

/**
 * A Map from each record's key to the first record with that key: the one
 * index every lookup by id goes through, so ids such as "__proto__" or
 * "constructor" are ordinary keys.
 */
export function index_by<T>(records: readonly T[], key_of: (record: T) => string): Map<string, T> {
  const index = new Map<string, T>();
  for (const record of records) {
    const key = key_of(record);
    if (!index.has(key)) index.set(key, record);
  }
  return index;
}
