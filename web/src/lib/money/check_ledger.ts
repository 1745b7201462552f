// The page's check of a whole ledger before it is handed to the back end (and
// the only ledger check in the browser preview). Rules run in a fixed order
// and the first failing one answers, so one broken ledger always yields the
// same message: accounts, transactions, allocation rules, finance records,
// the single settings record, the trade history and, given the stored
// snapshot, the append-only history guard.
import { MoneySchema, ratio_millionths, to_minor_units } from "./amount";
import { is_known_asset } from "./assets";
import { read_form } from "./form";
import { check_ledger_history } from "./history_guard";
import {
  AccountSchema,
  AllocationRuleSchema,
  FinanceRecordSchema,
  TransactionSchema,
  type Account,
  type AllocationRule,
  type FinanceRecord,
  type LedgerSnapshot,
  type Transaction,
} from "./records";
import { check_trade_history } from "./trade_history";
import { page_check_transaction_shape } from "./transaction_shape";

const REFERENCE_MISSING = "账本引用的资产、项目或订单不存在";
const OPEN_END = "9999";

/** Working tables of one check, built afresh for every call. */
class LedgerCheck {
  private readonly ledger_ids = new Set<string>();
  private readonly entity_ids = new Set<string>();
  private readonly entity_keys = new Set<string>();
  readonly accounts_by_id = new Map<string, Account>();

  constructor(snapshot: LedgerSnapshot, readonly accounts: readonly Account[]) {
    for (const entity of snapshot.entities ?? []) {
      this.entity_ids.add(entity.id);
      this.entity_keys.add(JSON.stringify([entity.category, entity.id]));
    }
    for (const account of accounts) {
      if (!this.accounts_by_id.has(account.id)) this.accounts_by_id.set(account.id, account);
    }
  }

  record_id(id: string): void {
    if (this.ledger_ids.has(id)) throw new Error("重复账本记录 ID");
    this.ledger_ids.add(id);
  }

  /** An absent reference passes; a present one must name an entity (of `category`). */
  reference(id: string | undefined, category?: string): void {
    if (id === undefined) return;
    const found = category === undefined ? this.entity_ids.has(id) : this.entity_keys.has(JSON.stringify([category, id]));
    if (!found) throw new Error(REFERENCE_MISSING);
  }

  account(id: string): Account | undefined {
    return this.accounts_by_id.get(id);
  }
}

/**
 * Walks the parent chain up to an account without a parent. `rooted` holds
 * the accounts whose chain is already known to end: a walk that reaches one
 * stops there, since the rest of that chain cannot meet an id seen before it
 * (that would be a loop in a chain known to end). So every account is walked
 * past at most once over the whole ledger, and a deep hierarchy costs linear
 * time instead of quadratic; the answers are those of a full walk.
 */
function check_parent_chain(check: LedgerCheck, account: Account, rooted: Set<string>): void {
  const visited = new Set([account.id]);
  let current = account;
  while (current.parentId !== undefined && !rooted.has(current.id)) {
    if (visited.has(current.parentId)) throw new Error("账户层级不能循环");
    visited.add(current.parentId);
    const parent = check.account(current.parentId);
    if (!parent) throw new Error("上级账户不存在");
    current = parent;
  }
  for (const id of visited) rooted.add(id);
}

function check_accounts(check: LedgerCheck): void {
  const rooted = new Set<string>();
  for (const account of check.accounts) {
    check.record_id(account.id);
    check.reference(account.entityRef);
    // An account's asset is refused exactly as a Money in that asset would be.
    if (account.asset !== undefined) read_form(MoneySchema, { amount: "0", asset: account.asset });
    if (account.parentId !== undefined && !check.account(account.parentId)) throw new Error("上级账户不存在");
    check_parent_chain(check, account, rooted);
  }
}

function check_reversal(
  reversal: Transaction,
  target: Transaction | undefined,
  reversed: Set<string>,
): void {
  const refused =
    !target ||
    target.reversalOf !== undefined ||
    reversed.has(target.id) ||
    target.occurredAt > reversal.occurredAt ||
    target.legs.length !== reversal.legs.length ||
    target.kind !== reversal.kind ||
    JSON.stringify(target.refs) !== JSON.stringify(reversal.refs);
  if (refused) throw new Error("冲正对象无效或已经冲正");
  reversal.legs.forEach((leg, index) => {
    const original = target.legs[index];
    const cancels =
      original !== undefined &&
      leg.accountId === original.accountId &&
      leg.projectId === original.projectId &&
      leg.resourceId === original.resourceId &&
      leg.money.asset === original.money.asset &&
      to_minor_units(leg.money) === -to_minor_units(original.money);
    if (!cancels) throw new Error("冲正必须完整抵消原流水");
  });
  reversed.add(target.id);
}

