// The ledger page's direct changes on a copy of the snapshot, and the
// reversal it stages: the form's edge cases, checked by the ledger rules.
import { describe, expect, it } from "vitest";
import {
  account_change,
  allocation_change,
  archive_change,
  budget_change,
  entry_change,
  PAST_ALLOCATION,
  reversal_proposal,
  settings_change,
  TRANSFER_NEEDS_BOTH,
  type EntryFields,
} from "../../src/lib/ledger/changes.ts";
import { check_ledger, type FinanceRecord } from "../../src/lib/money/index.ts";
import { leg, rule, snapshot, tx } from "../analytics/fixtures.ts";

const fields = (extra: Partial<EntryFields>): EntryFields => ({
  kind: "SPEND",
  amount: "12.5",
  currency: "CNY",
  account: "cash",
  counter: "hosting",
  date: "2025-03-10",
  note: "",
  payee: "",
  project: "",
  resource: "",
  order: "",
  fee: "",
  fee_category: "",
  ...extra,
});
const NO_RESERVE = { reserve_percent: 0, reserve_account: "" };
const base = () => snapshot({ entities: [] }) as ReturnType<typeof snapshot> & { entities: never[] };

describe("entry_change", () => {
  it.each([
    ["a TRANSFER without a target", fields({ kind: "TRANSFER", counter: " " }), NO_RESERVE, TRANSFER_NEEDS_BOTH],
    ["a TRANSFER without a source", fields({ kind: "TRANSFER", account: "", counter: "usd" }), NO_RESERVE, TRANSFER_NEEDS_BOTH],
    ["an INCOME with a reserve and no reserve account", fields({ kind: "INCOME", counter: "sales" }), { reserve_percent: 10, reserve_account: "" }, "请选择独立预留账户"],
  ])("refuses %s", (_name, entry, settings, message) => {
    expect(() => entry_change(base(), entry, settings)).toThrow(message);
  });

  it("creates an ASSET account in the currency for a new account name, books the entry and passes the check", () => {
    const before = base();
    const { copy, transaction } = entry_change(before, fields({ account: "新钱包", note: "午餐" }), NO_RESERVE);
    const created = copy.ledgerAccounts.find((account) => account.name === "新钱包");
    expect(created).toMatchObject({ kind: "ASSET", asset: "CNY" });
    expect(transaction.legs.map((item) => [item.accountId, item.money.amount])).toEqual([
      [created?.id, "-12.50"],
      ["hosting", "12.50"],
    ]);
    expect(copy.transactions).toHaveLength(1);
    expect(before.transactions).toHaveLength(0);
    expect(() => check_ledger(copy, before)).not.toThrow();
  });

  it.each([
    ["dated on the entry", "2025-03-10", true],
    ["dated after it", "2025-03-31", true],
    ["dated before it", "2025-03-09", false],
  ])("asks about a reconciliation of the account %s", (_name, date, asked) => {
    const record = { id: "r", type: "reconciliation", accountId: "cash", date, balance: { amount: "0", asset: "CNY" }, createdAt: "2025-03-01T00:00:00.000Z" } as FinanceRecord;
    const { before_reconciliation } = entry_change(snapshot({ financeRecords: [record] }), fields({}), NO_RESERVE);
    expect(before_reconciliation).toBe(asked);
  });
});

describe("account, allocation, budget and settings changes", () => {
  it("saves an edited archived account as not archived, and archiving toggles", () => {
    const start = snapshot({ ledgerAccounts: [{ id: "old", name: "旧卡", kind: "ASSET", asset: "CNY", archived: true, privacy: "PRIVATE" }] });
    const edited = account_change(start, { name: " 旧卡2 ", kind: "ASSET", currency: "CNY", entity: "", parent: "" }, "old");
    expect(edited.ledgerAccounts).toEqual([{ id: "old", name: "旧卡2", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" }]);
    expect(archive_change(edited, "old").ledgerAccounts[0]?.archived).toBe(true);
    expect(account_change(start, { name: "工资", kind: "INCOME", currency: "CNY", entity: "", parent: "" }, null).ledgerAccounts[1]).not.toHaveProperty("asset");
  });

  it("ends the open allocation version on a new one dated today and refuses yesterday", () => {
    const start = snapshot({ allocationRules: [rule("r1", "s1", [["p1", 1]]), rule("r0", "s1", [["p1", 1]], "2024-01-01", "2025-01-01")] });
    const changed = allocation_change(start, "s1", "2025-06-01", [{ project: "p1", percent: 50 }, { project: "p2", percent: 25 }], "2025-06-01");
    expect(changed.allocationRules.map((item) => [item.effectiveFrom, item.effectiveTo])).toEqual([
      ["2025-01-01", "2025-06-01"],
      ["2024-01-01", "2025-01-01"],
      ["2025-06-01", undefined],
    ]);
    expect(changed.allocationRules[2]?.shares).toEqual([{ projectId: "p1", weight: 0.5 }, { projectId: "p2", weight: 0.25 }]);
    expect(() => allocation_change(start, "s1", "2025-05-31", [], "2025-06-01")).toThrow(PAST_ALLOCATION);
  });

  it("keeps only the second of two budgets for one month, currency and project", () => {
    const twice = budget_change(budget_change(snapshot(), "2025-03", "CNY", "", "100"), "2025-03", "CNY", "", "80");
    const other = budget_change(twice, "2025-03", "CNY", "p1", "5");
    expect(other.financeRecords).toEqual([
      { id: "budget:2025-03:CNY:", type: "budget", month: "2025-03", value: { amount: "80.00", asset: "CNY" } },
      { id: "budget:2025-03:CNY:p1", type: "budget", month: "2025-03", value: { amount: "5.00", asset: "CNY" }, projectId: "p1" },
    ]);
  });

  it("replaces every preferences record by one that keeps the first one's id", () => {
    const prefs = (id: string) => ({ id, type: "preferences", lotMethod: "FIFO", showEntries: false, taxRate: 0 }) as FinanceRecord;
    const changed = settings_change(snapshot({ financeRecords: [prefs("a"), prefs("b")] }), {
      lot_method: "LIFO",
      show_entries: true,
      reserve_percent: 12.5,
      reserve_account: "cash",
    });
    expect(changed.financeRecords).toEqual([{ id: "a", type: "preferences", lotMethod: "LIFO", showEntries: true, taxRate: 0.125, reserveAccountId: "cash" }]);
  });
});

describe("reversal_proposal", () => {
  it.each([
    [{ note: "午餐", payee: "店" }, "冲正 午餐"],
    [{ payee: "店" }, "冲正 店"],
    [{}, "冲正 "],
  ])("stages one ledger.reverse with the raw text %#", (extra, prefix) => {
    const booked = tx("SPEND", [leg("cash", "-1"), leg("fees", "1")], extra);
    const { text, proposal } = reversal_proposal(booked, "2025-03-11");
    expect(text).toBe(prefix === "冲正 " ? `冲正 ${booked.id}` : prefix);
    expect(proposal.financeActions).toEqual([
      expect.objectContaining({ type: "ledger.reverse", transactionId: booked.id, occurredAt: "2025-03-11" }),
    ]);
  });
});
