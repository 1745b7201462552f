// The page's check of a whole ledger before it is handed to the back end (and
// the only ledger check in the browser preview). Rules run in a fixed order
// and the first failing one answers, so one broken ledger always yields the
// same message: accounts, transactions, allocation rules, finance records,
// the single settings record, the trade history and, given the stored
// snapshot, the append-only history guard. `check_ledger_additions` gives
// the same answer for a stored ledger with records appended, checking only
// what the additions can change.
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
  type LedgerEntity,
  type LedgerSnapshot,
  type Transaction,
} from "./records";
import { check_added_trades, check_trade_history, effective_trades } from "./trade_history";
import { page_check_transaction_shape } from "./transaction_shape";

const REFERENCE_MISSING = "账本引用的资产、项目或订单不存在";
const DUPLICATE_ID = "重复账本记录 ID";
const OPEN_END = "9999";

interface Lookup {
  has(value: string): boolean;
}

/**
 * A set of texts a check adds to, over stored sets it only reads: a stored
 * ledger's ids, keys and reversed ids count as members without a copy.
 */
class Members {
  private readonly own = new Set<string>();
  private readonly stored: Lookup[] = [];

  include(stored: Lookup): void {
    this.stored.push(stored);
  }

  has(value: string): boolean {
    return this.own.has(value) || this.stored.some((set) => set.has(value));
  }

  add(value: string): void {
    this.own.add(value);
  }
}

/** The graph entities the ledger may refer to: by id, and by category and id. */
interface EntityIndex {
  readonly ids: ReadonlySet<string>;
  readonly keys: ReadonlySet<string>;
}

const entity_key = (category: string, id: string): string => JSON.stringify([category, id]);

function index_entities(entities: readonly LedgerEntity[]): EntityIndex {
  return {
    ids: new Set(entities.map((entity) => entity.id)),
    keys: new Set(entities.map((entity) => entity_key(entity.category, entity.id))),
  };
}

/** Working tables of one check, built afresh for every call. */
class LedgerCheck {
  readonly ledger_ids = new Members();
  readonly idempotency_keys = new Members();
  /** The ids of the transactions reversed so far. */
  readonly reversed = new Members();
  readonly accounts_by_id = new Map<string, Account>();

  constructor(private readonly entities: () => EntityIndex, accounts: readonly Account[]) {
    for (const account of accounts) {
      if (!this.accounts_by_id.has(account.id)) this.accounts_by_id.set(account.id, account);
    }
  }

  record_id(id: string): void {
    if (this.ledger_ids.has(id)) throw new Error(DUPLICATE_ID);
    this.ledger_ids.add(id);
  }

