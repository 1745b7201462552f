// Running sums of minor units per asset, kept in the order in which each
// asset first occurs, and the indexes the analytics share. Indexes are built
// once per list and remembered for that list object, so a view that calls a
// function once per leg does not rescan the snapshot each time.
import { from_minor_units, to_minor_units, type Account, type AccountInput, type Money, type Transaction } from "../money";
import type { GraphEntity } from "./types";

export class AssetTotals {
  private readonly units = new Map<string, bigint>();

  add(money: Money): void {
    this.add_units(money.asset, to_minor_units(money));
  }

  subtract(money: Money): void {
    this.add_units(money.asset, -to_minor_units(money));
  }

  add_units(asset: string, units: bigint): void {
    this.units.set(asset, (this.units.get(asset) ?? 0n) + units);
  }

  add_all(other: AssetTotals, sign: 1n | -1n = 1n): void {
    for (const [asset, units] of other.units) this.add_units(asset, sign * units);
  }

  get(asset: string): bigint | undefined {
    return this.units.get(asset);
  }

  has_any(): boolean {
    return this.units.size > 0;
  }

  list(): Money[] {
    return [...this.units].map(([asset, units]) => from_minor_units(units, asset));
  }

  /** This minus `other`, by asset: this side's assets first, then the other's new ones. */
  minus(other: AssetTotals): AssetTotals {
    const result = new AssetTotals();
    result.add_all(this);
    result.add_all(other, -1n);
    return result;
  }
}

function remembered<List extends object, Index>(cache: WeakMap<List, Index>, list: List, build: () => Index): Index {
  let index = cache.get(list);
  if (index === undefined) {
    index = build();
    cache.set(list, index);
  }
  return index;
}

const NO_ACCOUNTS: readonly AccountInput[] = [];
const account_indexes = new WeakMap<readonly AccountInput[], Map<string, AccountInput>>();

/** Accounts by id (the first of an id wins). */
export function accounts_by_id(accounts: readonly AccountInput[] | undefined): ReadonlyMap<string, Pick<Account, "id" | "name" | "kind"> & AccountInput> {
  const list = accounts ?? NO_ACCOUNTS;
  return remembered(account_indexes, list, () => {
    const index = new Map<string, AccountInput>();
    for (const account of list) if (!index.has(account.id)) index.set(account.id, account);
    return index;
  });
}

const NO_ENTITIES: readonly GraphEntity[] = [];
const entity_indexes = new WeakMap<readonly GraphEntity[], Map<string, GraphEntity>>();

/** Entities by id (the first of an id wins). */
export function entities_by_id(entities: readonly GraphEntity[] | undefined): ReadonlyMap<string, GraphEntity> {
  const list = entities ?? NO_ENTITIES;
  return remembered(entity_indexes, list, () => {
    const index = new Map<string, GraphEntity>();
    for (const entity of list) if (!index.has(entity.id)) index.set(entity.id, entity);
    return index;
  });
}

const NO_TRANSACTIONS: readonly Transaction[] = [];
const transaction_indexes = new WeakMap<readonly Transaction[], Map<string, Transaction>>();

export function transactions_by_id(transactions: readonly Transaction[] | undefined): ReadonlyMap<string, Transaction> {
  const list = transactions ?? NO_TRANSACTIONS;
  return remembered(transaction_indexes, list, () => {
    const index = new Map<string, Transaction>();
    for (const transaction of list) if (!index.has(transaction.id)) index.set(transaction.id, transaction);
    return index;
  });
}

export { remembered };
