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

function first_by_id<T extends { id: string }>(records: readonly T[]): Map<string, T> {
  const index = new Map<string, T>();
  for (const record of records) if (!index.has(record.id)) index.set(record.id, record);
  return index;
}

export function check_ledger_history(snapshot: LedgerSnapshot, previous: LedgerSnapshot): void {
  const transactions = snapshot.transactions ?? [];
  const accounts = snapshot.ledgerAccounts ?? [];
  const rules = snapshot.allocationRules ?? [];

  // Each list is indexed once (first record of an id), so the guard stays
  // linear in the size of the ledger.
  const transactions_by_id = first_by_id(transactions);
  const accounts_by_id = first_by_id(accounts);
  const rules_by_id = first_by_id(rules);

  const booked_accounts = new Set<string>();
  for (const booked of previous.transactions ?? []) {
    const current = transactions_by_id.get(booked.id);
    if (!current || JSON.stringify(current) !== JSON.stringify(booked)) throw new Error(TRANSACTION_CHANGED);
    for (const leg of booked.legs ?? []) booked_accounts.add(leg.accountId);
  }

  for (const before of previous.ledgerAccounts ?? []) {
    if (!booked_accounts.has(before.id)) continue;
    const current = accounts_by_id.get(before.id);
    if (!current || current.kind !== before.kind || current.asset !== before.asset) throw new Error(ACCOUNT_CHANGED);
  }

  const day = today();
  for (const before of previous.allocationRules ?? []) {
    const current = rules_by_id.get(before.id);
    if (!current || without_end(current) !== without_end(before)) throw new Error(ALLOCATION_CHANGED);
    if (current.effectiveTo === before.effectiveTo) continue;
    if (current.effectiveTo === undefined || current.effectiveTo < day) throw new Error(ALLOCATION_CHANGED);
  }
}
