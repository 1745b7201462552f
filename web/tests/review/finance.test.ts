// The finance-action editor's rules: two-leg amounts by kind, and when a
// list may be booked on the vault.
import { describe, expect, it } from "vitest";
import { parse_money_sentence } from "../../src/lib/bookkeeping";
import type { FinanceActionInput } from "../../src/lib/money";
import { FINANCE_INVALID_TEXT, finance_list_error, kind_name, two_leg_amounts } from "../../src/lib/review/finance.ts";
import { vault } from "../proposal/fixtures.ts";

const entries = (): FinanceActionInput[] => parse_money_sentence("早饭8块，打车35", vault(), "2025-01-05")!.financeActions as FinanceActionInput[];

describe("two_leg_amounts", () => {
  it.each([
    ["SPEND", "25", ["-25", "25"]],
    ["INCOME", "25", ["25", "-25"]],
    ["OPENING", "-7", ["7", "-7"]],
    ["TRANSFER", " 3.5 ", ["-3.5", "3.5"]],
    ["SPEND", "", ["", ""]],
  ])("%s %j", (kind, text, legs) => {
    expect(two_leg_amounts(kind, text)).toEqual(legs);
  });

  it("names every kind, and an unknown one as itself", () => {
    expect(["SPEND", "INCOME", "TRANSFER", "TRADE", "OPENING", "ADJUST", "X"].map(kind_name)).toEqual(["支出", "收入", "转账", "交易", "期初余额", "调整", "X"]);
  });
});

describe("finance_list_error", () => {
  const edited = (change: (actions: FinanceActionInput[]) => void) => {
    const actions = entries();
    change(actions);
    return finance_list_error(actions, vault());
  };
  const first_entry = (actions: FinanceActionInput[]) => {
    const found = actions.find((action) => action.type === "ledger.add");
    if (found?.type !== "ledger.add") throw new Error("no entry");
    return found.transaction;
  };

  it("accepts the parsed list and an empty one", () => {
    expect(finance_list_error(entries(), vault())).toBe("");
    expect(finance_list_error([], vault())).toBe("");
  });

  it.each([
    ["every leg zero", (actions: FinanceActionInput[]) => first_entry(actions).legs.forEach((leg) => (leg.money.amount = "0")), FINANCE_INVALID_TEXT],
    ["a blank amount", (actions: FinanceActionInput[]) => (first_entry(actions).legs[0]!.money.amount = ""), null],
    ["legs that do not balance", (actions: FinanceActionInput[]) => (first_entry(actions).legs[0]!.money.amount = "-9"), null],
    ["a date that is none", (actions: FinanceActionInput[]) => (first_entry(actions).occurredAt = "2025-13-40"), null],
  ])("refuses %s", (_name, change, message) => {
    const error = edited(change);
    expect(error).not.toBe("");
    if (message) expect(error).toBe(message);
  });
});
