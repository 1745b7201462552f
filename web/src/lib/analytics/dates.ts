// Calendar helpers of the finance views. Dates are YYYY-MM-DD texts and
// compare as texts; a month is YYYY-MM.
import type { Transaction } from "../money";

function days_in_month(year: number, month: number): number {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

/** The last day of a YYYY-MM month as YYYY-MM-DD. */
export function month_end(month: string): string {
  const match = /^(\d{4})-(\d{2})$/.exec(month);
  if (!match) throw new Error("月份无效");
  const year = Number(match[1]);
  const number = Number(match[2]);
  if (number < 1 || number > 12) throw new Error("月份无效");
  return `${month}-${String(days_in_month(year, number)).padStart(2, "0")}`;
}

/**
 * A month as typed: the YYYY-MM it names once it is whole and valid, else
 * null (a part typed so far, or a month that does not exist).
 */
export function typed_month(text: string): string | null {
  const month = text.trim();
  return /^\d{4}-(0[1-9]|1[0-2])$/.test(month) ? month : null;
}

/** The day a transaction counts on: a month-precision one at its month's last day. */
export function counting_date(transaction: Pick<Transaction, "occurredAt" | "precision">): string {
  return transaction.precision === "month" ? month_end(transaction.occurredAt.slice(0, 7)) : transaction.occurredAt;
}

/** Whether the transaction lies within `from` to `to`, both included. */
export function in_period(transaction: Pick<Transaction, "occurredAt" | "precision">, from: string, to: string): boolean {
  const date = counting_date(transaction);
  return date >= from && date <= to;
}

/** `date` plus `days` calendar days. */
export function add_days(date: string, days: number): string {
  const [year, month, day] = date.split("-").map(Number) as [number, number, number];
  return new Date(Date.UTC(year, month - 1, day + days)).toISOString().slice(0, 10);
}
