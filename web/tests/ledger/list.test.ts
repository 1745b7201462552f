// The ledger list: filters and order, the row window, row amounts, the
// backdated mark, and that a SECRET account's name is never shown or searched.
import { describe, expect, it } from "vitest";
import {
  backdated_ids,
  ledger_list,
  row_amount_text,
  row_subtitle,
  row_window,
  shown_account_names,
  window_start,
} from "../../src/lib/ledger/list.ts";
import { ledger_csv } from "../../src/lib/money/index.ts";
import { secret_free_csv } from "../../src/lib/ledger/export.ts";
import { leg, snapshot, tx } from "../analytics/fixtures.ts";

const MONTH = { from: "2025-03-01", to: "2025-03-31", search: "", account_id: "", project_id: "" };

describe("row window", () => {
  it.each([
    [0, 0],
    [75, 0],
    [76 * 4, 0],
    [76 * 5, 1],
    [76 * 5 - 1, 0],
    [76 * 100 + 30, 96],
    [-50, 0],
  ])("scroll %i starts at row %i", (scroll, start) => {
    expect(window_start(scroll)).toBe(start);
  });

  it("draws at most 18 rows, and the last window holds the oldest row", () => {
    const rows = Array.from({ length: 100_000 }, (_, index) => index);
    expect(row_window(rows, 0).rows).toHaveLength(18);
    const end = row_window(rows, 100_000 * 76 - 456);
    expect(end.rows.length).toBeLessThanOrEqual(18);
    expect(end.rows.at(-1)).toBe(99_999);
    // A scroll position left over from a longer list (before the reset) still draws rows.
    expect(row_window([1, 2, 3], 76 * 50).rows).toEqual([3]);
  });
});

describe("ledger_list", () => {
  const lunch = tx("SPEND", [leg("cash", "-30"), leg("hosting", "30")], { note: "午餐", occurredAt: "2025-03-02" });
  const late = tx("SPEND", [leg("cash", "-5"), leg("fees", "5")], { note: "打车", occurredAt: "2025-03-20" });
  const hidden = tx("SPEND", [leg("hidden", "-8"), leg("fees", "8")], { note: "私事", occurredAt: "2025-03-21" });
  const secret = tx("SPEND", [leg("cash", "-1"), leg("fees", "1")], { occurredAt: "2025-03-22", privacy: "SECRET" });
  const april = tx("SPEND", [leg("cash", "-1"), leg("fees", "1")], { occurredAt: "2025-04-01" });
  const projected = tx("INCOME", [leg("cash", "100"), leg("sales", "-100", "CNY", { projectId: "p1" })], { occurredAt: "2025-03-05" });
  const base = snapshot({ transactions: [lunch, late, hidden, secret, april, projected] });

  it.each([
    ["the month, newest first, no SECRET transaction", {}, [hidden, late, projected, lunch]],
    ["an account filter", { account_id: "fees" }, [hidden, late]],
    ["a project filter", { project_id: "p1" }, [projected]],
    ["search in notes", { search: "午" }, [lunch]],
    ["search in a shown account name", { search: "现金" }, [late, projected, lunch]],
    ["no search finds a SECRET account's name", { search: "私房钱" }, []],
  ])("%s", (_name, filter, expected) => {
    expect(ledger_list(base, { ...MONTH, ...filter }).map((item) => item.id)).toEqual(expected.map((item) => item.id));
  });

  it("orders one day's transactions by creation, newest first", () => {
    const first = tx("SPEND", [leg("cash", "-1"), leg("fees", "1")], { createdAt: "2025-03-10T08:00:00.000Z" });
    const second = tx("SPEND", [leg("cash", "-1"), leg("fees", "1")], { createdAt: "2025-03-10T09:00:00.000Z" });
    expect(ledger_list(snapshot({ transactions: [first, second] }), MONTH).map((item) => item.id)).toEqual([second.id, first.id]);
  });
});

