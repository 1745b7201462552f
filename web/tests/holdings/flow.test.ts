// The money view's models: the flow chart's nodes and path texts for a small
// month, and the graph-mode allocation links and money weights.
import { describe, expect, it } from "vitest";
import { flow_chart, graph_money } from "../../src/lib/holdings/flow.ts";
import { ACCOUNTS, entity, leg, money_field, rule, snapshot, tx } from "../analytics/fixtures.ts";

const accounts = [...ACCOUNTS, { id: "consult", name: "咨询收入", kind: "INCOME" as const }];

describe("flow_chart", () => {
  // Two incomes, a project, a server allocated 60 % to it (40 % idle), and a
  // refund on the consulting income that is larger than that income for the project.
  const month = snapshot({
    ledgerAccounts: accounts,
    entities: [entity("p1", "Project", [], { name: "Alpha" }), entity("s1", "Server"), entity("hush", "Project", [], { privacy: "SECRET" })],
    allocationRules: [rule("r1", "s1", [["p1", 0.6]])],
    transactions: [
      tx("INCOME", [leg("cash", "1000"), leg("sales", "-1000", "CNY", { projectId: "p1" })]),
      tx("INCOME", [leg("cash", "500"), leg("consult", "-500")]),
      tx("SPEND", [leg("cash", "-300"), leg("hosting", "300", "CNY", { resourceId: "s1" })]),
      tx("INCOME", [leg("cash", "100"), leg("consult", "-100", "CNY", { projectId: "p1" })]),
      tx("ADJUST", [leg("cash", "-300"), leg("consult", "300", "CNY", { projectId: "p1" })], { note: "退款" }),
      tx("SPEND", [leg("cash", "-9"), leg("fees", "9", "USD")]),
      tx("SPEND", [leg("cash", "-7"), leg("fees", "7")], { privacy: "SECRET" }),
      tx("SPEND", [leg("cash", "-7"), leg("fees", "7")], { occurredAt: "2025-04-01" }),
    ],
  });

  it("draws the nodes in order of first occurrence, stacked per column", () => {
    const chart = flow_chart(month, "2025-03", "CNY");
    expect(chart.nodes).toEqual([
      { id: "i:sales", label: "销售收入", x: 60, y: 40, height: 185.18 },
      { id: "p:p1", label: "Alpha", x: 440, y: 40, height: 185.18 },
      { id: "i:consult", label: "咨询收入", x: 60, y: 253.18, height: 92.59 },
      { id: "p:unassigned", label: "未分配", x: 440, y: 253.18, height: 92.59 },
      { id: "e:hosting", label: "服务器", x: 820, y: 40, height: 55.55 },
      { id: "p:idle", label: "闲置容量", x: 440, y: 373.77, height: 22.22 },
    ]);
    expect(chart.height).toBe(435.99);
  });

  it("draws positive flows only, with exact path texts and BigInt amounts", () => {
    const chart = flow_chart(month, "2025-03", "CNY");
    expect(chart.paths.map(({ from, to, amount, h, d }) => [from, to, amount, h, d])).toEqual([
      ["i:sales", "p:p1", 100000n, 185.18, "M 74 132.59 C 240 132.59, 260 132.59, 440 132.59"],
      ["i:consult", "p:unassigned", 50000n, 92.59, "M 74 299.475 C 240 299.475, 260 299.475, 440 299.475"],
      ["p:p1", "e:hosting", 18000n, 33.33, "M 454 56.665 C 620 56.665, 640 56.665, 820 56.665"],
      ["p:idle", "e:hosting", 12000n, 22.22, "M 454 384.88 C 620 384.88, 640 84.44, 820 84.44"],
    ]);
  });

  // Only the division by the scale drops a remainder; the division by 100 keeps two decimals.
  it.each([
    ["123.45", "100.00", { income: 300, expense: 243.01, band: "M 454 161.505 C 620 161.505, 640 161.505, 820 161.505" }],
    ["100.00", "33.33", { income: 300, expense: 99.99, band: "M 454 89.995 C 620 89.995, 640 89.995, 820 89.995" }],
    ["3.00", "2.00", { income: 300, expense: 200, band: "M 454 140 C 620 140, 640 140, 820 140" }],
  ])("draws income %s against expense %s in hundredths of a unit", (income, expense, drawn) => {
    const chart = flow_chart(
      snapshot({
        ledgerAccounts: accounts,
        transactions: [tx("INCOME", [leg("cash", income), leg("sales", `-${income}`)]), tx("SPEND", [leg("cash", `-${expense}`), leg("hosting", expense)])],
      }),
      "2025-03",
      "CNY",
    );
    expect(chart.nodes.map((node) => [node.id, node.height])).toEqual([
      ["i:sales", drawn.income],
      ["p:unassigned", drawn.income],
      ["e:hosting", drawn.expense],
    ]);
    expect(chart.paths.map((path) => [path.h, path.d])).toEqual([
      [drawn.income, "M 74 190 C 240 190, 260 190, 440 190"],
      [drawn.expense, drawn.band],
    ]);
  });

  it("names no SECRET project and is empty for a currency without flows", () => {
    const hidden = snapshot({
      ledgerAccounts: accounts,
      entities: [entity("hush", "Project", [], { privacy: "SECRET", name: "秘密项目" })],
      transactions: [tx("INCOME", [leg("cash", "5"), leg("sales", "-5", "CNY", { projectId: "hush" })])],
    });
    expect(flow_chart(hidden, "2025-03", "CNY").nodes.map((node) => node.label)).toEqual(["销售收入", "未分配"]);
    expect(flow_chart(month, "2025-03", "EUR")).toMatchObject({ nodes: [], paths: [], height: 420 });
  });

  it("labels each node by the first account or entity of its id", () => {
    const twice = snapshot({
      ledgerAccounts: [...accounts, { id: "sales", name: "旧名", kind: "INCOME" as const }],
      entities: [
        entity("p1", "Project", [], { name: "Alpha" }),
        entity("p1", "Project", [], { name: "Alpha 2" }),
        entity("p2", "Project", [], { privacy: "SECRET", name: "秘密项目" }),
        entity("p2", "Project", [], { name: "Beta" }),
      ],
      transactions: [
        tx("INCOME", [leg("cash", "5"), leg("sales", "-5", "CNY", { projectId: "p1" })]),
        tx("INCOME", [leg("cash", "3"), leg("sales", "-3", "CNY", { projectId: "p2" })]),
      ],
    });
    expect(flow_chart(twice, "2025-03", "CNY").nodes.map((node) => [node.id, node.label])).toEqual([
      ["i:sales", "销售收入"],
      ["p:p1", "Alpha"],
      ["p:p2", "未分配"],
    ]);
  });

  it("keeps 18-decimal amounts exact through the scaling", () => {
    const eth = snapshot({
      ledgerAccounts: [...accounts, { id: "gas", name: "Gas", kind: "EXPENSE" as const }],
      transactions: [
        tx("SPEND", [leg("cash", "-123456789.123456789123456789", "ETH"), leg("gas", "123456789.123456789123456789", "ETH")]),
        tx("SPEND", [leg("cash", "-0.000000000000000001", "ETH"), leg("fees", "0.000000000000000001", "ETH")]),
      ],
    });
    const chart = flow_chart(eth, "2025-03", "ETH");
    expect(chart.paths.map((path) => [path.amount, path.h])).toEqual([
      // The column holds both amounts, so the larger is 29999 of 30000 hundredths.
      [123456789123456789123456789n, 299.99],
      [1n, 1],
    ]);
  });
});

