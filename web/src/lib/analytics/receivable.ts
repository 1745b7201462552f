// What an order still owes: its agreed quote against the income booked with
// the order in the transaction's refs.
import { from_minor_units, to_minor_units, type Money } from "../money";
import { money_field } from "./entity_fields";
import { AssetTotals, accounts_by_id } from "./totals";
import type { AnalyticsSnapshot, GraphEntity } from "./types";

export interface Receivable {
  quote: Money;
  paid: Money;
  due: Money;
  otherCurrencies: Money[];
}

export function order_receivable(snapshot: AnalyticsSnapshot, order: GraphEntity): Receivable | undefined {
  const quote = money_field(order, "quote");
  if (!quote) return undefined;
  const accounts = accounts_by_id(snapshot.ledgerAccounts);
  const payments = new AssetTotals();
  for (const transaction of snapshot.transactions ?? []) {
    if (transaction.refs?.orderId !== order.id) continue;
    for (const leg of transaction.legs) {
      if (accounts.get(leg.accountId)?.kind === "INCOME") payments.subtract(leg.money);
    }
  }
  const paid = payments.get(quote.asset) ?? 0n;
  return {
    quote,
    paid: from_minor_units(paid, quote.asset),
    due: from_minor_units(to_minor_units(quote) - paid, quote.asset),
    otherCurrencies: payments.list().filter((money) => money.asset !== quote.asset),
  };
}
