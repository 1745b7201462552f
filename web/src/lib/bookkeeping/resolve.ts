// Finding the account a name or id denotes, or proposing a new one, and
// binding a proposal's accounts to the vault before it is staged. Proposed
// accounts always get a fresh "account" id unless an equal vault account can
// serve, so placeholder ids never reach the ledger by accident.
import {
  AccountSchema,
  copy_json,
  new_ledger_id,
  read_form,
  type Account,
  type AccountKind,
  type FinanceActionInput,
} from "../money";
import { is_usable, list_candidate_accounts, stored_account } from "./accounts";
import type { BookSnapshot } from "./types";

function push_to<K, V>(map: Map<K, V[]>, key: K, value: V): void {
  const list = map.get(key);
  if (list) list.push(value);
  else map.set(key, [value]);
}

/** A key naming an account by kind, asset and either its entity or its name. */
function likeness_key(kind: string, asset: string | undefined, by: "ref" | "name", value: string): string {
  return JSON.stringify([kind, asset ?? null, by, value]);
}

function likeness_of(account: Account): string {
  return account.entityRef !== undefined
    ? likeness_key(account.kind, account.asset, "ref", account.entityRef)
    : likeness_key(account.kind, account.asset, "name", account.name);
}

/**
 * The accounts of one snapshot for one asset, indexed once so that many
 * look-ups (one sentence with many clauses) cost no pass over the vault each.
 * The snapshot must not change while the book is in use.
 */
export class AccountBook {
  readonly stored: readonly Account[];
  readonly stored_ids: ReadonlySet<string>;
  readonly candidates: readonly Account[];
  private readonly candidates_by_id = new Map<string, Account[]>();
  private readonly candidates_by_name = new Map<string, Account[]>();
  /** The first usable vault account of each kind, asset and entity (or, without one, name). */
  private readonly usable_by_ref = new Map<string, Account>();
  private readonly usable_by_name = new Map<string, Account>();

  constructor(snapshot: BookSnapshot, readonly asset: string) {
    this.stored = (snapshot.ledgerAccounts ?? []).map(stored_account);
    this.stored_ids = new Set(this.stored.map((account) => account.id));
    this.candidates = list_candidate_accounts(snapshot, asset);
    for (const account of this.candidates) {
      push_to(this.candidates_by_id, account.id, account);
      push_to(this.candidates_by_name, account.name, account);
    }
    for (const account of this.stored) {
      if (!is_usable(account)) continue;
      const by_name = likeness_key(account.kind, account.asset, "name", account.name);
      if (!this.usable_by_name.has(by_name)) this.usable_by_name.set(by_name, account);
      if (account.entityRef === undefined) continue;
      const by_ref = likeness_key(account.kind, account.asset, "ref", account.entityRef);
      if (!this.usable_by_ref.has(by_ref)) this.usable_by_ref.set(by_ref, account);
    }
  }

  with_id(id: string): readonly Account[] {
    return this.candidates_by_id.get(id) ?? [];
  }

  with_name(name: string): readonly Account[] {
    return this.candidates_by_name.get(name) ?? [];
  }

  /** The first usable vault account of the same kind and asset and the same entity, else (without one) the same name. */
  stored_like(account: Account): Account | undefined {
    const key = likeness_of(account);
    return account.entityRef !== undefined ? this.usable_by_ref.get(key) : this.usable_by_name.get(key);
  }
}

/** The accounts of the "account.add" actions, in order. */
export function proposed_accounts(actions: readonly FinanceActionInput[]): Account[] {
  return actions.flatMap((action) => (action.type === "account.add" ? [stored_account(action.account)] : []));
}

function fits(account: Account, kind: AccountKind, asset: string): boolean {
  const kind_fits = kind === "ASSET" ? account.kind === "ASSET" || account.kind === "LIABILITY" : account.kind === kind;
  return kind_fits && (account.asset === undefined || account.asset === asset);
}

function alike(a: Account, b: Account): boolean {
  return (
    a.kind === b.kind &&
    a.asset === b.asset &&
    (b.entityRef !== undefined ? a.entityRef === b.entityRef : a.name === b.name)
  );
}

/** `resolve_account` over an already built book (whose asset is the asset asked for). */
export function resolve_in_book(
  book: AccountBook,
  actions: FinanceActionInput[],
  name_or_id: string,
  kind: AccountKind,
  fallback_name: string,
): Account {
  const asset = book.asset;
  const proposed = proposed_accounts(actions);
  const proposed_ids = new Set(proposed.map((account) => account.id));
  const known = (account: Account) => book.stored_ids.has(account.id) || proposed_ids.has(account.id);
  const key = name_or_id.trim() || fallback_name;

  const by_id = [...proposed.filter((account) => account.id === key), ...book.with_id(key)];
  if (by_id.some((account) => !fits(account, kind, asset))) throw new Error("账户或分类不匹配");

  let match: Account | undefined = by_id[0];
  if (match === undefined) {
    const named = [...proposed.filter((account) => account.name === key), ...book.with_name(key)].filter((account) =>
      fits(account, kind, asset),
    );
    const known_named = named.filter(known);
    const narrowed = known_named.length > 0 ? known_named : named;
    if (new Set(narrowed.map((account) => account.id)).size > 1) throw new Error(`请选择具体账户：${key}`);
    match = narrowed[0];
  }
  match ??= read_form(AccountSchema, {
    id: new_ledger_id("account"),
    name: key,
    kind,
    ...(kind === "ASSET" || kind === "LIABILITY" ? { asset } : {}),
    privacy: "PRIVATE",
  });

  const found = match;
  const result =
    proposed.find((account) => is_usable(account) && alike(account, found)) ??
    book.stored_like(found) ??
    (known(found) ? found : { ...found, id: new_ledger_id("account") });

  if (!known(result)) actions.push({ type: "account.add", account: result });
  return result;
}

