// The page's AI layer wired to the proposal engine and the bookkeeping
// rules: the accounts it proposes come back in their read form, with the
// privacy default filled in, as the AI layer's own checks expect.
import { describe, expect, it } from "vitest";
import { page_ai_env } from "../../src/lib/ui/page_ai";
import { fake_env } from "../ai/fakes";

describe("page_ai_env", () => {
  it("hands the AI layer reconciled actions in their read form", () => {
    const env = page_ai_env(fake_env().backend);
    const actions = env.engine.reconcile_proposed_accounts({ entities: [], relations: [], events: [] }, [
      {
        type: "ledger.add",
        transaction: {
          id: "t-new",
          occurredAt: "2026-12-16",
          kind: "SPEND",
          legs: [
            { accountId: "unassigned:CNY", money: { amount: "-10.00", asset: "CNY" } },
            { accountId: "expense:0", money: { amount: "10.00", asset: "CNY" } },
          ],
          idempotencyKey: "k",
          createdAt: "2026-12-16T00:00:00.000Z",
          privacy: "PRIVATE",
          source: {},
        },
        evidence: "午饭 10",
      },
    ] as never);
    const added = actions.filter((action) => action.type === "account.add");
    expect(added.length).toBeGreaterThan(0);
    for (const action of added) expect(action.account.privacy).toBeDefined();
  });

  it("reads removal intent clause by clause", () => {
    const { engine } = page_ai_env(fake_env().backend);
    expect(engine.page_has_remove_intent("删除 NAS")).toBe(true);
    expect(engine.page_has_remove_intent("不要解绑 NAS 和路由器")).toBe(false);
  });
});
