// The finance analytics on small fixtures, amounts compared as exact texts.
import { describe, expect, it } from "vitest";
import {
  allocation_for,
  compute_project_profit,
  expected_charges,
  fixed_costs,
  ledger_report,
  month_end,
  order_receivable,
  query_transactions,
  type LedgerQuery,
} from "../../src/lib/analytics";
import { page_build_reversal } from "../../src/lib/money";
import { cny, entity, leg, money_field, rule, snapshot, text_field, tx } from "./fixtures";

describe("allocation_for", () => {
  it("splits by the rule in force; rounding leftovers stay idle or go back onto the last share", () => {
    const cases: { shares: [string, number][]; amount: string; expected: string[]; idle: string }[] = [
      { shares: [["p1", 0.333333], ["p2", 0.333333], ["p3", 0.333333]], amount: "100.00", expected: ["33.33", "33.33", "33.33"], idle: "0.01" },
      // Each rounds 0.005 up: 0.01 + 0.01 = 0.02 exceeds 0.01, the excess returns to the last share.
      { shares: [["p1", 0.5], ["p2", 0.5]], amount: "0.01", expected: ["0.01", "0.00"], idle: "0.00" },
      { shares: [["p1", 0.5], ["p2", 0.5]], amount: "-0.01", expected: ["-0.01", "0.00"], idle: "0.00" },
      { shares: [["p1", 0.25]], amount: "10.00", expected: ["2.50"], idle: "7.50" },
    ];
    for (const { shares, amount, expected, idle } of cases) {
      const result = allocation_for(snapshot({ allocationRules: [rule("r", "srv", shares)] }), "srv", "2025-03-01", cny(amount));
      expect(result.ruleId).toBe("r");
      expect(result.shares.map((share) => share.amount.amount)).toEqual(expected);
      expect(result.idle).toEqual(cny(idle));
    }
  });

  it("takes the rule whose period holds the date, its end day excluded; without one everything is idle", () => {
    const rules = [rule("old", "srv", [["p1", 1]], "2025-01-01", "2025-03-01"), rule("new", "srv", [["p2", 1]], "2025-03-01")];
    const s = snapshot({ allocationRules: rules });
    expect(allocation_for(s, "srv", "2025-02-28", cny("5.00")).ruleId).toBe("old");
    expect(allocation_for(s, "srv", "2025-03-01", cny("5.00")).shares).toEqual([{ projectId: "p2", amount: cny("5.00") }]);
    expect(allocation_for(s, "srv", "2024-12-31", cny("5.00"))).toEqual({ ruleId: undefined, shares: [], idle: cny("5.00") });
    expect(allocation_for(s, "other", "2025-03-01", cny("5.00")).idle).toEqual(cny("5.00"));
    // A rule appended to the same list afterwards is seen, not hidden by an earlier lookup.
    s.allocationRules.push(rule("late", "other", [["p1", 1]]));
    expect(allocation_for(s, "other", "2025-03-01", cny("5.00")).ruleId).toBe("late");
  });
});

describe("fixed_costs", () => {
  it("brings fees to a month by billing period and totals all but usage fees", () => {
    const s = snapshot({
      entities: [
        entity("vps", "Server", [money_field("fee", "120.00"), text_field("billing_period", "yearly")]),
        entity("mail", "Subscription", [money_field("fee", "10.00"), text_field("billing_period", "quarterly")]),
        entity("api", "Subscription", [money_field("fee", "99.00"), text_field("billing_period", "usage")]),
        entity("dns", "Subscription", [money_field("fee", "5.00", "USD")]),
        entity("old", "Server", [money_field("fee", "1.00")], { status: "INACTIVE" }),
        entity("gone", "Server", [money_field("fee", "1.00")], { status: "ARCHIVED" }),
        entity("vault", "Server", [money_field("fee", "1.00")], { privacy: "SECRET" }),
        entity("secretfee", "Server", [money_field("fee", "1.00", "CNY", "SECRET")]),
        entity("textfee", "Server", [text_field("fee", "1.00")]),
      ],
      allocationRules: [rule("r", "vps", [["p1", 0.5]])],
    });
    const result = fixed_costs(s, "2025-03-01");
    expect(result.rows.map((row) => [row.entity.id, row.monthly.amount, row.usage])).toEqual([
      ["vps", "10.00", false],
      ["mail", "3.33", false],
      ["api", "99.00", true],
      ["dns", "5.00", false],
    ]);
    expect(result.totals).toEqual([cny("13.33"), { amount: "5.00", asset: "USD" }]);
    expect(result.idle).toEqual([cny("8.33"), { amount: "5.00", asset: "USD" }]);
    expect(result.rows[0]?.allocation.shares).toEqual([{ projectId: "p1", amount: cny("5.00") }]);
  });
});

