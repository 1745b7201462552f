// The page's money arithmetic and ledger rules, in one import.
export * from "./assets";
export * from "./amount";
export { FormError, read_form } from "./form";
export * from "./records";
export { new_ledger_id, now_iso, today, type LedgerIdPrefix } from "./ids";
export { page_check_transaction_shape } from "./transaction_shape";
export { check_trade_history, order_trades_by_time } from "./trade_history";
export { check_ledger_history } from "./history_guard";
export {
  check_ledger,
  check_ledger_additions,
  index_stored_ledger,
  type LedgerAdditions,
  type StoredLedger,
} from "./check_ledger";
export { note_stored_ledger, stored_ledger_of } from "./stored_ledger";
export { balances_by_account, ledger_preferences, type PreferencesRecord } from "./balances";
export { page_build_reversal } from "./reversal";
export { build_entry_transaction, type LedgerEntry } from "./manual_entry";
export { build_reconciliation, type Reconciliation, type ReconciliationRecord } from "./reconcile";
export { copy_json, page_apply_finance_actions, type ActionCapture, type WithLedgerLists } from "./apply_finance_actions";
export { ledger_csv } from "./ledger_csv";
export { account_labels, type NamedAccount } from "./account_labels";
