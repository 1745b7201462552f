// The dates and times the page writes itself, in one form whatever the
// browser's default locale: zh-CN's, on the local clock of 24 hours
// ("2026/12/17 21:10:20", "2026/12/17", "21:10:20"). The formats are made
// at their first use, so a page that writes none loads no locale data.

let date_and_time: Intl.DateTimeFormat | null = null;
let clock: Intl.DateTimeFormat | null = null;

function when(value: Date | string | number): Date | null {
  const date = value instanceof Date ? value : new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** "2026/12/17 21:10:20"; a text that is no time stays as it is. */
export function date_time_text(value: Date | string | number): string {
  const date = when(value);
  if (!date) return String(value);
  date_and_time ??= new Intl.DateTimeFormat("zh-CN", { dateStyle: "short", timeStyle: "medium", hourCycle: "h23" });
  return date_and_time.format(date);
}

/** "21:10:20"; a text that is no time stays as it is. */
export function clock_text(value: Date | string | number): string {
  const date = when(value);
  if (!date) return String(value);
  clock ??= new Intl.DateTimeFormat("zh-CN", { timeStyle: "medium", hourCycle: "h23" });
  return clock.format(date);
}

/**
 * "2026/12/17"; a text that is no time stays as it is. Years of four digits
 * are written from the date's own parts (the form zh-CN gives them): the
 * first date format of a page loads the locale's formats, some 20 ms that
 * the home page would spend at every unlock. Other years take the locale's
 * own form.
 */
export function local_date_text(value: Date | string | number): string {
  const date = when(value);
  if (!date) return String(value);
  const year = date.getFullYear();
  if (year < 1000 || year > 9999) return date.toLocaleDateString("zh-CN");
  return `${year}/${date.getMonth() + 1}/${date.getDate()}`;
}
