// Texts drawn by the screens: the cloud account's balance and the ledger's
// project report, word for word.
import { flushSync } from "svelte";
import { describe, expect, it, vi } from "vitest";
import CloudAccount from "../../src/screens/CloudAccount.svelte";
import LedgerPage from "../../src/screens/LedgerPage.svelte";
import { entity, show, snapshot, test_root } from "./screen.ts";

/** The element `selector` names in `page`, once the screen's loads have drawn it. */
async function drawn(page: HTMLElement, selector: string): Promise<Element> {
  return vi.waitFor(() => {
    flushSync();
    const element = page.querySelector(selector);
    if (element === null) throw new Error(`${selector} is not drawn yet`);
    return element;
  });
}

describe("the cloud account's balance", () => {
  it.each([
    [{ total: 300, monthly: 100, topup: 200 }, "300次可用"],
    [{ total: null, monthly: null, topup: null }, "—次可用"],
    [{ unlimited: true, total: 300 }, "不限次数"],
  ])("reads %j as %s", async (balance, text) => {
    const root = test_root({
      data: {
        read_cloud_status: async () => ({ connected: true, email: "me@example.com" }),
        cloud_request: async (path: string) => (path === "/api/account/balance" ? balance : {}),
      },
    });
    root.core.state = "ready";
    const page = show(root, CloudAccount);
    const line = await drawn(page, "#cloud-account p");
    expect(line.firstChild?.textContent?.trim()).toBe(text);
  });
});

describe("the ledger's project report", () => {
  it("lists the allocations used under 所用分摊, each as resource · date 起", async () => {
    const root = test_root();
    root.core.state = "ready";
    const day = `${root.core.month}-05`;
    const commercial = { id: "f-commercial", entityId: "site", key: "commercial", valueType: "boolean", value: true, privacy: "PRIVATE", searchable: false };
    root.core.snapshot = snapshot({
      entities: [entity("site", { name: "网站", category: "Project", fields: [commercial as never] }), entity("vps", { name: "云主机", category: "Server" })],
      ledgerAccounts: [
        { id: "cash", name: "现金", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" },
        { id: "hosting", name: "服务器", kind: "EXPENSE", privacy: "PRIVATE" },
      ],
      allocationRules: [{ id: "rule-vps", resourceId: "vps", effectiveFrom: "2020-01-01", shares: [{ projectId: "site", weight: 1 }] }],
      transactions: [
        {
          id: "t-vps",
          occurredAt: day,
          kind: "SPEND",
          legs: [
            { accountId: "cash", money: { amount: "-50.00", asset: "CNY" } },
            { accountId: "hosting", money: { amount: "50.00", asset: "CNY" }, resourceId: "vps" },
          ],
          source: {},
          idempotencyKey: "k-vps",
          createdAt: `${day}T08:00:00.000Z`,
          privacy: "PRIVATE",
        },
      ],
    } as never);
    const page = show(root, LedgerPage);
    [...page.querySelectorAll<HTMLButtonElement>("[role=tab]")].find((tab) => tab.textContent === "项目")?.click();
    flushSync();
    const report = page.querySelector(".project-report");
    expect([...(report?.querySelectorAll("*") ?? [])].filter((element) => element.textContent?.startsWith("所用分摊")).map((element) => element.textContent)).toEqual(["所用分摊"]);
    expect([...(report?.querySelectorAll("li") ?? [])].map((item) => item.textContent)).toEqual(["云主机 · 2020-01-01 起"]);
  });
});