describe("compute_project_profit", () => {
  const projects = [entity("p1", "Project"), entity("p2", "Project"), entity("px", "Project", [], { privacy: "SECRET" })];

  it("counts income, direct and allocated cost per project, idle capacity and avoidable cost", () => {
    const s = snapshot({
      entities: [
        ...projects,
        entity("srv", "Server", [money_field("fee", "30.00"), text_field("avoidable_project", "p2")]),
      ],
      allocationRules: [rule("r", "srv", [["p1", 0.5], ["p2", 0.25]])],
      transactions: [
        tx("INCOME", [leg("cash", "500.00"), leg("sales", "-500.00", "CNY", { projectId: "p1" })]),
        tx("SPEND", [leg("cash", "-80.00"), leg("hosting", "80.00", "CNY", { projectId: "p1" })]),
        tx("SPEND", [leg("cash", "-40.00"), leg("hosting", "40.00", "CNY", { resourceId: "srv" })]),
        tx("SPEND", [leg("cash", "-9.00"), leg("hosting", "9.00")], { occurredAt: "2025-04-01" }),
        // Month precision counts at the month's end, after the period.
        tx("SPEND", [leg("cash", "-7.00"), leg("hosting", "7.00")], { occurredAt: "2025-03-01", precision: "month" }),
      ],
    });
    const result = compute_project_profit(s, "2025-03-01", "2025-03-30");
    expect(result.transactions).toHaveLength(3);
    expect(result.income).toEqual([cny("500.00")]);
    expect(result.expense).toEqual([cny("120.00")]);
    expect(result.idle).toEqual([cny("10.00")]);
    expect(result.projects.map((p) => p.id)).toEqual(["p1", "p2"]);
    const [p1, p2] = result.projects;
    expect(p1).toMatchObject({ income: [cny("500.00")], direct: [cny("80.00")], allocated: [cny("20.00")], profit: [cny("400.00")], avoidable: [], ruleIds: ["r"] });
    expect(p2).toMatchObject({ income: [], direct: [], allocated: [cny("10.00")], profit: [cny("-10.00")], avoidable: [cny("30.00")], ruleIds: ["r"] });
  });

  it("splits a reversal on the reversed transaction's date, so it cancels even after the rule changed", () => {
    const original = tx("SPEND", [leg("cash", "-60.00"), leg("hosting", "60.00", "CNY", { resourceId: "srv" })], { occurredAt: "2025-02-10" });
    const reversal = page_build_reversal(original, "2025-03-10", "t-rev", "reverse-1");
    const s = snapshot({
      entities: projects,
      allocationRules: [rule("a", "srv", [["p1", 1]], "2025-01-01", "2025-03-01"), rule("b", "srv", [["p2", 1]], "2025-03-01")],
      transactions: [original, reversal],
    });
    const result = compute_project_profit(s, "2025-01-01", "2025-12-31");
    expect(result.projects.map((p) => [p.id, p.allocated])).toEqual([
      ["p1", [cny("0.00")]],
      ["p2", []],
    ]);
    expect(result.idle).toEqual([cny("0.00")]);
  });
});

describe("order_receivable", () => {
  it("sets income booked for the order against its quote, other currencies apart", () => {
    const order = entity("o1", "Order", [money_field("quote", "1000.00")]);
    const s = snapshot({
      entities: [order],
      transactions: [
        tx("INCOME", [leg("cash", "300.00"), leg("sales", "-300.00")], { refs: { orderId: "o1" } }),
        tx("INCOME", [leg("usd", "20.00", "USD"), leg("sales", "-20.00", "USD")], { refs: { orderId: "o1" } }),
        tx("INCOME", [leg("cash", "50.00"), leg("sales", "-50.00")], { refs: { orderId: "o2" } }),
      ],
    });
    expect(order_receivable(s, order)).toEqual({
      quote: cny("1000.00"),
      paid: cny("300.00"),
      due: cny("700.00"),
      otherCurrencies: [{ amount: "20.00", asset: "USD" }],
    });
    expect(order_receivable(s, entity("o2", "Order"))).toBeUndefined();
    expect(order_receivable(s, entity("o3", "Order", [money_field("quote", "5.00", "CNY", "SECRET")]))).toBeUndefined();
  });
});