describe("row amounts and texts", () => {
  const accounts = new Map(snapshot().ledgerAccounts.map((account) => [account.id, account]));
  it.each([
    ["an expense leg", [leg("cash", "-30"), leg("hosting", "30")], "CNY 30.00"],
    ["income made positive", [leg("cash", "100"), leg("sales", "-100")], "CNY 100.00"],
    ["two flow legs summed by asset", [leg("cash", "-35"), leg("hosting", "30"), leg("fees", "5")], "CNY 35.00"],
    ["a transfer: the positive legs", [leg("cash", "-10"), leg("usd", "10", "USD"), leg("cash", "3")], "USD 10.00 · CNY 3.00"],
    ["nothing positive", [leg("cash", "0"), leg("usd", "0", "USD")], "—"],
  ])("%s", (_name, legs, text) => {
    expect(row_amount_text(accounts, tx("SPEND", legs))).toBe(text);
  });

  it.each([
    ["a spend names where it was paid from", tx("SPEND", [leg("cash", "-30"), leg("hosting", "30")]), false, "支出 · 现金"],
    ["a transfer names both sides", tx("TRANSFER", [leg("cash", "-500"), leg("broker", "500")]), false, "转账 · 现金 → 券商"],
    ["a transfer with a fee leg names its two sides", tx("TRANSFER", [leg("cash", "-505"), leg("broker", "500"), leg("fees", "5")]), true, "转账 · 现金 → 券商· 回溯"],
    ["a transfer to a SECRET account hides its name", tx("TRANSFER", [leg("cash", "-8"), leg("hidden", "8")]), false, "转账 · 现金 → "],
    ["a transfer's reversal names its first leg", tx("TRANSFER", [leg("broker", "-500"), leg("cash", "500")], { reversalOf: "x" }), false, "冲正 · 券商"],
  ])("%s", (_, transaction, backdated, subtitle) => {
    expect(row_subtitle(shown_account_names(snapshot()), transaction, backdated)).toBe(subtitle);
  });

  it("prints no SECRET account name in a subtitle", () => {
    const names = shown_account_names(snapshot());
    const hidden = tx("SPEND", [leg("hidden", "-8"), leg("fees", "8")]);
    expect(row_subtitle(names, hidden, false)).toBe("支出 · ");
    expect(row_subtitle(names, tx("SPEND", [leg("cash", "-1"), leg("fees", "1")], { reversalOf: "x" }), true)).toBe("冲正 · 现金· 回溯");
  });
});

describe("backdated_ids", () => {
  const reconciliation = (date: string, createdAt: string) => ({
    id: `r-${date}-${createdAt}`,
    type: "reconciliation" as const,
    accountId: "usd",
    date,
    balance: { amount: "0", asset: "USD" },
    createdAt,
  });
  it.each([
    ["dated on the day, created before", "2025-03-10", "2025-03-10T07:00:00.000Z", true],
    ["dated after, created before", "2025-03-31", "2025-03-01T00:00:00.000Z", true],
    ["dated before the transaction", "2025-03-09", "2025-03-01T00:00:00.000Z", false],
    ["created after the transaction", "2025-03-31", "2025-03-11T00:00:00.000Z", false],
  ])("a reconciliation %s: %s", (_name, date, createdAt, marked) => {
    const booked = tx("SPEND", [leg("cash", "-1"), leg("fees", "1")], { createdAt: "2025-03-10T08:00:00.000Z" });
    const found = backdated_ids(snapshot({ transactions: [booked], financeRecords: [reconciliation(date, createdAt)] }));
    expect(found.has(booked.id)).toBe(marked);
  });

  it("takes the earliest creation among every later-dated reconciliation of any account", () => {
    const early = tx("SPEND", [leg("cash", "-1"), leg("fees", "1")], { occurredAt: "2025-03-01", createdAt: "2025-03-05T00:00:00.000Z" });
    const later = tx("SPEND", [leg("cash", "-1"), leg("fees", "1")], { occurredAt: "2025-03-25", createdAt: "2025-03-05T00:00:00.000Z" });
    const records = [reconciliation("2025-03-20", "2025-03-02T00:00:00.000Z"), reconciliation("2025-03-30", "2025-03-09T00:00:00.000Z")];
    const found = backdated_ids(snapshot({ transactions: [later, early], financeRecords: records }));
    expect([...found]).toEqual([early.id]);
  });
});

describe("CSV export", () => {
  it("leaves a SECRET account's name out of every cell and keeps the amount", () => {
    const hidden = tx("SPEND", [leg("hidden", "-8"), leg("fees", "8")], { note: "=1+1" });
    const base = snapshot({ transactions: [hidden] });
    expect(ledger_csv(base)).toContain("私房钱");
    const text = secret_free_csv(base, [hidden]);
    expect(text).not.toContain("私房钱");
    expect(text).toContain(`"SPEND","","'-8.00"`);
    expect(text).toContain(`"'=1+1"`);
    expect(text.startsWith("\uFEFF")).toBe(true);
  });
});
