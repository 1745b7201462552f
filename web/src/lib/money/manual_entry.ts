// Turns a filled-in ledger entry (a form or a parsed sentence) into one
// balanced transaction: the paying or receiving account against its category
// or second account, optionally a fee and, for income, a tax reserve moved to
// its own account.
import { from_minor_units, share_of_amount, to_minor_units, type Money } from "./amount";
import { new_ledger_id, now_iso } from "./ids";
import type { Leg, Privacy, Refs, Transaction, TransactionKind } from "./records";
import { ordered_transaction } from "./transaction_build";

export interface LedgerEntry {
  kind: TransactionKind;
  amount: Money;
  /** The paying or receiving account. */
  accountId: string;
  /** The category account, or the second account of a transfer. */
  counterId: string;
  date: string;
  note?: string;
  payee?: string;
  projectId?: string;
  resourceId?: string;
  orderId?: string;
  fee?: Money;
  feeAccountId?: string;
  taxRate?: number;
  reserveAccountId?: string;
  privacy?: Privacy;
}

const INCOMING_KINDS: readonly TransactionKind[] = ["INCOME", "OPENING"];

/** An empty text counts as none. */
function present(value: string | undefined): string | undefined {
  return value === undefined || value === "" ? undefined : value;
}

export function build_entry_transaction(entry: LedgerEntry): Transaction {
  const amount = to_minor_units(entry.amount);
  if (amount <= 0n) throw new Error("金额必须大于零");
  if (entry.accountId === entry.counterId) throw new Error("两个账户不能相同");

  const asset = entry.amount.asset;
  const project_id = present(entry.projectId);
  const resource_id = present(entry.resourceId);
  const order_id = present(entry.orderId);
  const money = (units: bigint): Money => from_minor_units(units, asset);
  const booked_for = { projectId: project_id, resourceId: resource_id };

  const incoming = INCOMING_KINDS.includes(entry.kind);
  const signed = incoming ? amount : -amount;
  const legs: Leg[] = [
    { accountId: entry.accountId, money: money(signed) },
    { accountId: entry.counterId, money: money(-signed), ...booked_for },
  ];

  const fee = entry.fee === undefined ? 0n : to_minor_units(entry.fee);
  if (fee > 0n) {
    const fee_account = present(entry.feeAccountId);
    if (fee_account === undefined || entry.fee?.asset !== asset) throw new Error("请选择同币种手续费账户");
    legs.push(
      { accountId: entry.accountId, money: money(-fee) },
      { accountId: fee_account, money: money(fee), ...booked_for },
    );
  }

  if (incoming && entry.taxRate !== undefined && entry.taxRate !== 0) {
    const reserve_account = present(entry.reserveAccountId);
    if (reserve_account === undefined || reserve_account === entry.accountId) throw new Error("请选择独立预留账户");
    const reserve = to_minor_units(share_of_amount(entry.amount, entry.taxRate));
    legs.push(
      { accountId: entry.accountId, money: money(-reserve) },
      { accountId: reserve_account, money: money(reserve) },
    );
  }

  const refs: Refs | undefined =
    order_id !== undefined || resource_id !== undefined ? { orderId: order_id, subscriptionId: resource_id } : undefined;

  return ordered_transaction({
    id: new_ledger_id("tx"),
    occurredAt: entry.date,
    kind: entry.kind,
    legs,
    payee: entry.payee,
    note: entry.note,
    refs,
    source: {},
    idempotencyKey: new_ledger_id("entry"),
    createdAt: now_iso(),
    privacy: entry.privacy ?? "PRIVATE",
  });
}