function check_transactions(check: LedgerCheck, raw: readonly unknown[]): Transaction[] {
  // A reversal may name a transaction later in the list, which has not been
  // read through the form yet; one that does not read counts as invalid.
  const raw_by_id = new Map<string, unknown>();
  for (const value of raw) {
    const id = (value as { id?: unknown } | null)?.id;
    if (typeof id === "string" && !raw_by_id.has(id)) raw_by_id.set(id, value);
  }
  const find_target = (id: string): Transaction | undefined => {
    const parsed = TransactionSchema.safeParse(raw_by_id.get(id));
    return parsed.success ? parsed.data : undefined;
  };

  const keys = new Set<string>();
  const reversed = new Set<string>();
  const transactions: Transaction[] = [];
  for (const value of raw) {
    const transaction = read_form(TransactionSchema, value);
    check.record_id(transaction.id);
    if (keys.has(transaction.idempotencyKey)) throw new Error("重复入账");
    keys.add(transaction.idempotencyKey);
    check.reference(transaction.refs?.orderId, "Order");
    check.reference(transaction.refs?.subscriptionId);

    const sums = new Map<string, bigint>();
    let any_nonzero = false;
    for (const leg of transaction.legs) {
      const account = check.account(leg.accountId);
      if (!account) throw new Error("流水账户不存在");
      if (account.asset !== undefined && account.asset !== leg.money.asset) throw new Error("账户币种不匹配");
      check.reference(leg.projectId, "Project");
      check.reference(leg.resourceId);
      const units = to_minor_units(leg.money);
      if (units !== 0n) any_nonzero = true;
      sums.set(leg.money.asset, (sums.get(leg.money.asset) ?? 0n) + units);
    }
    if (!any_nonzero || [...sums.values()].some((sum) => sum !== 0n)) {
      throw new Error("流水每种币种必须分别平衡，金额不能全为零");
    }

    if (transaction.reversalOf !== undefined) {
      check_reversal(transaction, find_target(transaction.reversalOf), reversed);
    } else {
      page_check_transaction_shape(transaction, check.accounts_by_id);
    }
    transactions.push(transaction);
  }
  return transactions;
}

function periods_overlap(a: AllocationRule, b: AllocationRule): boolean {
  return a.effectiveFrom < (b.effectiveTo ?? OPEN_END) && b.effectiveFrom < (a.effectiveTo ?? OPEN_END);
}

function check_allocation_rules(check: LedgerCheck, raw: readonly unknown[]): void {
  // Overlaps are judged against every rule of the list; a rule that does not
  // read is refused at its own turn, so it is left out of the comparison.
  const readable = raw.flatMap((value) => {
    const parsed = AllocationRuleSchema.safeParse(value);
    return parsed.success ? [parsed.data] : [];
  });
  for (const value of raw) {
    const rule = read_form(AllocationRuleSchema, value);
    check.record_id(rule.id);
    check.reference(rule.resourceId);
    if (rule.effectiveTo !== undefined && !(rule.effectiveTo > rule.effectiveFrom)) {
      throw new Error("分摊结束日期必须晚于生效日期");
    }
    const projects = new Set<string>();
    let total = 0n;
    for (const share of rule.shares) {
      check.reference(share.projectId, "Project");
      total += ratio_millionths(share.weight);
      if (projects.has(share.projectId)) throw new Error("重复分摊项目");
      projects.add(share.projectId);
    }
    if (total > 1_000_000n) throw new Error("分摊比例总和不能超过 100%");
    const overlapping = readable.some(
      (other) => other.id !== rule.id && other.resourceId === rule.resourceId && periods_overlap(rule, other),
    );
    if (overlapping) throw new Error("同一资源的分摊生效期不能重叠");
  }
}

function check_finance_record(check: LedgerCheck, record: FinanceRecord): void {
  switch (record.type) {
    case "price":
    case "rate": {
      const valid =
        is_known_asset(record.asset) &&
        to_minor_units(record.value) > 0n &&
        record.value.asset !== record.asset;
      if (!valid) throw new Error("价格或汇率无效");
      return;
    }
    case "budget":
      check.reference(record.projectId, "Project");
      if (to_minor_units(record.value) < 0n) throw new Error("预算不能为负");
      return;
    case "reconciliation": {
      const account = check.account(record.accountId);
      if (!account) throw new Error("对账账户不存在");
      if (account.asset === undefined || account.asset !== record.balance.asset) throw new Error("对账币种不匹配");
      return;
    }
    case "preferences":
      if (record.reserveAccountId !== undefined && !check.account(record.reserveAccountId)) {
        throw new Error("预留账户不存在");
      }
      return;
    case "plan": {
      const [quantity, entry, target, stop] = [record.quantity, record.entry, record.target, record.stop].map(
        to_minor_units,
      ) as [bigint, bigint, bigint, bigint];
      if (!(quantity > 0n && entry > 0n && target > 0n && stop > 0n)) throw new Error("计划价格与数量必须大于零");
      const ordered =
        record.quantity.asset === record.asset &&
        record.target.asset === record.entry.asset &&
        record.stop.asset === record.entry.asset &&
        target > entry &&
        stop < entry;
      if (!ordered) throw new Error("目标价应高于入场价，止损价应低于入场价");
      return;
    }
  }
}

function check_finance_records(check: LedgerCheck, raw: readonly unknown[]): void {
  const preferences: FinanceRecord[] = [];
  for (const value of raw) {
    const record = read_form(FinanceRecordSchema, value);
    check.record_id(record.id);
    check_finance_record(check, record);
    if (record.type === "preferences") preferences.push(record);
  }
  if (preferences.length > 1) throw new Error("重复账本设置");
  const [settings] = preferences;
  if (settings?.type === "preferences" && settings.reserveAccountId !== undefined) {
    if (check.account(settings.reserveAccountId)?.kind !== "ASSET") throw new Error("预留账户必须是资产账户");
  }
}

/**
 * Refuses (throws an Error with the first failing rule's message) a ledger
 * that breaks a rule; with `previous`, also one that rewrites booked history.
 */
export function check_ledger(snapshot: LedgerSnapshot, previous?: LedgerSnapshot | null): void {
  const accounts = (snapshot.ledgerAccounts ?? []).map((account) => read_form(AccountSchema, account));
  const check = new LedgerCheck(snapshot, accounts);
  check_accounts(check);
  const transactions = check_transactions(check, snapshot.transactions ?? []);
  check_allocation_rules(check, snapshot.allocationRules ?? []);
  check_finance_records(check, snapshot.financeRecords ?? []);
  check_trade_history(transactions, check.accounts_by_id);
  if (previous) check_ledger_history(snapshot, previous);
}
