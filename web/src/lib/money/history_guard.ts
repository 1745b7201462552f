// Keeps the ledger append-only between a stored snapshot and its changed
// copy: booked transactions stay byte for byte, accounts that carry them keep
// kind and asset, and allocation rules change only by an end date that is not
// in the past (a new version is added instead of rewriting history).
import { today } from "./ids";
import type { LedgerSnapshot } from "./records";

const TRANSACTION_CHANGED = "已入账流水不能修改或删除，请冲正";
const ACCOUNT_CHANGED = "已有流水的账户不能改变类型或币种";
const ALLOCATION_CHANGED = "历史分摊不能改写，请新增生效版本";

function without_end(rule: object): string {
  return JSON.stringify({ ...rule, effectiveTo: undefined });
}

/** The records by id; where an id repeats, the first record keeps it (as a search from the start would find). */
function first_by_id<T extends { id: string }>(records: readonly T[]): Map<string, T> {
  const by_id = new Map<string, T>();
  for (const record of records) {
    if (!by_id.has(record.id)) by_id.set(record.id, record);
  }
  return by_id;
}

export function check_ledger_history(snapshot: LedgerSnapshot, previous: LedgerSnapshot): void {
  const transactions = first_by_id(snapshot.transactions ?? []);
  const accounts = first_by_id(snapshot.ledgerAccounts ?? []);
  const rules = first_by_id(snapshot.allocationRules ?? []);

  const booked_accounts = new Set<string>();
  for (const booked of previous.transactions ?? []) {
    const current = transactions.get(booked.id);
    if (!current || JSON.stringify(current) !== JSON.stringify(booked)) throw new Error(TRANSACTION_CHANGED);
    for (const leg of booked.legs ?? []) booked_accounts.add(leg.accountId);
  }

  for (const before of previous.ledgerAccounts ?? []) {
    if (!booked_accounts.has(before.id)) continue;
    const current = accounts.get(before.id);
    if (!current || current.kind !== before.kind || current.asset !== before.asset) throw new Error(ACCOUNT_CHANGED);
  }

  const day = today();
  for (const before of previous.allocationRules ?? []) {
    const current = rules.get(before.id);
    if (!current || without_end(current) !== without_end(before)) throw new Error(ALLOCATION_CHANGED);
    if (current.effectiveTo === before.effectiveTo) continue;
    if (current.effectiveTo === undefined || current.effectiveTo < day) throw new Error(ALLOCATION_CHANGED);
  }
}
