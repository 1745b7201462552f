// Read-only views of a ledger: the balances of each account up to a date and
// the ledger's settings record.
import { from_minor_units, to_minor_units, type Money } from "./amount";
import type { FinanceRecord, LedgerSnapshot } from "./records";

export type PreferencesRecord = Extract<FinanceRecord, { type: "preferences" }>;

/**
 * Each account's balances over the transactions dated up to and including
 * `up_to`: one canonical Money per asset, in the order each asset first
 * occurs on that account.
 */
export function balances_by_account(snapshot: LedgerSnapshot, up_to = "9999-99-99"): Map<string, Money[]> {
  const units = new Map<string, Map<string, bigint>>();
  for (const transaction of snapshot.transactions ?? []) {
    if (transaction.occurredAt > up_to) continue;
    for (const leg of transaction.legs) {
      const per_asset = units.get(leg.accountId) ?? new Map<string, bigint>();
      units.set(leg.accountId, per_asset);
      per_asset.set(leg.money.asset, (per_asset.get(leg.money.asset) ?? 0n) + to_minor_units(leg.money));
    }
  }
  const balances = new Map<string, Money[]>();
  for (const [account_id, per_asset] of units) {
    balances.set(account_id, [...per_asset].map(([asset, total]) => from_minor_units(total, asset)));
  }
  return balances;
}

/** The first finance record of type "preferences", if any. */
export function ledger_preferences(snapshot: LedgerSnapshot): PreferencesRecord | undefined {
  return (snapshot.financeRecords ?? []).find(
    (record): record is PreferencesRecord => record.type === "preferences",
  );
}
