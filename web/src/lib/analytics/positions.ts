// Trades and positions. Every effective trade (neither a reversal nor
// reversed) is replayed in time order; each buy adds a cost batch and each
// sell takes its quantity from the oldest (FIFO) or newest (LIFO) batches,
// realising proceeds minus fee minus the cost taken. A position is keyed by
// holding account, traded asset and quote asset.
import {
  asset_decimals,
  divide_rounded,
  from_minor_units,
  ledger_preferences,
  new_ledger_id,
  now_iso,
  order_trades_by_time,
  to_minor_units,
  today,
  type Leg,
  type Money,
  type Transaction,
} from "../money";
import { ordered_transaction } from "../money/transaction_build";
import { accounts_by_id } from "./totals";
import type { AnalyticsSnapshot } from "./types";

export type LotMethod = "FIFO" | "LIFO";

export interface Lot {
  transactionId: string;
  date: string;
  quantity: bigint;
  cost: bigint;
}

export interface Position {
  accountId: string;
  asset: string;
  quote: string;
  lots: Lot[];
  realized: bigint;
  quantity: bigint;
  cost: bigint;
  quantityMoney: Money;
  costMoney: Money;
  realizedMoney: Money;
  value: Money | undefined;
  unrealized: Money | undefined;
  priceDate: string | undefined;
}

export interface TradeInput {
  side: "BUY" | "SELL";
  quantity: Money;
  gross: Money;
  fee: Money;
  holdingId: string;
  cashId: string;
  clearingId: string;
  feeAccountId: string;
  date: string;
}

const MISSING_HOLDING = "交易缺少持仓腿";
const MISSING_QUOTE = "交易缺少成交金额";
const OVERSOLD_HISTORY = "交易历史存在超卖；检查日期、期初持仓与冲正";

/** Cost batches as a double-ended queue: FIFO takes from the head, LIFO from the tail. */
class Batches {
  private readonly items: Lot[] = [];
  private head = 0;

  push(lot: Lot): void {
    this.items.push(lot);
  }

  peek(method: LotMethod): Lot | undefined {
    return this.head < this.items.length ? this.items[method === "FIFO" ? this.head : this.items.length - 1] : undefined;
  }

  drop(method: LotMethod): void {
    if (method === "FIFO") this.head += 1;
    else this.items.pop();
  }

  list(): Lot[] {
    return this.items.slice(this.head).map((lot) => ({ ...lot }));
  }
}

interface Replay {
  accountId: string;
  asset: string;
  quote: string;
  batches: Batches;
  quantity: bigint;
  cost: bigint;
  realized: bigint;
}

function position_key(account_id: string, asset: string, quote: string): string {
  return JSON.stringify([account_id, asset, quote]);
}

function replay_trades(snapshot: AnalyticsSnapshot, method: LotMethod): Map<string, Replay> {
  const accounts = accounts_by_id(snapshot.ledgerAccounts);
  const all = snapshot.transactions ?? [];
  const reversed = new Set<string>();
  for (const transaction of all) if (transaction.reversalOf !== undefined) reversed.add(transaction.reversalOf);
  const trades = all
    .filter((t) => t.kind === "TRADE" && t.reversalOf === undefined && !reversed.has(t.id))
    .sort(order_trades_by_time);

  const replays = new Map<string, Replay>();
  for (const trade of trades) {
    const kind_of = (leg: Leg) => accounts.get(leg.accountId)?.kind;
    const clearing = trade.legs.filter((leg) => kind_of(leg) === "EQUITY").map((leg) => ({ leg, units: to_minor_units(leg.money) }));
    let holding: { leg: Leg; units: bigint } | undefined;
    for (const leg of trade.legs) {
      if (kind_of(leg) !== "ASSET") continue;
      const units = to_minor_units(leg.money);
      if (units === 0n) continue;
      if (clearing.some((c) => c.leg.money.asset === leg.money.asset && c.units === -units)) {
        holding = { leg, units };
        break;
      }
    }
    if (!holding) throw new Error(MISSING_HOLDING);
    const asset = holding.leg.money.asset;
    const quote_leg = clearing.find((c) => c.leg.money.asset !== asset);
    if (!quote_leg) throw new Error(MISSING_QUOTE);
    const quote = quote_leg.leg.money.asset;
    let fee = 0n;
    for (const leg of trade.legs) if (kind_of(leg) === "EXPENSE" && leg.money.asset === quote) fee += to_minor_units(leg.money);

    const key = position_key(holding.leg.accountId, asset, quote);
    let replay = replays.get(key);
    if (!replay) {
      replay = { accountId: holding.leg.accountId, asset, quote, batches: new Batches(), quantity: 0n, cost: 0n, realized: 0n };
      replays.set(key, replay);
    }

    if (holding.units > 0n) {
      const cost = quote_leg.units + fee;
      replay.batches.push({ transactionId: trade.id, date: trade.occurredAt, quantity: holding.units, cost });
      replay.quantity += holding.units;
      replay.cost += cost;
      continue;
    }
    let to_sell = -holding.units;
    let cost_taken = 0n;
    while (to_sell > 0n) {
      const lot = replay.batches.peek(method);
      if (!lot) throw new Error(OVERSOLD_HISTORY);
      const taken = to_sell < lot.quantity ? to_sell : lot.quantity;
      const cost = taken === lot.quantity ? lot.cost : divide_rounded(lot.cost * taken, lot.quantity);
      lot.quantity -= taken;
      lot.cost -= cost;
      if (lot.quantity === 0n) replay.batches.drop(method);
      to_sell -= taken;
      cost_taken += cost;
    }
    replay.quantity += holding.units;
    replay.cost -= cost_taken;
    replay.realized += -quote_leg.units - fee - cost_taken;
  }
  return replays;
}

