// Running sums of minor units per asset, kept in the order in which each
// asset first occurs, and the indexes the analytics share. Indexes are built
// once per list and remembered for that list object, so a view that calls a
// function once per leg does not rescan the snapshot each time.
import { from_minor_units, to_minor_units, type AccountInput, type Money, type Transaction } from "../money";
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

interface Remembered<Index> {
  length: number;
  index: Index;
}

/**
 * The index of `list`, built once and kept for that list object. A list that
 * has grown or shrunk since (appended to in place) gets a fresh index.
 */
function remembered<List extends readonly unknown[], Index>(
  cache: WeakMap<List, Remembered<Index>>,
  list: List,
  build: () => Index,
): Index {
  const known = cache.get(list);
  if (known !== undefined && known.length === list.length) return known.index;
  const index = build();
  cache.set(list, { length: list.length, index });
  return index;
}

/** A function giving a list's records by id (the first of an id wins), built once per list. */
function index_by_id<Item extends { readonly id: string }>(): (list: readonly Item[] | undefined) => ReadonlyMap<string, Item> {
  const none: readonly Item[] = [];
  const cache = new WeakMap<readonly Item[], Remembered<Map<string, Item>>>();
  return (list) => {
    const items = list ?? none;
    return remembered(cache, items, () => {
      const index = new Map<string, Item>();
      for (const item of items) if (!index.has(item.id)) index.set(item.id, item);
      return index;
    });
  };
}

export const accounts_by_id = index_by_id<AccountInput>();
export const entities_by_id = index_by_id<GraphEntity>();
export const transactions_by_id = index_by_id<Transaction>();

export { remembered, type Remembered };
