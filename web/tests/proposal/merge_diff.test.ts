import { describe, expect, it } from "vitest";
import {
  build_diff_cards,
  merge_model_proposal,
  parse_model_json,
  search_locally,
  type DiffCard,
} from "../../src/lib/proposal";
import { vault_view_of } from "../../src/lib/proposal/vault_view";
import { creation, entity, event, field, proposal, relation, removal, update, vault } from "./fixtures";

describe("parse_model_json", () => {
  it.each([
    ['{"a":1}', { a: 1 }],
    ['<think>先想想\n{"x": 2}</think>\n```JSON\n{"a": 1}\n```', { a: 1 }],
    ['```\n[1, 2]\n```', [1, 2]],
    ['<think>a</think><think>b</think> {"a": 3}', { a: 3 }],
  ])("reads %j", (reply, value) => {
    expect(parse_model_json(reply)).toEqual(value);
  });

  it.each([
    ["not json", "模型没有返回有效提案。原文已保留，可以重试。"],
    ["<think>{}</think>", "模型没有返回有效提案。原文已保留，可以重试。"],
    [`"${"x".repeat(100_000)}"`, "模型结果过长，请缩短输入后重试"],
  ])("refuses %#", (reply, message) => {
    expect(() => parse_model_json(reply)).toThrow(message);
  });
});

describe("merge_model_proposal", () => {
  const snapshot = () => {
    const base = vault();
    base.entities.push(
      entity("site", "Threadline", "Website Account", { updatedAt: "2025-02-02T00:00:00.000Z" }),
      entity("twin-a", "Twin", "Generic"),
      entity("twin-b", "twin", "Generic"),
    );
    return base;
  };

  it("turns a creation naming one stored record of the same type into an update, and rewrites its ref", () => {
    const raw = "Threadline 账号绑定 NAS";
    const merged = merge_model_proposal(
      proposal({
        entitiesToCreate: [creation("acc", "  THREADLINE ", raw, { type: "Account" })],
        relationsToCreate: [{ from: "acc", to: "nas", type: "RELATED_TO", note: "", evidence: raw }],
        eventsToCreate: [{ entityRef: "acc", type: "REVIEW", dueAt: "", precision: "unknown", policy: "REVIEW", note: "", evidence: raw }],
      }),
      snapshot(),
      raw,
    );
    expect(merged.entitiesToCreate).toEqual([]);
    expect(merged.entitiesToUpdate).toMatchObject([{ id: "site", expectedUpdatedAt: "2025-02-02T00:00:00.000Z", name: "THREADLINE" }]);
    expect(merged.relationsToCreate[0]?.from).toBe("site");
    expect(merged.eventsToCreate[0]?.entityRef).toBe("site");
  });

  it("keeps a creation of another type, and marks a name matching several records as uncertain", () => {
    const raw = "Threadline 和 Twin";
    const merged = merge_model_proposal(
      proposal({ entitiesToCreate: [creation("a", "Threadline", raw, { type: "Project" }), creation("b", "TWIN", raw)] }),
      snapshot(),
      raw,
    );
    expect(merged.entitiesToCreate.map((item) => item.ref)).toEqual(["a", "b"]);
    expect(merged.uncertainty).toEqual(["“TWIN”匹配多个现有记忆，请修改名称或重新说明。"]);
  });

  it("sets the vault's versions on updates and deletions", () => {
    const raw = "删除 NAS，改名 Old SIM";
    const merged = merge_model_proposal(
      proposal({
        entitiesToUpdate: [update("old-sim", "Old SIM", "Old SIM", { expectedUpdatedAt: "stale", type: "Phone / SIM" })],
        entitiesToDelete: [removal("nas", "删除 NAS", undefined)],
      }),
      vault(),
      raw,
    );
    expect(merged.entitiesToUpdate[0]?.expectedUpdatedAt).toBe("2025-01-01T00:00:00.000Z");
    expect(merged.entitiesToDelete?.[0]?.expectedUpdatedAt).toBe("2025-01-01T00:00:00.000Z");
  });

  it.each<[string, Parameters<typeof proposal>[0], string]>([
    [
      "a second change of one record",
      { entitiesToCreate: [creation("x", "NAS", "NAS", { type: "Server" })], entitiesToUpdate: [update("nas", "NAS", "NAS", { type: "Server" })] },
      "模型对同一实体提出了重复修改，请重试",
    ],
    ["an update of a hidden record", { entitiesToUpdate: [update("hidden", "Hidden", "NAS")] }, "模型引用了不存在或不可访问的实体，请重试"],
    ["a deletion of an unknown record", { entitiesToDelete: [removal("ghost", "NAS")] }, "待删除记忆不存在或不可访问"],
    ["then the whole check", { entitiesToCreate: [creation("x", "Box", "not said")] }, "提案缺少原文依据，请重试"],
  ])("refuses %s", (_, extra, message) => {
    expect(() => merge_model_proposal(proposal(extra), vault(), "NAS 和 Box")).toThrow(message);
  });
});

