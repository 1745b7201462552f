// Dry-runs (and, in the browser preview, books) the finance actions of a
// proposal: adds accounts, adds transactions once per idempotency key and
// reverses booked transactions, on a copy of the snapshot, then checks the
// whole ledger (only what was added, on a vault the back end stored). The
// input snapshot is never changed: the copy has lists of its own, sharing the
// records it did not add.
import { check_ledger, check_ledger_additions } from "./check_ledger";
import { read_form } from "./form";
import { AccountSchema, type FinanceAction, type LedgerSnapshot, type Transaction } from "./records";
import { page_build_reversal } from "./reversal";
import { stored_ledger_of } from "./stored_ledger";

export interface ActionCapture {
  readonly id: string;
}

/**
 * A deep copy of JSON data. Snapshots are plain JSON (they come from and go
 * to the back end as JSON), and a JSON round trip also copies reactive
 * proxies that `structuredClone` refuses.
 */
export function copy_json<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

/** The snapshot with every ledger list present. */
export type WithLedgerLists<S extends LedgerSnapshot> = S &
  Required<Pick<LedgerSnapshot, "ledgerAccounts" | "transactions" | "allocationRules" | "financeRecords">>;

export function page_apply_finance_actions<S extends LedgerSnapshot>(
  snapshot: S,
  actions: readonly FinanceAction[],
  capture?: ActionCapture | null,
): WithLedgerLists<S> {
  // The lists are new, their records shared: a copy of a full vault's
  // records would cost more than the whole check.
  const result = {
    ...snapshot,
    ledgerAccounts: [...(snapshot.ledgerAccounts ?? [])],
    transactions: [...(snapshot.transactions ?? [])],
    allocationRules: [...(snapshot.allocationRules ?? [])],
    financeRecords: [...(snapshot.financeRecords ?? [])],
  };
  const accounts = result.ledgerAccounts;
  const transactions: Transaction[] = result.transactions;

  for (const action of actions) {
    switch (action.type) {
      case "account.add":
        accounts.push(read_form(AccountSchema, action.account));
        break;
      case "ledger.add": {
        const transaction = copy_json(action.transaction);
        if (transactions.some((booked) => booked.idempotencyKey === transaction.idempotencyKey)) {
          throw new Error("这笔流水已存在");
        }
        // Only the capture id is replaced; every other key stays as proposed,
        // so the ledger check still sees (and refuses) anything malformed.
        if (capture) transaction.source = { ...transaction.source, captureId: capture.id };
        transactions.push(transaction);
        break;
      }
      case "ledger.reverse": {
        const target = transactions.find((booked) => booked.id === action.transactionId);
        if (!target) throw new Error("找不到原流水");
        transactions.push(page_build_reversal(target, action.occurredAt, action.id, action.idempotencyKey));
        break;
      }
    }
  }

  const stored = stored_ledger_of(snapshot);
  if (stored) {
    const kept = (list: readonly unknown[] | undefined) => list?.length ?? 0;
    check_ledger_additions(stored, {
      accounts: accounts.slice(kept(snapshot.ledgerAccounts)),
      transactions: transactions.slice(kept(snapshot.transactions)),
    });
  } else {
    check_ledger(result);
  }
  return result as WithLedgerLists<S>;
}
