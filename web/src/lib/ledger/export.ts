// The ledger page's CSV: the shared CSV writer run on a copy of the snapshot
// without SECRET accounts, so their names leave no cell (the amounts stay).
import { ledger_csv, type LedgerSnapshot, type Transaction } from "../money/index.ts";
import { is_secret } from "../records/records.ts";

export function secret_free_csv(snapshot: LedgerSnapshot, transactions: readonly Transaction[]): string {
  const accounts = (snapshot.ledgerAccounts ?? []).filter((account) => !is_secret(account));
  return ledger_csv({ ...snapshot, ledgerAccounts: accounts }, transactions);
}

export function csv_file_name(month: string): string {
  return `Varnello-${month}.csv`;
}
