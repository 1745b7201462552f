// Fee proposals from free-text costs.
import { describe, expect, it } from "vitest";
import { propose_fees_from_cost } from "../../src/lib/bookkeeping";
import { PageProposalSchema } from "../../src/lib/records/proposal_schema";
import { entity, field } from "./fixtures";

describe("propose_fees_from_cost", () => {
  it("proposes the fee field of a plain cost text", () => {
    const server = entity("s1", "VPS", "Server", { fields: [field("cost", "每年 99 元")], updatedAt: "2025-02-01T00:00:00Z" });
    const [entry, ...rest] = propose_fees_from_cost({ entities: [server] });
    expect(rest).toEqual([]);
    expect(entry).toEqual({
      entityId: "s1",
      text: "每年 99 元",
      proposal: {
        entitiesToCreate: [],
        entitiesToUpdate: [
          {
            id: "s1",
            name: "VPS",
            type: "Server",
            status: "ACTIVE",
            attributes: { fee: { amount: "99.00", asset: "CNY" }, billing_period: "yearly" },
            notes: "",
            evidence: "每年 99 元",
            expectedUpdatedAt: "2025-02-01T00:00:00Z",
          },
        ],
        relationsToCreate: [],
        eventsToCreate: [],
        uncertainty: [],
      },
    });
    expect(PageProposalSchema.safeParse(entry?.proposal).success).toBe(true);
  });

  it.each([
    ["$5 per month", "Subscription", "Subscription", "monthly", "USD 5.00"],
    ["10 美元/Year", "Domain", "Domain", "yearly", "USD 10.00"],
    ["每月 30 块", "Website Account", "Account", "monthly", "CNY 30.00"],
    ["按量 0.5 元", "AI Provider Account", "Account", "usage", "CNY 0.50"],
  ])("%j on a %s gives type %s, period %s and %s", (cost, category, type, period, fee) => {
    const [entry] = propose_fees_from_cost({ entities: [entity("e1", "x", category, { fields: [field("cost", cost)] })] });
    const update = entry?.proposal.entitiesToUpdate[0];
    expect(update?.type).toBe(type);
    expect(update?.attributes["billing_period"]).toBe(period);
    const money = update?.attributes["fee"] as { amount: string; asset: string };
    expect(`${money.asset} ${money.amount}`).toBe(fee);
  });

  it.each([
    ["a hedged cost", { fields: [field("cost", "约 99 元")] }],
    ["a cost of two amounts", { fields: [field("cost", "99 元或 10 美元")] }],
    ["a cost without currency", { fields: [field("cost", "99")] }],
    ["a cost that is no text", { fields: [field("cost", { amount: "9.00", asset: "CNY" })] }],
    ["a SECRET cost", { fields: [field("cost", "99 元", "SECRET")] }],
    ["an entity that has a fee", { fields: [field("cost", "99 元"), field("fee", { amount: "9.00", asset: "CNY" })] }],
    ["a SECRET entity", { privacy: "SECRET", fields: [field("cost", "99 元")] }],
  ])("passes over %s", (_label, extra) => {
    expect(propose_fees_from_cost({ entities: [entity("e1", "x", "Server", extra)] })).toEqual([]);
  });
});