describe("expected_charges", () => {
  const subscriptions = [
    entity("s1", "Subscription", [money_field("fee", "30.00")]),
    entity("s2", "Subscription", [money_field("fee", "12.00")]),
    entity("s3", "Subscription", [money_field("fee", "5.00")], { privacy: "SECRET" }),
    entity("s4", "Subscription"),
  ];
  const event = (id: string, entityId: string, dueAt: string, extra: Record<string, string> = {}) => ({
    id, entityId, type: "RENEWAL", status: "UPCOMING", dueAt, ...extra,
  });

  it("moves recurring events into the month, clamps the day and compares what was booked", () => {
    const s = snapshot({
      entities: subscriptions,
      events: [
        event("e1", "s1", "2025-01-31", { recurrence: "monthly" }),
        event("e2", "s2", "2024-04-15T09:00:00Z", { recurrence: "yearly", type: "PAYMENT_DUE" }),
        event("e3", "s1", "2025-05-01", { recurrence: "monthly" }),
        event("e4", "s1", "2025-04-02", { policy: "DO_NOT_RENEW" }),
        event("e5", "s1", "2025-04-02", { status: "DONE" }),
        event("e6", "s3", "2025-04-02"),
        event("e7", "s4", "2025-04-02"),
        event("e8", "s1", "2025-04-09", { type: "EXPIRY" }),
      ],
      transactions: [
        tx("SPEND", [leg("cash", "-25.00"), leg("hosting", "25.00")], { occurredAt: "2025-04-03", refs: { subscriptionId: "s1" } }),
        tx("SPEND", [leg("cash", "-8.00"), leg("hosting", "8.00", "CNY", { resourceId: "s1" })], { occurredAt: "2025-04-20" }),
        tx("SPEND", [leg("cash", "-99.00"), leg("hosting", "99.00", "CNY", { resourceId: "s1" })], { occurredAt: "2025-05-01" }),
      ],
    });
    const charges = expected_charges(s, "2025-04");
    expect(charges.map((c) => [c.id, c.due, c.expected.amount, c.actual?.amount, c.difference?.amount])).toEqual([
      ["e1", "2025-04-30", "30.00", "33.00", "3.00"],
      ["e2", "2025-04-15T09:00:00Z", "12.00", undefined, undefined],
    ]);
  });

  it("clamps a yearly 29 February to the 28th in a common year", () => {
    const s = snapshot({ entities: subscriptions, events: [event("e1", "s1", "2024-02-29", { recurrence: "yearly" })] });
    expect(expected_charges(s, "2025-02").map((c) => c.due)).toEqual(["2025-02-28"]);
    expect(month_end("2024-02")).toBe("2024-02-29");
  });
});

describe("query_transactions and ledger_report", () => {
  const query = (extra: Partial<LedgerQuery> = {}): LedgerQuery => ({
    from: "2025-03-01", to: "2025-03-31", projectId: "", accountId: "", search: "", metric: "all", groupBy: "project", ...extra,
  });
  const entities = [
    entity("p1", "Project"),
    entity("srv", "Server"),
    entity("ps", "Project", [], { privacy: "SECRET" }),
    entity("os", "Order", [], { privacy: "SECRET" }),
  ];
  const visible = [
    tx("INCOME", [leg("cash", "100.00"), leg("sales", "-100.00", "CNY", { projectId: "p1" })], { payee: "Acme Corp" }),
    tx("SPEND", [leg("cash", "-40.00"), leg("hosting", "40.00", "CNY", { resourceId: "srv" })], { note: "VPS 续费" }),
    tx("SPEND", [leg("cash", "-3.00"), leg("hosting", "3.00")], { occurredAt: "2025-03-01", precision: "month" }),
  ];
  const hidden = [
    tx("SPEND", [leg("cash", "-1.00"), leg("hosting", "1.00")], { privacy: "SECRET" }),
    tx("TRANSFER", [leg("hidden", "-1.00"), leg("cash", "1.00")]),
    tx("SPEND", [leg("cash", "-1.00"), leg("hosting", "1.00", "CNY", { projectId: "ps" })]),
    tx("SPEND", [leg("cash", "-1.00"), leg("hosting", "1.00", "CNY", { resourceId: "ps" })]),
    tx("INCOME", [leg("cash", "1.00"), leg("sales", "-1.00")], { refs: { orderId: "os" } }),
  ];
  const s = snapshot({ entities, transactions: [...visible, ...hidden], allocationRules: [rule("r", "srv", [["p1", 0.75]])] });

  it("leaves out everything SECRET and filters by period, account and search text", () => {
    expect(query_transactions(s, query())).toEqual(visible);
    expect(query_transactions(s, query({ search: "acme" }))).toEqual([visible[0]]);
    expect(query_transactions(s, query({ search: "vps 续" }))).toEqual([visible[1]]);
    expect(query_transactions(s, query({ accountId: "sales" }))).toEqual([visible[0]]);
    expect(query_transactions(s, query({ to: "2025-03-30" }))).toEqual(visible.slice(0, 2));
  });

  it("groups by project with allocated parts, idle capacity and unassigned parts", () => {
    const report = ledger_report(s, query());
    expect(report.groups).toEqual([
      { label: "P1", income: [cny("100.00")], expense: [cny("30.00")], profit: [cny("70.00")] },
      { label: "闲置容量", income: [], expense: [cny("13.00")], profit: [cny("-13.00")] },
    ]);
    expect(report).toMatchObject({ income: [cny("100.00")], expense: [cny("43.00")], profit: [cny("57.00")] });
    expect(ledger_report(s, query({ projectId: "p1" })).groups.map((g) => g.label)).toEqual(["P1"]);
  });

  it("groups by account and by day, a month-precision day labelled as its month", () => {
    expect(ledger_report(s, query({ groupBy: "account" })).groups.map((g) => g.label)).toEqual(["销售收入", "服务器"]);
    expect(ledger_report(s, query({ groupBy: "day" })).groups.map((g) => [g.label, g.expense])).toEqual([
      ["2025-03-10", [cny("40.00")]],
      ["2025-03（月）", [cny("3.00")]],
    ]);
  });
});