describe("build_diff_cards", () => {
  const by_kind = (cards: DiffCard[]) => cards.map((card) => [card.kind, card.category, card.label, card.automatic]);

  it("shows additions, updates and the closure of a deletion", () => {
    const base = vault();
    base.entities[0]?.fields.push(field("nas", "fee", { amount: "12.5", asset: "CNY" }), field("nas", "tags", ["a", "b"]));
    base.relations.push(relation("r-known", "router", "USES", "go"));
    const content = proposal({
      entitiesToCreate: [creation("box", "Box", "x", { attributes: { paid: true, size: 2 } })],
      entitiesToUpdate: [
        update("old-sim", "Old SIM", "x", { type: "Phone / SIM", status: "INACTIVE", attributes: { monthly_cost: "10" } }),
        update("router", "路由器", "x"),
      ],
      entitiesToDelete: [removal("nas", "x")],
      relationsToCreate: [
        { from: "box", to: "go", type: "USES", note: "新的", evidence: "x" },
        { from: "router", to: "go", type: "USES", note: "", evidence: "x" },
      ],
      eventsToCreate: [{ entityRef: "box", type: "EXPIRY", dueAt: "", precision: "unknown", policy: "MANUAL", note: "", evidence: "x" }],
    });
    const cards = build_diff_cards(content, base);
    expect(by_kind(cards)).toEqual([
      ["add", "记忆", "Box", false],
      ["update", "记忆", "Old SIM", false],
      ["remove", "记忆", "NAS", false],
      ["add", "关联", "Box → Go", false],
      ["remove", "关联", "NAS → 路由器", true],
      ["add", "生命周期", "Box", false],
      ["remove", "生命周期", "NAS", true],
    ]);
    expect(cards[0]?.rows).toEqual([
      { key: "name", after: "Box" },
      { key: "type", after: "Generic" },
      { key: "status", after: "使用中" },
      { key: "attribute:paid", after: "是" },
      { key: "attribute:size", after: "2" },
    ]);
    expect(cards[1]?.rows).toEqual([{ key: "status", before: "使用中", after: "已停用" }]);
    expect(cards[2]?.rows).toContainEqual({ key: "attribute:fee", before: "CNY 12.50" });
    expect(cards[2]?.rows).toContainEqual({ key: "attribute:tags", before: "a、b" });
    expect(cards[3]?.rows).toEqual([{ key: "relation", after: "USES" }, { key: "notes", after: "新的" }]);
    expect(cards[5]?.rows).toEqual([
      { key: "event", after: "EXPIRY" },
      { key: "dueAt", after: "日期待定" },
      { key: "policy", after: "MANUAL" },
    ]);
    expect(cards[6]?.rows).toEqual([
      { key: "event", before: "EXPIRY" },
      { key: "dueAt", before: "日期待定" },
      { key: "policy", before: "MANUAL" },
    ]);
  });

  it.each([
    ["REMINDER", false],
    ["REVIEW", false],
    ["CANCELLATION", false],
    ["RENEWAL", true],
    ["EXPIRY", true],
  ] as const)("a new %s event shows its renewal policy: %s", (type, shown) => {
    const content = proposal({ eventsToCreate: [{ entityRef: "router", type, dueAt: "2026-12-18", precision: "day", policy: "MANUAL", note: "", evidence: "x" }] });
    const rows = build_diff_cards(content, vault())[0]?.rows ?? [];
    expect(rows.map((row) => row.key)).toEqual(shown ? ["event", "dueAt", "policy"] : ["event", "dueAt"]);
  });

  it("indexes a vault once for every card of it, and a new vault again", () => {
    const base = vault();
    const content = proposal({ relationsToCreate: [{ from: "router", to: "go", type: "USES", note: "", evidence: "x" }] });
    expect(by_kind(build_diff_cards(content, base))).toEqual([["add", "关联", "路由器 → Go", false]]);
    expect(vault_view_of(base)).toBe(vault_view_of(base));
    // The vault as the next answer brings it: the relation is there, a name changed.
    const next = { ...base, entities: base.entities.map((item) => (item.id === "go" ? { ...item, name: "Go 2" } : item)), relations: [...base.relations, relation("r-new", "router", "USES", "go")] };
    expect(vault_view_of(next)).not.toBe(vault_view_of(base));
    expect(build_diff_cards(content, next)).toEqual([]);
    const renamed = proposal({ relationsToCreate: [{ from: "go", to: "home", type: "USES", note: "", evidence: "x" }] });
    expect(by_kind(build_diff_cards(renamed, next))).toEqual([["add", "关联", "Go 2 → home", false]]);
  });

  it("names a relation's end by the proposal's creation before a vault entity of the same id", () => {
    const content = proposal({
      entitiesToCreate: [creation("go", "新 Go", "x")],
      relationsToCreate: [{ from: "router", to: "go", type: "USES", note: "", evidence: "x" }],
    });
    expect(build_diff_cards(content, vault()).find((card) => card.category === "关联")?.label).toBe("路由器 → 新 Go");
  });

  it("leaves secret fields out of the rows", () => {
    const cards = build_diff_cards(proposal({ entitiesToDelete: [removal("locker", "x")] }), vault());
    expect(cards[0]?.rows.map((row) => row.key)).toEqual(["name", "type", "status"]);
  });
});

