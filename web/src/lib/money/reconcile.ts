// Reconciles an account with a balance the user read elsewhere (a bank
// statement): records the reconciliation and, when the books differ, books
// the difference against the first open adjustment (EQUITY) account.
import { from_minor_units, to_minor_units, type Money } from "./amount";
import { balances_by_account } from "./balances";
import { new_ledger_id, now_iso } from "./ids";
import type { FinanceRecord, LedgerSnapshot, Transaction } from "./records";
import { ordered_transaction } from "./transaction_build";

export type ReconciliationRecord = Extract<FinanceRecord, { type: "reconciliation" }>;

export interface Reconciliation {
  transaction: Transaction | undefined;
  record: ReconciliationRecord;
}

export function build_reconciliation(
  snapshot: LedgerSnapshot,
  account_id: string,
  balance: Money,
  date: string,
  reason: string,
): Reconciliation {
  const stated = to_minor_units(balance);
  const booked_money = balances_by_account(snapshot, date)
    .get(account_id)
    ?.find((money) => money.asset === balance.asset);
  const difference = stated - (booked_money ? to_minor_units(booked_money) : 0n);

  const adjustment = (snapshot.ledgerAccounts ?? []).find((account) => account.kind === "EQUITY" && !account.archived);
  if (!adjustment) throw new Error("请先创建调整账户");

  let transaction: Transaction | undefined;
  if (difference !== 0n) {
    if (reason.trim() === "") throw new Error("请填写差额原因");
    transaction = ordered_transaction({
      id: new_ledger_id("tx"),
      occurredAt: date,
      kind: "ADJUST",
      legs: [
        { accountId: account_id, money: from_minor_units(difference, balance.asset) },
        { accountId: adjustment.id, money: from_minor_units(-difference, balance.asset) },
      ],
      note: reason,
      source: {},
      idempotencyKey: new_ledger_id("adjust"),
      createdAt: now_iso(),
      privacy: "PRIVATE",
    });
  }

  const created_at = now_iso();
  const record: ReconciliationRecord = {
    id: new_ledger_id("reconcile"),
    type: "reconciliation",
    accountId: account_id,
    date,
    balance: from_minor_units(stated, balance.asset),
    createdAt: created_at,
  };
  return { transaction, record };
}