  /** An absent reference passes; a present one must name an entity (of `category`). */
  reference(id: string | undefined, category?: string): void {
    if (id === undefined) return;
    const found = category === undefined ? this.entities().ids.has(id) : this.entities().keys.has(entity_key(category, id));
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

function check_accounts(check: LedgerCheck, accounts: readonly Account[]): void {
  const rooted = new Set<string>();
  for (const account of accounts) {
    check.record_id(account.id);
    check.reference(account.entityRef);
    // An account's asset is refused exactly as a Money in that asset would be.
    if (account.asset !== undefined) read_form(MoneySchema, { amount: "0", asset: account.asset });
    if (account.parentId !== undefined && !check.account(account.parentId)) throw new Error("上级账户不存在");
    check_parent_chain(check, account, rooted);
  }
}

function check_reversal(reversal: Transaction, target: Transaction | undefined, reversed: Members): void {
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

/** The first raw transaction of each id; a value without a text id is left out. */
function raw_transactions_by_id(raw: readonly unknown[]): Map<string, unknown> {
  const raw_by_id = new Map<string, unknown>();
  for (const value of raw) {
    const id = (value as { id?: unknown } | null)?.id;
    if (typeof id === "string" && !raw_by_id.has(id)) raw_by_id.set(id, value);
  }
  return raw_by_id;
}

/**
 * A reversal may name a transaction later in the list, which has not been
 * read through the form yet; one that does not read counts as invalid.
 */
type FindTarget = (id: string) => Transaction | undefined;

function target_finder(raw_of: (id: string) => unknown): FindTarget {
  return (id) => {
    const parsed = TransactionSchema.safeParse(raw_of(id));
    return parsed.success ? parsed.data : undefined;
  };
}

function check_transaction(check: LedgerCheck, value: unknown, find_target: FindTarget): Transaction {
  const transaction = read_form(TransactionSchema, value);
  check.record_id(transaction.id);
  if (check.idempotency_keys.has(transaction.idempotencyKey)) throw new Error("重复入账");
  check.idempotency_keys.add(transaction.idempotencyKey);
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
    check_reversal(transaction, find_target(transaction.reversalOf), check.reversed);
  } else {
    page_check_transaction_shape(transaction, check.accounts_by_id);
  }
  return transaction;
}

function check_transactions(check: LedgerCheck, raw: readonly unknown[]): Transaction[] {
  const raw_by_id = raw_transactions_by_id(raw);
  const find_target = target_finder((id) => raw_by_id.get(id));
  return raw.map((value) => check_transaction(check, value, find_target));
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
  let entities: EntityIndex | undefined;
  const check = new LedgerCheck(() => (entities ??= index_entities(snapshot.entities ?? [])), accounts);
  check_accounts(check, accounts);
  const transactions = check_transactions(check, snapshot.transactions ?? []);
  check_allocation_rules(check, snapshot.allocationRules ?? []);
  check_finance_records(check, snapshot.financeRecords ?? []);
  check_trade_history(transactions, check.accounts_by_id);
  if (previous) check_ledger_history(snapshot, previous);
}

/** What `check_ledger_additions` needs of a stored ledger, built once per stored snapshot. */
export interface StoredLedger {
  readonly accounts: readonly Account[];
  readonly account_ids: ReadonlySet<string>;
  /** The first transaction of each id. */
  readonly transactions_by_id: ReadonlyMap<string, Transaction>;
  readonly idempotency_keys: ReadonlySet<string>;
  /** The ids of the allocation rules and finance records. */
  readonly other_ids: ReadonlySet<string>;
  // Built at their first use: most dry runs add no reversal, trade or reference.
  reversed(): ReadonlySet<string>;
  /** The trades the trade history replays. */
  trades(): readonly Transaction[];
  entities(): EntityIndex;
}

/** `build()`, run at the first call only. */
function once<T>(build: () => T): () => T {
  let built: { value: T } | undefined;
  return () => (built ??= { value: build() }).value;
}

/** The tables of a ledger for `check_ledger_additions`; the ledger must pass `check_ledger`. */
export function index_stored_ledger(snapshot: LedgerSnapshot): StoredLedger {
  // A ledger that passes reads through its forms unchanged where the rules
  // look (ids, kinds, assets, parents, legs), so the stored records serve as read.
  const accounts = (snapshot.ledgerAccounts ?? []) as Account[];
  const transactions = snapshot.transactions ?? [];
  const transactions_by_id = new Map<string, Transaction>();
  for (const transaction of transactions) {
    if (!transactions_by_id.has(transaction.id)) transactions_by_id.set(transaction.id, transaction);
  }
  return {
    accounts,
    account_ids: new Set(accounts.map((account) => account.id)),
    transactions_by_id,
    idempotency_keys: new Set(transactions.map((transaction) => transaction.idempotencyKey)),
    other_ids: new Set([...(snapshot.allocationRules ?? []), ...(snapshot.financeRecords ?? [])].map((record) => record.id)),
    reversed: once(() => new Set(transactions.flatMap((transaction) => transaction.reversalOf ?? []))),
    trades: once(() => effective_trades(transactions)),
    entities: once(() => index_entities(snapshot.entities ?? [])),
  };
}

/** Accounts and transactions appended to a stored ledger, in list order. */
export interface LedgerAdditions {
  readonly accounts: readonly unknown[];
  readonly transactions: readonly unknown[];
}

/**
 * Answers as `check_ledger` (without `previous`) answers for the stored
 * ledger with `added` appended to its accounts and transactions, where the
 * stored ledger passes `check_ledger`: the same refusal, or none. The rules
 * run in the full check's order; a stored record can only fail where an added
 * one meets it (a repeated id, the trade history of a holding it trades), and
 * every such meeting is checked at the place the full check would meet it.
 */
export function check_ledger_additions(stored: StoredLedger, added: LedgerAdditions): void {
  const added_accounts = added.accounts.map((account) => read_form(AccountSchema, account));
  const check = new LedgerCheck(stored.entities, [...stored.accounts, ...added_accounts]);

  // Accounts: the stored ones pass (an added account comes after them, and
  // every lookup of a stored id finds the stored account).
  check.ledger_ids.include(stored.account_ids);
  check_accounts(check, added_accounts);

  // Transactions: a stored one fails only where an added account took its id.
  if (added_accounts.some((account) => stored.transactions_by_id.has(account.id))) throw new Error(DUPLICATE_ID);
  check.ledger_ids.include(stored.transactions_by_id);
  check.idempotency_keys.include(stored.idempotency_keys);
  check.reversed.include({ has: (id) => stored.reversed().has(id) });
  const added_by_id = raw_transactions_by_id(added.transactions);
  const find_target = target_finder((id) => stored.transactions_by_id.get(id) ?? added_by_id.get(id));
  const transactions = added.transactions.map((value) => check_transaction(check, value, find_target));

  // Allocation rules and finance records: a stored one fails only on an id an
  // added record took; the rest read accounts by stored ids and pass.
  if ([...added_accounts, ...transactions].some((record) => stored.other_ids.has(record.id))) throw new Error(DUPLICATE_ID);

  check_added_trades(stored.trades, transactions, check.accounts_by_id);
}