/**
 * The account that `name_or_id` denotes for a booking of `kind` in `asset`:
 * a proposed or vault account, or a new one, for which an "account.add"
 * action is then appended to `actions`.
 */
export function resolve_account(
  snapshot: BookSnapshot,
  actions: FinanceActionInput[],
  name_or_id: string,
  kind: AccountKind,
  asset: string,
  fallback_name: string,
): Account {
  return resolve_in_book(new AccountBook(snapshot, asset), actions, name_or_id, kind, fallback_name);
}

function same_account_form(a: Account, b: Account): boolean {
  return JSON.stringify(read_form(AccountSchema, a)) === JSON.stringify(read_form(AccountSchema, b));
}

/**
 * Binds a proposal's accounts to the vault as it is now: proposed accounts
 * that the vault already holds are replaced by the vault's, and legs on
 * placeholder accounts get real ones. Works on a copy of `actions`.
 */
export function reconcile_proposed_accounts(
  snapshot: BookSnapshot,
  actions: readonly FinanceActionInput[],
): FinanceActionInput[] {
  const copied = copy_json(actions) as FinanceActionInput[];
  const stored = (snapshot.ledgerAccounts ?? []).map(stored_account);
  const stored_by_id = new Map<string, Account>();
  const stored_by_likeness = new Map<string, Account>();
  for (const account of stored) {
    if (!stored_by_id.has(account.id)) stored_by_id.set(account.id, account);
    if (account.archived === true) continue;
    const key = JSON.stringify([account.privacy, likeness_of(account)]);
    if (!stored_by_likeness.has(key)) stored_by_likeness.set(key, account);
  }

  // 1. Proposed accounts that the vault already holds.
  const renamed = new Map<string, string>();
  const replaced = new Set<FinanceActionInput>();
  for (const action of copied) {
    if (action.type !== "account.add") continue;
    const proposed = stored_account(action.account);
    const same_id = stored_by_id.get(proposed.id);
    if (same_id && !same_account_form(proposed, same_id)) throw new Error(`账户已更新，请重新选择：${same_id.name}`);
    const replacement = same_id ?? stored_by_likeness.get(JSON.stringify([proposed.privacy, likeness_of(proposed)]));
    if (!replacement) continue;
    replaced.add(action);
    renamed.set(proposed.id, replacement.id);
  }
  const legs = copied.flatMap((action) => (action.type === "ledger.add" ? action.transaction.legs : []));
  for (const leg of legs) leg.accountId = renamed.get(leg.accountId) ?? leg.accountId;

  // 2. Legs on placeholders (default or derived accounts) get real accounts.
  const proposed_ids = new Set(proposed_accounts(copied).map((account) => account.id));
  const placeholder_lists = new Map<string, Map<string, Account>>();
  const placeholders_for = (asset: string): Map<string, Account> => {
    let by_id = placeholder_lists.get(asset);
    if (!by_id) {
      by_id = new Map(list_candidate_accounts({ ...snapshot, ledgerAccounts: [] }, asset).map((a) => [a.id, a]));
      placeholder_lists.set(asset, by_id);
    }
    return by_id;
  };
  const books = new Map<string, AccountBook>();
  const created: FinanceActionInput[] = [];
  const bound = new Map<string, string>();
  for (const leg of legs) {
    if (stored_by_id.has(leg.accountId) || proposed_ids.has(leg.accountId)) continue;
    const asset = leg.money.asset;
    const bound_key = JSON.stringify([leg.accountId, asset]);
    const already = bound.get(bound_key);
    if (already !== undefined) {
      leg.accountId = already;
      continue;
    }
    const placeholder = placeholders_for(asset).get(leg.accountId);
    if (!placeholder) throw new Error("流水引用了不存在的账户");
    let book = books.get(asset);
    if (!book) books.set(asset, (book = new AccountBook(snapshot, asset)));
    const equal = book.stored_like(placeholder);
    const result = resolve_in_book(book, created, equal?.id ?? placeholder.id, placeholder.kind, placeholder.name);
    bound.set(bound_key, result.id);
    leg.accountId = result.id;
  }

  // 3. New accounts first, then the given actions without the replaced and unused accounts.
  const booked = new Set(legs.map((leg) => leg.accountId));
  const kept = copied.filter(
    (action) => action.type !== "account.add" || (!replaced.has(action) && booked.has(action.account.id)),
  );
  return [...created, ...kept];
}
