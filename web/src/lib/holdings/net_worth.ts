// The holdings view's figures: net worth in one currency and the positions
// with current quotes. Net worth sums every ASSET and LIABILITY balance
// (archived and SECRET accounts too: they are the user's money) by asset, and
// converts each sum with the fetched rates, else with the latest rate record
// into the currency dated not after today; the total is shown only when every
// sum converts.
import { convert_money, type ExchangeRates, type Position } from "../analytics/index.ts";
import { date_time_text } from "../local_time.ts";
import {
  account_labels,
  asset_decimals,
  balances_by_account,
  divide_rounded,
  format_money,
  from_minor_units,
  sum_by_asset,
  to_minor_units,
  type LedgerSnapshot,
  type Money,
} from "../money/index.ts";
import { is_secret } from "../records/records.ts";

export interface NetWorth {
  sums: Money[];
  /** The converted total, when every sum converts. */
  total: Money | undefined;
  /** The earliest date among the rates used (today when none). */
  as_of: string;
}

function local_date(iso: string): string {
  const date = new Date(iso);
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, "0")}-${String(date.getDate()).padStart(2, "0")}`;
}

function latest_rate(snapshot: LedgerSnapshot, from: string, to: string, today: string) {
  let best: { value: Money; date: string } | undefined;
  for (const record of snapshot.financeRecords ?? []) {
    if (record.type !== "rate" || record.asset !== from || record.value.asset !== to || record.date > today) continue;
    if (!best || record.date >= best.date) best = { value: record.value, date: record.date };
  }
  return best;
}

export function net_worth(snapshot: LedgerSnapshot, currency: string, rates: ExchangeRates | undefined, today: string): NetWorth {
  const balances = balances_by_account(snapshot);
  const held: Money[] = [];
  for (const account of snapshot.ledgerAccounts ?? []) {
    if (account.kind !== "ASSET" && account.kind !== "LIABILITY") continue;
    held.push(...(balances.get(account.id) ?? []));
  }
  const sums = sum_by_asset(held);
  let total = 0n;
  let as_of = "";
  const note_date = (date: string) => {
    if (as_of === "" || date < as_of) as_of = date;
  };
  for (const sum of sums) {
    if (sum.asset === currency) {
      total += to_minor_units(sum);
      continue;
    }
    if (rates && rates.rates.has(sum.asset) && rates.rates.has(currency)) {
      total += to_minor_units(convert_money(sum, currency, rates.rates));
      note_date(local_date(rates.fetchedAt));
      continue;
    }
    const record = latest_rate(snapshot, sum.asset, currency, today);
    if (!record) return { sums, total: undefined, as_of: today };
    // The record's value is the price of one whole unit: value × sum ÷ 10^decimals, rounded.
    const whole = 10n ** BigInt(asset_decimals(sum.asset));
    total += divide_rounded(to_minor_units(record.value) * to_minor_units(sum), whole);
    note_date(record.date);
  }
  return { sums, total: from_minor_units(total, currency), as_of: as_of || today };
}

/**
 * The accounts whose balance counts in net worth although no opening balance
 * was ever booked to them (a card booked only by spends, the unassigned
 * account): net worth then rests on what they held before the first entry.
 * Names of SECRET accounts are left out; a name another account bears too
 * is followed by the currency; an opening that was reversed, or a reversal,
 * does not count.
 */
export function accounts_without_opening(snapshot: LedgerSnapshot): string[] {
  const transactions = snapshot.transactions ?? [];
  const reversed = new Set(transactions.flatMap((transaction) => (transaction.reversalOf ? [transaction.reversalOf] : [])));
  const opened = new Set<string>();
  for (const transaction of transactions) {
    if (transaction.kind !== "OPENING" || transaction.reversalOf || reversed.has(transaction.id)) continue;
    for (const leg of transaction.legs) opened.add(leg.accountId);
  }
  const balances = balances_by_account(snapshot);
  const shown = (snapshot.ledgerAccounts ?? []).filter((account) => !is_secret(account));
  const names = account_labels(shown);
  return shown
    .filter(
      (account) =>
        (account.kind === "ASSET" || account.kind === "LIABILITY") &&
        !opened.has(account.id) &&
        (balances.get(account.id) ?? []).some((money) => to_minor_units(money) !== 0n),
    )
    .map((account) => names.get(account.id) ?? account.name);
}

/** Positions whose asset and quote both have a fetched rate take their value from it, dated by the fetch time. */
export function quoted_positions(positions: readonly Position[], rates: ExchangeRates | undefined): Position[] {
  if (!rates) return [...positions];
  return positions.map((position) => {
    if (!rates.rates.has(position.asset) || !rates.rates.has(position.quote)) return position;
    const value = convert_money(position.quantityMoney, position.quote, rates.rates);
    const unrealized = from_minor_units(to_minor_units(value) - position.cost, position.quote);
    return { ...position, value, unrealized, priceDate: date_time_text(rates.fetchedAt) };
  });
}

export { format_money };
