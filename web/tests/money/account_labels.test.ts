// Accounts named together are told apart: the currency after a name that
// another account bears too, and the archive mark where archived accounts
// are listed beside the live ones.
import { describe, expect, it } from "vitest";
import { account_labels } from "../../src/lib/money/index.ts";

const UNASSIGNED_CNY = { id: "a1", name: "未指定账户", asset: "CNY" };
const UNASSIGNED_CNY_ARCHIVED = { id: "a2", name: "未指定账户", asset: "CNY", archived: true };
const UNASSIGNED_USD = { id: "a3", name: "未指定账户", asset: "USD" };
const CASH = { id: "a4", name: "现金", asset: "CNY" };
const OTHER_SPENDING = { id: "a5", name: "其他支出" };

describe("account_labels", () => {
  it.each([
    ["names borne once stay as they are", [CASH, OTHER_SPENDING], {}, ["现金", "其他支出"]],
    ["a shared name takes each account's currency", [UNASSIGNED_CNY, UNASSIGNED_USD, CASH], {}, ["未指定账户（CNY）", "未指定账户（USD）", "现金"]],
    [
      "an archived account is marked where archived ones are listed",
      [UNASSIGNED_CNY, UNASSIGNED_CNY_ARCHIVED, UNASSIGNED_USD],
      { mark_archived: true },
      ["未指定账户（CNY）", "未指定账户（CNY）（已归档）", "未指定账户（USD）"],
    ],
    ["the archive mark is left out unless asked for", [UNASSIGNED_CNY_ARCHIVED, CASH], {}, ["未指定账户", "现金"]],
    ["an archived account borne once is marked alone", [UNASSIGNED_CNY_ARCHIVED, CASH], { mark_archived: true }, ["未指定账户（已归档）", "现金"]],
    ["an account listed twice is one bearer", [CASH, CASH], {}, ["现金"]],
    ["shared names without a currency stay as they are", [OTHER_SPENDING, { ...OTHER_SPENDING, id: "a6" }], {}, ["其他支出", "其他支出"]],
  ])("%s", (_, accounts, options, labels) => {
    expect([...account_labels(accounts, options).values()]).toEqual(labels);
  });
});
