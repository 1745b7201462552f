// The ledgers the vault stored. The back end checks every vault before it
// stores it and answers only stored vaults, so the data layer notes each
// vault a command answered, and a dry run on one checks only what it adds
// (`check_ledger_additions`) instead of reading every stored transaction
// through its form again. A noted snapshot counts as stored only while its
// ledger lists are the ones it was answered with, at their lengths; stored
// snapshots are never changed in place (every change works on a copy).
import { index_stored_ledger, type StoredLedger } from "./check_ledger";
import type { LedgerSnapshot } from "./records";

type Lists = readonly (readonly unknown[] | undefined)[];

interface Noted {
  readonly lists: Lists;
  readonly lengths: readonly (number | undefined)[];
  index?: StoredLedger;
}

const noted = new WeakMap<object, Noted>();

function lists_of(snapshot: LedgerSnapshot): Lists {
  return [snapshot.entities, snapshot.ledgerAccounts, snapshot.transactions, snapshot.allocationRules, snapshot.financeRecords];
}

/** Notes a vault the back end answered as stored; answers it unchanged. */
export function note_stored_ledger<S>(snapshot: S): S {
  if (typeof snapshot === "object" && snapshot !== null) {
    const lists = lists_of(snapshot as LedgerSnapshot);
    noted.set(snapshot, { lists, lengths: lists.map((list) => list?.length) });
  }
  return snapshot;
}

/** The stored ledger's tables when `snapshot` is a noted stored vault, unchanged since; else null. */
export function stored_ledger_of(snapshot: LedgerSnapshot): StoredLedger | null {
  const entry = noted.get(snapshot);
  if (!entry) return null;
  const lists = lists_of(snapshot);
  const unchanged = lists.every((list, index) => list === entry.lists[index] && list?.length === entry.lengths[index]);
  if (!unchanged) return null;
  entry.index ??= index_stored_ledger(snapshot);
  return entry.index;
}
