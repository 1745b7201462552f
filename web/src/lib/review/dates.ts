// The local calendar date of a stored time stamp, as the parser's reference date.
import { today } from "../money/index.ts";

/** YYYY-MM-DD of `timestamp` on the local clock; today when it does not read as a time. */
export function local_date(timestamp: string): string {
  const date = new Date(timestamp);
  if (Number.isNaN(date.getTime())) return today();
  const pad = (value: number) => String(value).padStart(2, "0");
  return `${String(date.getFullYear()).padStart(4, "0")}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}
