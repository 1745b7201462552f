// Building transactions from a ledger entry and from a reconciliation.
import { describe, expect, it } from "vitest";
import {
  balances_by_account,
  build_entry_transaction,
  build_reconciliation,
  check_ledger,
  ledger_preferences,
  type LedgerEntry,
} from "../../src/lib/money";
import { base_ledger, freeze_clock_at_now, NOW, refusal } from "./fixtures";

freeze_clock_at_now();

const cny = (amount: string) => ({ amount, asset: "CNY" });
const lunch: LedgerEntry = {
  kind: "SPEND",
  amount: cny("25.5"),
  accountId: "cash",
  counterId: "food",
  date: "2025-03-06",
  note: "",
  payee: "食堂",
  projectId: "",
  resourceId: "",
  orderId: "",
};

function amounts(entry: LedgerEntry): string[] {
  return build_entry_transaction(entry).legs.map((l) => `${l.accountId} ${l.money.amount}`);
}

describe("build_entry_transaction", () => {
  it("books a spend as a canonical, balanced transaction", () => {
    const transaction = build_entry_transaction(lunch);
    expect(transaction).toMatchObject({
      occurredAt: "2025-03-06",
      kind: "SPEND",
      legs: [
        { accountId: "cash", money: cny("-25.50") },
        { accountId: "food", money: cny("25.50") },
      ],
      payee: "食堂",
      note: "",
      source: {},
      createdAt: NOW,
      privacy: "PRIVATE",
    });
    expect(transaction.id).toMatch(/^tx-[0-9a-f-]{36}$/);
    expect(transaction.idempotencyKey).toMatch(/^entry-[0-9a-f-]{36}$/);
    expect(transaction).not.toHaveProperty("refs");
    expect(transaction.legs[1]).not.toHaveProperty("projectId");
  });

  it("adds fee legs and links the order and resource", () => {
    const transaction = build_entry_transaction({
      ...lunch,
      projectId: "p1",
      resourceId: "g1",
      orderId: "o1",
      fee: cny("1"),
      feeAccountId: "fees",
    });
    expect(transaction.legs).toEqual([
      { accountId: "cash", money: cny("-25.50") },
      { accountId: "food", money: cny("25.50"), projectId: "p1", resourceId: "g1" },
      { accountId: "cash", money: cny("-1.00") },
      { accountId: "fees", money: cny("1.00"), projectId: "p1", resourceId: "g1" },
    ]);
    expect(transaction.refs).toEqual({ orderId: "o1", subscriptionId: "g1" });
    const ledger = base_ledger();
    ledger.transactions.push(transaction);
    expect(refusal(() => check_ledger(ledger))).toBe("");
  });

  it("moves an income's tax reserve, rounded half away from zero, to its own account", () => {
    const entry: LedgerEntry = { ...lunch, kind: "INCOME", amount: cny("100.05"), counterId: "salary", taxRate: 0.2, reserveAccountId: "usd-like" };
    expect(amounts(entry)).toEqual(["cash 100.05", "salary -100.05", "cash -20.01", "usd-like 20.01"]);
  });

  it.each<[string, Partial<LedgerEntry>, string[]]>([
    ["an opening is incoming", { kind: "OPENING", counterId: "opening" }, ["cash 25.50", "opening -25.50"]],
    ["a transfer is outgoing", { kind: "TRANSFER", counterId: "card" }, ["cash -25.50", "card 25.50"]],
    ["a zero fee adds nothing", { fee: cny("0") }, ["cash -25.50", "food 25.50"]],
    ["a spend keeps no tax reserve", { taxRate: 0.2 }, ["cash -25.50", "food 25.50"]],
    ["a zero tax rate keeps no reserve", { kind: "INCOME", counterId: "salary", taxRate: 0 }, ["cash 25.50", "salary -25.50"]],
  ])("%s", (_label, change, legs) => {
    expect(amounts({ ...lunch, ...change })).toEqual(legs);
  });

  it.each<[string, Partial<LedgerEntry>, string]>([
    ["a zero amount", { amount: cny("0") }, "金额必须大于零"],
    ["a negative amount", { amount: cny("-1") }, "金额必须大于零"],
    ["one account on both sides", { counterId: "cash" }, "两个账户不能相同"],
    ["a fee without an account", { fee: cny("1"), feeAccountId: "" }, "请选择同币种手续费账户"],
    ["a fee in another asset", { fee: { amount: "1", asset: "USD" }, feeAccountId: "fees" }, "请选择同币种手续费账户"],
    ["a reserve kept in the receiving account", { kind: "INCOME", counterId: "salary", taxRate: 0.2, reserveAccountId: "cash" }, "请选择独立预留账户"],
    ["a reserve without an account", { kind: "INCOME", counterId: "salary", taxRate: 0.2 }, "请选择独立预留账户"],
    ["a tax rate with five percentage decimals", { kind: "INCOME", counterId: "salary", taxRate: 0.1234567, reserveAccountId: "r" }, "比例必须为 0–100%，最多四位百分比小数"],
    ["an amount beyond its precision", { amount: cny("1.001") }, "币种或金额精度无效"],
  ])("refuses %s", (_label, change, message) => {
    expect(refusal(() => build_entry_transaction({ ...lunch, ...change }))).toBe(message);
  });
});

