// The strict record forms: what they refuse and what they fill in.
import { describe, expect, it } from "vitest";
import {
  AccountSchema,
  FinanceActionSchema,
  TransactionSchema,
  is_calendar_date,
  read_form,
} from "../../src/lib/money";
import { leg, refusal, tx } from "./fixtures";

describe("calendar dates", () => {
  it.each([
    ["2024-02-29", true],
    ["2023-02-29", false],
    ["2000-02-29", true],
    ["1900-02-29", false],
    ["2025-02-30", false],
    ["2025-04-31", false],
    ["2025-12-31", true],
    ["2025-13-01", false],
    ["2025-00-10", false],
    ["2025-01-00", false],
    ["2025-1-01", false],
    ["2024-05-01T10:00:00Z", false],
  ])("%s is a real day: %s", (text, real) => {
    expect(is_calendar_date(text)).toBe(real);
  });
});

describe("record forms", () => {
  it("trims an account's name and fills the default privacy", () => {
    expect(read_form(AccountSchema, { id: "a", name: "  现金 ", kind: "ASSET" })).toEqual({
      id: "a",
      name: "现金",
      kind: "ASSET",
      privacy: "PRIVATE",
    });
  });

  const good = tx("t", "SPEND", [leg("a", "-1"), leg("b", "1")]);

  it.each<[string, unknown, string]>([
    ["an unknown key in refs", { ...good, refs: { orderId: "o", extra: "x" } }, "记录含未知字段"],
    ["an unknown key in source", { ...good, source: { captureId: "c", url: "x" } }, "记录含未知字段"],
    ["an unknown key in a leg's money", { ...good, legs: [{ ...leg("a", "-1"), money: { amount: "-1", asset: "CNY", rate: 1 } }, leg("b", "1")] }, "币种或金额精度无效"],
    ["a missing source", { ...good, source: undefined }, "记录格式无效"],
    ["a missing privacy", { ...good, privacy: undefined }, "隐私级别无效"],
    ["31 legs", { ...good, legs: Array.from({ length: 31 }, () => leg("a", "0")) }, "分录数量无效"],
    ["a creation time without a zone", { ...good, createdAt: "2025-01-10T08:00:00" }, "时间无效"],
    ["a note of 5001 characters", { ...good, note: "x".repeat(5001) }, "备注过长"],
  ])("refuses a transaction with %s", (_label, value, message) => {
    expect(refusal(() => read_form(TransactionSchema, value))).toBe(message);
  });

  it.each([
    "2025-01-10T08:00:00Z",
    "2025-01-10T08:00:00.123Z",
    "2025-01-10T08:00:00+08:00",
  ])("accepts the creation time %s", (createdAt) => {
    expect(refusal(() => read_form(TransactionSchema, { ...good, createdAt }))).toBe("");
  });

  it("refuses an unknown finance action and blank evidence", () => {
    expect(refusal(() => read_form(FinanceActionSchema, { type: "ledger.delete" }))).toBe("未知账本动作");
    expect(refusal(() => read_form(FinanceActionSchema, { type: "ledger.add", transaction: good, evidence: "" }))).toBe("原文依据无效");
  });
});