describe("search_locally", () => {
  const snapshot = () => {
    const base = vault();
    base.entities.push(
      entity("us-sim", "Travel SIM", "SIM", { fields: [field("us-sim", "country", "美国")] }),
      entity("busy", "Busybox", "Generic", { tags: ["usability"] }),
      entity("secret-us", "Secret US", "Generic", { privacy: "SECRET", fields: [field("secret-us", "country", "US")] }),
      entity("hk", "Harbour", "Generic", { fields: [field("hk", "region", "HK", { searchable: false })] }),
    );
    return base;
  };
  const ids = (found: { id: string }[]) => found.map((item) => item.id);

  it.each<[string, string, string, string[]]>([
    ["a name", "nas", "", ["nas"]],
    ["a field value and a name token", "jp", "", ["nas", "mail-jp"]],
    ["a region synonym finds the code and the other names", "usa", "", ["us-sim"]],
    ["a region's other name, not inside a word", "united states", "", ["us-sim"]],
    ["a plain query inside a word", "usab", "", ["busy"]],
    ["a plain query as a substring", "box", "", ["busy"]],
    ["a region filter", "", "US", ["us-sim"]],
    ["a region filter and a query", "sim", "JP", []],
    ["an unsearchable field is no region", "", "HK", []],
    ["special characters", "a+b", "", ["constructor"]],
    ["a bracket", "(", "", ["__proto__"]],
  ])("%s", (_, query, region, expected) => {
    expect(ids(search_locally(snapshot(), query, region))).toEqual(expected);
  });

  it("gives every visible entity for an empty query", () => {
    const found = search_locally(snapshot(), "  ");
    expect(found).toHaveLength(snapshot().entities.length - 2);
    expect(ids(found)).not.toContain("hidden");
  });

  it("does not find a secret entity by its name", () => {
    expect(search_locally(snapshot(), "hidden thing")).toEqual([]);
    expect(ids(search_locally({ ...vault(), events: [event("e", "nas", "REVIEW", null)] }, "NAS"))).toEqual(["nas"]);
  });
});
