// Replays the effective trades of a ledger in time order and keeps a running
// quantity per holding (account and traded asset), so the history never sells
// more than was bought and each holding is priced in one quote asset. Trades
// that are reversals or have been reversed do not count.
import { to_minor_units } from "./amount";
import type { Account, Transaction } from "./records";

const TRADE_LEGS_INVALID = "交易必须含持仓、资金与逐币种清算分录";
const QUOTE_CHANGED = "同一持仓账户需使用同一计价币种，请另建账户";
const OVERSOLD = "交易历史存在超卖，请检查日期或冲正";

function compare_texts(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

/** Time order of the replay: `occurredAt`, then `createdAt`, then `id`. */
export function order_trades_by_time(a: Transaction, b: Transaction): number {
  return (
    compare_texts(a.occurredAt, b.occurredAt) || compare_texts(a.createdAt, b.createdAt) || compare_texts(a.id, b.id)
  );
}

function is_effective_trade(transaction: Transaction, reversed: ReadonlySet<string>): boolean {
  return transaction.kind === "TRADE" && transaction.reversalOf === undefined && !reversed.has(transaction.id);
}

/** The holding a trade moves: its first leg's account and asset. */
function holding_key(trade: Transaction): string {
  const [holding] = trade.legs;
  return JSON.stringify([holding?.accountId, holding?.money.asset]);
}

/** Checks the replay; `transactions` have passed the per-transaction rules. */
export function check_trade_history(
  transactions: readonly Transaction[],
  accounts_by_id: ReadonlyMap<string, Account>,
): void {
  const reversed = new Set(transactions.flatMap((transaction) => transaction.reversalOf ?? []));
  replay_trades(
    transactions.filter((t) => is_effective_trade(t, reversed)),
    accounts_by_id,
  );
}

/** The effective trades of a ledger that passed `check_trade_history`, for `check_added_trades`. */
export function effective_trades(transactions: readonly Transaction[]): Transaction[] {
  const reversed = new Set(transactions.flatMap((transaction) => transaction.reversalOf ?? []));
  return transactions.filter((t) => is_effective_trade(t, reversed));
}

/**
 * As `check_trade_history` over a stored ledger that passed it with `added`
 * appended, given the stored ledger's effective trades (asked for only when
 * an addition trades or reverses). A holding no added transaction trades,
 * and none reverses a trade of, replays exactly as it did in the stored
 * ledger and cannot fail; so only the trades of the holdings the additions
 * touch are replayed, in the same order, and the first failure is the one
 * the whole replay meets. Added ids are new (the transaction rules
 * refuse a repeated id), so no stored reversal names an added trade.
 */
export function check_added_trades(
  stored_trades: () => readonly Transaction[],
  added: readonly Transaction[],
  accounts_by_id: ReadonlyMap<string, Account>,
): void {
  const reversed_now = new Set(added.flatMap((transaction) => transaction.reversalOf ?? []));
  if (reversed_now.size === 0 && !added.some((transaction) => transaction.kind === "TRADE")) return;
  const stored = stored_trades();
  const touched = new Set<string>();
  for (const transaction of added) if (transaction.kind === "TRADE") touched.add(holding_key(transaction));
  for (const trade of stored) if (reversed_now.has(trade.id)) touched.add(holding_key(trade));
  if (touched.size === 0) return;
  replay_trades(
    [
      ...stored.filter((trade) => !reversed_now.has(trade.id) && touched.has(holding_key(trade))),
      ...added.filter((t) => is_effective_trade(t, reversed_now)),
    ],
    accounts_by_id,
  );
}

function replay_trades(effective: Transaction[], accounts_by_id: ReadonlyMap<string, Account>): void {
  const trades = effective.sort(order_trades_by_time);
  const quantities = new Map<string, bigint>();
  const quotes = new Map<string, string>();
  for (const trade of trades) {
    const [holding] = trade.legs;
    if (!holding || accounts_by_id.get(holding.accountId)?.kind !== "ASSET") throw new Error(TRADE_LEGS_INVALID);
    const clearing = trade.legs.filter((leg) => accounts_by_id.get(leg.accountId)?.kind === "EQUITY");
    const quote = clearing.find((leg) => leg.money.asset !== holding.money.asset)?.money.asset;
    const quantity = to_minor_units(holding.money);
    const clears_holding = clearing.some(
      (leg) => leg.money.asset === holding.money.asset && to_minor_units(leg.money) === -quantity,
    );
    if (clearing.length !== 2 || quote === undefined || !clears_holding) throw new Error(TRADE_LEGS_INVALID);

    const key = holding_key(trade);
    const known_quote = quotes.get(key);
    if (known_quote !== undefined && known_quote !== quote) throw new Error(QUOTE_CHANGED);
    quotes.set(key, quote);

    const running = (quantities.get(key) ?? 0n) + quantity;
    quantities.set(key, running);
    if (running < 0n) throw new Error(OVERSOLD);
  }
}
