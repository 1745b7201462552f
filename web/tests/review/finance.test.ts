// The finance-action editor's rules: two-leg amounts by kind, and when a
// list may be booked on the vault.
import { describe, expect, it } from "vitest";
import { parse_money_sentence } from "../../src/lib/bookkeeping";
import type { FinanceActionInput } from "../../src/lib/money";
import {
  FINANCE_INVALID_TEXT,
  finance_list_error,
  kind_name,
  new_spend,
  set_asset,
  set_kind,
  set_leg_account,
  two_leg_amounts,
} from "../../src/lib/review/finance.ts";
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

describe("editing an entry's accounts, kind and currency", () => {
  const legs = (actions: FinanceActionInput[], index = 0) => {
    const entry = actions.filter((action) => action.type === "ledger.add")[index];
    if (entry?.type !== "ledger.add") throw new Error("no entry");
    return entry.transaction.legs;
  };
  const names = (actions: FinanceActionInput[]) => {
    const accounts = [...(vault().ledgerAccounts ?? []), ...actions.flatMap((action) => (action.type === "account.add" ? [action.account] : []))];
    return (index: number) => legs(actions, index).map((leg) => accounts.find((account) => account.id === leg.accountId)?.name ?? leg.accountId);
  };
  const added = (actions: FinanceActionInput[]) => actions.filter((action) => action.type === "account.add").length;
  const index_of_first = (actions: FinanceActionInput[]) => actions.findIndex((action) => action.type === "ledger.add");

  it("puts a leg on a new account by name, and drops an account no leg uses any more", () => {
    const start = entries();
    const first = index_of_first(start);
    const renamed = set_leg_account(vault(), start, first, 0, "招行卡");
    expect(names(renamed)(0)[0]).toBe("招行卡");
    const back = set_leg_account(vault(), renamed, index_of_first(renamed), 0, "");
    expect(names(back)(0)[0]).toBe("未指定账户");
    expect(back.some((action) => action.type === "account.add" && action.account.name === "招行卡")).toBe(false);
    expect(added(back)).toBeLessThanOrEqual(added(start));
  });

  it("turns a spend into income with the amounts reversed and the income fallback, and a transfer without a second account", () => {
    const start = entries();
    const first = index_of_first(start);
    const income = set_kind(vault(), start, first, "INCOME");
    expect(legs(income).map((leg) => leg.money.amount)).toEqual(["8.00", "-8.00"]);
    expect(names(income)(0)[1]).toBe("其他收入");
    // Dropping an unused account moves the entries: the index is read again.
    const transfer = set_kind(vault(), income, index_of_first(income), "TRANSFER");
    expect(legs(transfer).map((leg) => [leg.money.amount, leg.accountId === ""])).toEqual([["-8.00", false], ["8.00", true]]);
    expect(finance_list_error(transfer, vault())).not.toBe("");
  });

  it("moves every leg to another currency and binds the first leg for it", () => {
    const start = entries();
    const usd = set_asset(vault(), start, index_of_first(start), "USD");
    expect(legs(usd).map((leg) => leg.money.asset)).toEqual(["USD", "USD"]);
    expect(names(usd)(0)[0]).toBe("未指定账户");
    expect(legs(usd)[0]!.accountId).not.toBe(legs(start)[0]!.accountId);
  });

  it("adds a spend of today with blank amounts, invalid until an amount is typed", () => {
    const added_entry = new_spend(vault(), [], "手动记账");
    const entry = added_entry.find((action) => action.type === "ledger.add");
    if (entry?.type !== "ledger.add") throw new Error("no entry");
    expect(entry.transaction.kind).toBe("SPEND");
    expect(entry.evidence).toBe("手动记账");
    expect(entry.transaction.legs.map((leg) => leg.money.amount)).toEqual(["", ""]);
    expect(finance_list_error(added_entry, vault())).not.toBe("");
    entry.transaction.legs[0]!.money.amount = "-3";
    entry.transaction.legs[1]!.money.amount = "3";
    expect(finance_list_error(added_entry, vault())).toBe("");
  });
});
