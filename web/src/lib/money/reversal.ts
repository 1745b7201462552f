// Builds the reversal of a booked transaction: the same legs in the same
// order with every amount negated, so that the two cancel exactly. The ledger
// is append-only; a reversal is how a booking is corrected.
import { negate_money } from "./amount";
import { new_ledger_id, now_iso, today } from "./ids";
import type { Transaction } from "./records";
import { ordered_transaction } from "./transaction_build";

export function page_build_reversal(
  transaction: Transaction,
  date: string = today(),
  id: string = new_ledger_id("tx"),
  idempotency_key: string = new_ledger_id("reverse"),
): Transaction {
  if (transaction.reversalOf !== undefined) throw new Error("不能冲正冲正记录");
  return ordered_transaction({
    ...transaction,
    id,
    occurredAt: date,
    legs: transaction.legs.map((leg) => ({ ...leg, money: negate_money(leg.money) })),
    note: `冲正：${transaction.note || transaction.payee || ""}`,
    source: {},
    idempotencyKey: idempotency_key,
    reversalOf: transaction.id,
    createdAt: now_iso(),
  });
}