interface PricePoint {
  date: string;
  units: bigint;
}

/** The latest "price" record per asset and quote asset dated not after `up_to`. */
function latest_prices(snapshot: AnalyticsSnapshot, up_to: string): Map<string, PricePoint> {
  const prices = new Map<string, PricePoint>();
  for (const record of snapshot.financeRecords ?? []) {
    if (record.type !== "price" || record.date > up_to) continue;
    const key = JSON.stringify([record.asset, record.value.asset]);
    const known = prices.get(key);
    if (!known || record.date > known.date) prices.set(key, { date: record.date, units: to_minor_units(record.value) });
  }
  return prices;
}

export function compute_positions(snapshot: AnalyticsSnapshot, method?: LotMethod): Position[] {
  const lot_method = method ?? ledger_preferences(snapshot)?.lotMethod ?? "FIFO";
  const prices = latest_prices(snapshot, today());
  const positions: Position[] = [];
  for (const replay of replay_trades(snapshot, lot_method).values()) {
    const price = prices.get(JSON.stringify([replay.asset, replay.quote]));
    const value =
      price === undefined
        ? undefined
        : divide_rounded(price.units * replay.quantity, 10n ** BigInt(asset_decimals(replay.asset)));
    positions.push({
      accountId: replay.accountId,
      asset: replay.asset,
      quote: replay.quote,
      lots: replay.batches.list(),
      realized: replay.realized,
      quantity: replay.quantity,
      cost: replay.cost,
      quantityMoney: from_minor_units(replay.quantity, replay.asset),
      costMoney: from_minor_units(replay.cost, replay.quote),
      realizedMoney: from_minor_units(replay.realized, replay.quote),
      value: value === undefined ? undefined : from_minor_units(value, replay.quote),
      unrealized: value === undefined ? undefined : from_minor_units(value - replay.cost, replay.quote),
      priceDate: price?.date,
    });
  }
  return positions;
}

const TRADE_INVALID = "成交数量、金额或手续费无效";

function units_or_refuse(money: Money): bigint {
  try {
    return to_minor_units(money);
  } catch {
    throw new Error(TRADE_INVALID);
  }
}

export function build_trade(snapshot: AnalyticsSnapshot, input: TradeInput): Transaction {
  const quantity = units_or_refuse(input.quantity);
  const gross = units_or_refuse(input.gross);
  const fee = units_or_refuse(input.fee);
  if (quantity <= 0n || gross <= 0n || fee < 0n || input.fee.asset !== input.gross.asset || input.quantity.asset === input.gross.asset) {
    throw new Error(TRADE_INVALID);
  }
  const asset = input.quantity.asset;
  const quote = input.gross.asset;
  const sign = input.side === "BUY" ? 1n : -1n;
  const legs: Leg[] = [
    { accountId: input.holdingId, money: from_minor_units(sign * quantity, asset) },
    { accountId: input.clearingId, money: from_minor_units(-sign * quantity, asset) },
    { accountId: input.cashId, money: from_minor_units(-sign * gross, quote) },
    { accountId: input.clearingId, money: from_minor_units(sign * gross, quote) },
  ];

  const positions = compute_positions(snapshot);
  const held = positions.filter((p) => p.accountId === input.holdingId && p.asset === asset);
  if (held.some((p) => p.quote !== quote)) throw new Error("同一持仓账户需使用同一计价币种，请另建账户");
  if (fee > 0n) {
    legs.push({ accountId: input.cashId, money: from_minor_units(-fee, quote) });
    legs.push({ accountId: input.feeAccountId, money: from_minor_units(fee, quote) });
  }
  const current = held.find((p) => p.quote === quote)?.quantity ?? 0n;
  if (input.side === "SELL" && quantity > current) throw new Error("卖出超过已有持仓");

  return ordered_transaction({
    id: new_ledger_id("tx"),
    occurredAt: input.date,
    kind: "TRADE",
    legs,
    source: {},
    privacy: "PRIVATE",
    idempotencyKey: new_ledger_id("trade"),
    createdAt: now_iso(),
  });
}
