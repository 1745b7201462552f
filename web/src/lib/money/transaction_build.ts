// Writes a fresh copy of a transaction (nothing shared with its input) with
// its keys in the record's declaration order and without keys that hold
// nothing, so records built in the page read and write exactly like the ones
// the back end returns.
import type { Leg, Transaction } from "./records";

export function ordered_transaction(fields: Transaction): Transaction {
  const ordered: Transaction = {
    id: fields.id,
    occurredAt: fields.occurredAt,
    precision: fields.precision,
    kind: fields.kind,
    legs: fields.legs.map(ordered_leg),
    payee: fields.payee,
    note: fields.note,
    refs: fields.refs && drop_absent({ orderId: fields.refs.orderId, subscriptionId: fields.refs.subscriptionId }),
    source: drop_absent({ captureId: fields.source.captureId, import: fields.source.import }),
    idempotencyKey: fields.idempotencyKey,
    reversalOf: fields.reversalOf,
    createdAt: fields.createdAt,
    privacy: fields.privacy,
  };
  return drop_absent(ordered);
}

export function ordered_leg(fields: Leg): Leg {
  return drop_absent({
    accountId: fields.accountId,
    money: { amount: fields.money.amount, asset: fields.money.asset },
    projectId: fields.projectId,
    resourceId: fields.resourceId,
  });
}

function drop_absent<T extends object>(value: T): T {
  return Object.fromEntries(Object.entries(value).filter(([, entry]) => entry !== undefined)) as T;
}