describe("graph_money", () => {
  it("links two resources allocated 50 % each to one project, each labelled with its share", () => {
    const base = snapshot({
      entities: [
        entity("p1", "Project", [], { name: "Alpha" }),
        { ...entity("s1", "Server", [money_field("fee", "100")]), createdAt: "2025-01-01T00:00:00Z" } as never,
        entity("s2", "Domain", [money_field("fee", "40")]),
        entity("s3", "Domain", [money_field("fee", "40", "USD")]),
      ],
      allocationRules: [rule("r1", "s1", [["p1", 0.5]]), rule("r2", "s2", [["p1", 0.5]]), rule("r3", "s3", [["p1", 1]])],
    });
    const data = graph_money(base, "2025-03", "CNY");
    expect(data.relations).toEqual([
      { id: "allocation:r1:p1", sourceId: "s1", targetId: "p1", type: "ALLOCATED_TO", note: "50%", privacy: "PRIVATE", createdAt: "2025-01-01T00:00:00Z" },
      { id: "allocation:r2:p1", sourceId: "s2", targetId: "p1", type: "ALLOCATED_TO", note: "50%", privacy: "PRIVATE", createdAt: "" },
    ]);
    expect(Object.fromEntries(data.money)).toEqual({
      s1: { label: "CNY 100.00", weight: 1, idle: "CNY 50.00" },
      s2: { label: "CNY 40.00", weight: 0.4, idle: "CNY 20.00" },
      p1: { label: "CNY 0.00", weight: 0 },
    });
  });
});
