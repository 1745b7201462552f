// The relation graph's data: which entities and relations are drawn, the
// degree counted before the filter, positions, sizes and neighbourhoods.
import { describe, expect, it } from "vitest";
import { build_graph_data, graph_legend, graph_neighbours, node_size, RELATION_GROUPS } from "../../src/lib/graph/data.ts";

const entity = (id: string, category = "Server", extra: Record<string, unknown> = {}) => ({
  id,
  name: id,
  category,
  privacy: "PRIVATE",
  tags: [] as string[],
  ...extra,
});
const relation = (id: string, sourceId: string, type: string, targetId: string, privacy = "PRIVATE") => ({
  id,
  sourceId,
  type,
  targetId,
  privacy,
});
const login = RELATION_GROUPS.find((group) => group.name === "登录")?.types ?? [];

describe("build_graph_data", () => {
  const graph = {
    entities: [entity("a"), entity("b", "Email", { tags: ["工作", "📌 主用"] }), entity("s", "Server", { privacy: "SECRET" }), entity("c", "Weird")],
    relations: [
      relation("r1", "a", "AUTHENTICATES_WITH", "b"),
      relation("r2", "a", "RELATED_TO", "c"),
      relation("r3", "a", "USES", "s"),
      relation("r4", "b", "USES", "c", "SECRET"),
      relation("r5", "c", "USES", "gone"),
    ],
  };

  it("drops SECRET entities and relations, and relations to an end that is not drawn", () => {
    const data = build_graph_data(graph);
    expect(data.nodes.map((node) => node.id)).toEqual(["a", "b", "c"]);
    expect(data.links.map((link) => link.relation.id)).toEqual(["r1", "r2"]);
  });

  it.each([
    ["no filter", undefined, ["r1", "r2"]],
    ["登录 hides RELATED_TO", login, ["r1"]],
    ["an empty list hides everything", [], []],
  ])("%s", (_name, types, ids) => {
    const data = build_graph_data(graph, types);
    expect(data.links.map((link) => link.relation.id)).toEqual(ids);
    // Degrees count the drawn relations before the filter.
    expect(data.nodes.map((node) => node.degree)).toEqual([2, 1, 1]);
  });

  it("colours by category group (其他 for an unknown one) and takes the first tag icon", () => {
    const data = build_graph_data(graph);
    expect(data.nodes.map((node) => node.colour)).toEqual(["#ee958a", "#5cd4c2", "#aab7cc"]);
    expect(data.nodes.map((node) => node.icon)).toEqual(["", "📌", ""]);
    expect(graph_legend(data.nodes).map((group) => group.name)).toEqual(["通信", "设施", "其他"]);
  });

  it("starts one entity at (85, 0, 0) and spreads many on a sphere of radius max(85, ∛n × 34)", () => {
    const [only] = build_graph_data({ entities: [entity("x")], relations: [] }).nodes;
    expect([only?.x, only?.y, only?.z]).toEqual([85, 0, 0]);
    const many = build_graph_data({ entities: Array.from({ length: 1000 }, (_, i) => entity(`e${i}`)), relations: [] }).nodes;
    for (const node of many) expect(Math.hypot(node.x, node.y, node.z)).toBeCloseTo(340, 6);
    expect(build_graph_data({ entities: [], relations: [] }).nodes).toEqual([]);
  });

  it("counts a relation from an entity to itself once", () => {
    const data = build_graph_data({ entities: [entity("a")], relations: [relation("self", "a", "USES", "a")] });
    expect(data.nodes[0]?.degree).toBe(1);
  });
});

describe("node_size and graph_neighbours", () => {
  it.each([
    [0, 0, 1],
    [1, 0, 1.45 ** 3],
    [3, 0, 1.9 ** 3],
    [1, 0.5, 1.45 ** 3 * 1.5],
  ])("degree %i, weight %d", (degree, weight, size) => {
    expect(node_size(degree, weight)).toBeCloseTo(size, 10);
  });

  it("finds linked ids either way, with ends as ids or as the library's node objects", () => {
    const links = [
      { source: "a", target: "b" },
      { source: { id: "c" }, target: { id: "a" } },
      { source: "b", target: "d" },
    ];
    expect([...graph_neighbours(links, "a")].sort()).toEqual(["a", "b", "c"]);
    expect([...graph_neighbours(links, "lonely")]).toEqual(["lonely"]);
  });
});
