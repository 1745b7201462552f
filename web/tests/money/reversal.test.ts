// Reversals and the page's dry run of a proposal's finance actions.
import { describe, expect, it } from "vitest";
import {
  check_ledger,
  page_apply_finance_actions,
  page_build_reversal,
  type FinanceAction,
  type Transaction,
} from "../../src/lib/money";
import { base_ledger, freeze_clock_at_now, leg, NOW, refusal, tx } from "./fixtures";

freeze_clock_at_now();

const booked = tx("t-1", "SPEND", [leg("cash", "-12.5", "CNY", { projectId: "p1" }), leg("food", "12.5")], {
  precision: "month",
  payee: "食堂",
  note: "午饭",
  refs: { orderId: "o1" },
  source: { captureId: "c-old", import: "bank.csv" },
  privacy: "SECRET",
});

describe("page_build_reversal", () => {
  it("negates every leg canonically and keeps the rest of the booking", () => {
    const reversal = page_build_reversal(booked, "2025-03-08", "tx-r", "reverse-r");
    expect(JSON.stringify(reversal)).toBe(
      JSON.stringify({
        id: "tx-r",
        occurredAt: "2025-03-08",
        precision: "month",
        kind: "SPEND",
        legs: [
          { accountId: "cash", money: { amount: "12.50", asset: "CNY" }, projectId: "p1" },
          { accountId: "food", money: { amount: "-12.50", asset: "CNY" } },
        ],
        payee: "食堂",
        note: "冲正：午饭",
        refs: { orderId: "o1" },
        source: {},
        idempotencyKey: "reverse-r",
        reversalOf: "t-1",
        createdAt: NOW,
        privacy: "SECRET",
      }),
    );
  });

  it("shares nothing with the reversed transaction", () => {
    const reversal = page_build_reversal(booked);
    reversal.refs!.orderId = "changed";
    reversal.legs[0]!.money.amount = "0";
    expect(booked.refs).toEqual({ orderId: "o1" });
    expect(booked.legs[0]!.money.amount).toBe("-12.5");
  });

  it.each([
    [{ note: "午饭", payee: "食堂" }, "冲正：午饭"],
    [{ note: undefined, payee: "食堂" }, "冲正：食堂"],
    [{ note: undefined, payee: undefined }, "冲正："],
  ])("writes the note from %j as %s", (texts, note) => {
    expect(page_build_reversal({ ...booked, ...texts }).note).toBe(note);
  });

  it("defaults to today with new tx and reverse ids", () => {
    const reversal = page_build_reversal(booked);
    expect(reversal.occurredAt).toBe("2025-03-07");
    expect(reversal.id).toMatch(/^tx-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(reversal.idempotencyKey).toMatch(/^reverse-[0-9a-f-]{36}$/);
  });

  it("refuses to reverse a reversal", () => {
    const reversal = page_build_reversal(booked);
    expect(refusal(() => page_build_reversal(reversal))).toBe("不能冲正冲正记录");
  });

  it("builds a reversal that the ledger check accepts beside the original", () => {
    const ledger = base_ledger();
    const income = ledger.transactions[1]!;
    ledger.transactions.push(page_build_reversal(income, "2025-03-07"));
    expect(refusal(() => check_ledger(ledger))).toBe("");
  });
});

describe("page_apply_finance_actions", () => {
  const new_spend: Transaction = tx("t-new", "SPEND", [leg("wallet", "-8.00"), leg("food", "8.00")], {
    source: { import: "note.txt", captureId: "c-other" },
  });
  const main_actions: FinanceAction[] = [
    { type: "account.add", account: { id: "wallet", name: "  钱包 ", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" } },
    { type: "ledger.add", transaction: new_spend, evidence: "午饭 8 元" },
    { type: "ledger.reverse", transactionId: "t-new", id: "t-new-r", idempotencyKey: "reverse-new", occurredAt: "2025-03-07" },
  ];

  it("adds the account, books the transaction for the capture and reverses it", () => {
    const ledger = base_ledger();
    const before = JSON.stringify(ledger);
    const result = page_apply_finance_actions(ledger, main_actions, { id: "c-1" });

    expect(JSON.stringify(ledger)).toBe(before);
    expect(result.revision).toBe(7);
    expect(result.ledgerAccounts.at(-1)).toEqual({ id: "wallet", name: "钱包", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" });
    const [added, reversal] = result.transactions.slice(-2);
    expect(added).toEqual({ ...new_spend, source: { import: "note.txt", captureId: "c-1" } });
    expect(reversal).toMatchObject({ id: "t-new-r", reversalOf: "t-new", idempotencyKey: "reverse-new", source: {} });
    expect(reversal!.legs.map((l) => l.money.amount)).toEqual(["8.00", "-8.00"]);
  });

  it("keeps the proposed source without a capture", () => {
    const result = page_apply_finance_actions(base_ledger(), main_actions.slice(0, 2), null);
    expect(result.transactions.at(-1)!.source).toEqual({ import: "note.txt", captureId: "c-other" });
  });

  it("takes missing ledger lists as empty", () => {
    const result = page_apply_finance_actions({ entities: [] }, [main_actions[0]!]);
    expect(result.ledgerAccounts).toHaveLength(1);
    expect(result.transactions).toEqual([]);
  });

  const income_reversal: FinanceAction = {
    type: "ledger.reverse",
    transactionId: "t-income",
    id: "r-income",
    idempotencyKey: "reverse-income",
    occurredAt: "2025-03-07",
  };

  it.each<[string, FinanceAction[], string]>([
    ["a second booking of one idempotency key", [{ type: "ledger.add", transaction: { ...new_spend, id: "x", idempotencyKey: "key-t-spend" }, evidence: "8" }], "这笔流水已存在"],
    ["a reversal of a missing transaction", [{ ...income_reversal, transactionId: "gone" }], "找不到原流水"],
    ["a reversal of a reversal", [income_reversal, { ...income_reversal, transactionId: "r-income", id: "r2", idempotencyKey: "k2" }], "不能冲正冲正记录"],
    ["a second reversal of one transaction", [income_reversal, { ...income_reversal, id: "r2", idempotencyKey: "k2" }], "冲正对象无效或已经冲正"],
    ["a reversal dated before its transaction", [{ ...income_reversal, occurredAt: "2025-01-01" }], "冲正对象无效或已经冲正"],
    ["an account that fails its form", [{ type: "account.add", account: { id: "w", name: "   ", kind: "ASSET", privacy: "PRIVATE" } }], "账户名称无效"],
    ["a booking on an unknown account", [main_actions[1]!], "流水账户不存在"],
  ])("refuses %s", (_label, actions, message) => {
    const ledger = base_ledger();
    const before = JSON.stringify(ledger);
    expect(refusal(() => page_apply_finance_actions(ledger, actions, { id: "c-1" }))).toBe(message);
    expect(JSON.stringify(ledger)).toBe(before);
  });
});
