// Exports transactions as CSV for a spreadsheet: one row per leg, UTF-8 with
// a byte order mark so spreadsheets detect the encoding, CR LF between rows
// and no break after the last. Every cell is quoted, and a cell that a
// spreadsheet would run as a formula (leading "=", "+", "@", "-", tab or
// carriage return) gets an apostrophe in front so it stays plain text.
import { normalize_amount } from "./amount";
import type { LedgerSnapshot, Transaction } from "./records";

const HEADER = ["日期", "流水ID", "类型", "账户", "金额", "币种", "项目", "资源", "订单", "备注"];
const FORMULA_START = /^[=+@\-\t\r]/;

function csv_cell(value: string | undefined): string {
  const text = value ?? "";
  const guarded = FORMULA_START.test(text) ? `'${text}` : text;
  return `"${guarded.replaceAll('"', '""')}"`;
}

export function ledger_csv(
  snapshot: LedgerSnapshot,
  transactions: readonly Transaction[] = snapshot.transactions ?? [],
): string {
  const account_names = new Map<string, string>();
  for (const account of snapshot.ledgerAccounts ?? []) {
    if (!account_names.has(account.id)) account_names.set(account.id, account.name);
  }
  const rows = [HEADER];
  for (const transaction of transactions) {
    for (const leg of transaction.legs) {
      rows.push([
        transaction.occurredAt,
        transaction.id,
        transaction.kind,
        account_names.get(leg.accountId) ?? "",
        normalize_amount(leg.money.amount, leg.money.asset).amount,
        leg.money.asset,
        leg.projectId ?? "",
        leg.resourceId ?? "",
        transaction.refs?.orderId ?? "",
        transaction.note ?? "",
      ]);
    }
  }
  return "\uFEFF" + rows.map((row) => row.map(csv_cell).join(",")).join("\r\n");
}