describe("build_reconciliation", () => {
  it("records a balance equal to the books without a transaction or a reason", () => {
    const { transaction, record } = build_reconciliation(base_ledger(), "cash", cny("975"), "2025-01-31", "");
    expect(transaction).toBeUndefined();
    expect(record).toMatchObject({ type: "reconciliation", accountId: "cash", date: "2025-01-31", balance: cny("975.00"), createdAt: NOW });
    expect(record.id).toMatch(/^reconcile-[0-9a-f-]{36}$/);
  });

  it("books the difference against the first open equity account, counting only transactions up to the date", () => {
    const ledger = base_ledger();
    ledger.ledgerAccounts.unshift({ id: "old-equity", name: "旧", kind: "EQUITY", archived: true, privacy: "PRIVATE" });
    // Only the spend of 2025-01-10 and the income count by 2025-01-10: 975.00 booked.
    const { transaction, record } = build_reconciliation(ledger, "cash", cny("970.5"), "2025-01-10", "零钱丢失");
    expect(transaction).toMatchObject({
      kind: "ADJUST",
      occurredAt: "2025-01-10",
      legs: [
        { accountId: "cash", money: cny("-4.50") },
        { accountId: "opening", money: cny("4.50") },
      ],
      note: "零钱丢失",
      source: {},
      privacy: "PRIVATE",
    });
    expect(transaction!.idempotencyKey).toMatch(/^adjust-/);
    ledger.transactions.push(transaction!);
    ledger.financeRecords.push(record);
    expect(refusal(() => check_ledger(ledger))).toBe("");
    expect(balances_by_account(ledger).get("cash")).toEqual([cny("970.50")]);
  });

  it("counts an account with no bookings in that asset as zero", () => {
    const { transaction } = build_reconciliation(base_ledger(), "card", cny("-10"), "2025-01-31", "期初欠款");
    expect(transaction!.legs.map((l) => l.money.amount)).toEqual(["-10.00", "10.00"]);
  });

  it.each<[string, () => unknown, string]>([
    ["a difference without a reason", () => build_reconciliation(base_ledger(), "cash", cny("1"), "2025-01-31", "  "), "请填写差额原因"],
    [
      "a ledger without an open adjustment account, even when nothing differs",
      () => {
        const ledger = base_ledger();
        ledger.ledgerAccounts = ledger.ledgerAccounts.filter((account) => account.kind !== "EQUITY");
        return build_reconciliation(ledger, "cash", cny("975"), "2025-01-31", "");
      },
      "请先创建调整账户",
    ],
  ])("refuses %s", (_label, run, message) => {
    expect(refusal(run)).toBe(message);
  });
});

describe("balances and settings", () => {
  it("sums each account per asset in order of first occurrence, up to a date", () => {
    const ledger = base_ledger();
    // Opening -50000.00 USD, then the purchase clears +30000.00 USD and -0.5 BTC.
    expect(balances_by_account(ledger).get("opening")).toEqual([
      { amount: "-20000.00", asset: "USD" },
      { amount: "-0.50000000", asset: "BTC" },
    ]);
    expect(balances_by_account(ledger, "2025-01-09").size).toBe(0);
  });

  it("finds the settings record", () => {
    expect(ledger_preferences(base_ledger())?.id).toBe("f-pref");
    expect(ledger_preferences({})).toBeUndefined();
  });
});
