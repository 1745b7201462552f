// The holdings view's net worth line, over a vault booked only by spends.
import { flushSync, mount, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import HoldingsView from "../../src/screens/HoldingsView.svelte";
import { snapshot } from "./screen.ts";

// The view asks for exchange rates when it opens; the test answers no network.
beforeEach(() => {
  vi.stubGlobal("fetch", () => Promise.reject(new Error("no network in this test")));
});

afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = "";
});

const spend = (id: string, account: string) => ({
  id,
  occurredAt: "2026-12-01",
  kind: "SPEND",
  legs: [
    { accountId: account, money: { amount: "-35.00", asset: "CNY" } },
    { accountId: "food", money: { amount: "35.00", asset: "CNY" } },
  ],
  source: {},
  idempotencyKey: `k-${id}`,
  createdAt: "2026-12-01T00:00:00.000Z",
  privacy: "PRIVATE",
});

describe("holdings net worth", () => {
  it.each([
    ["a card booked only by spends", [spend("t1", "cmb")], "净资产未计入期初余额：招商银行卡"],
    ["two such accounts", [spend("t1", "cmb"), spend("t2", "unassigned")], "净资产未计入期初余额：招商银行卡、未指定账户"],
    ["no holdings", [], undefined],
  ])("with %s says which balances lack an opening", (_, transactions, line) => {
    const vault = snapshot({
      ledgerAccounts: [
        { id: "cmb", name: "招商银行卡", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" },
        { id: "unassigned", name: "未指定账户", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" },
        { id: "food", name: "餐饮", kind: "EXPENSE", privacy: "PRIVATE" },
      ],
      transactions,
    } as never);
    const target = document.body.appendChild(document.createElement("div"));
    const view = mount(HoldingsView, { target, props: { snapshot: vault, stage: async () => {}, saved: async () => true } });
    flushSync();
    const found = [...target.querySelectorAll("p")].map((p) => p.textContent ?? "").find((text) => text.startsWith("净资产未计入"));
    expect(found).toBe(line);
    void unmount(view);
  });
});
