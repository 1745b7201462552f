import { describe, expect, it } from "vitest";
import { z } from "../../src/lib/zod";
import {
  apply_entity_change,
  check_proposal,
  deletion_closure,
  PageProposalSchema,
  read_page_proposal,
  type PageProposal,
} from "../../src/lib/proposal";
import { creation, entity, proposal, removal, update, vault } from "./fixtures";

function outcome(content: unknown, raw_text: string, snapshot = vault()): string {
  try {
    check_proposal(content, snapshot, raw_text);
    return "ok";
  } catch (failure) {
    return (failure as Error).message;
  }
}

const CONSENT = "删除对象不明确，或原文没有同意删除它，请补充完整名称";
const deleting = (id: string, raw: string) => proposal({ entitiesToDelete: [removal(id, raw)] });

describe("deleting entities needs the raw text's consent", () => {
  it.each<[string, string, string, string]>([
    ["a clear Chinese request", "nas", "删除 NAS", "ok"],
    ["a name right after ideographs", "nas", "删除家里NAS", "ok"],
    ["an English request after a full stop", "nas", "It is old. Delete the NAS", "ok"],
    ["a name inside a longer ASCII word", "go", "删除 Google 账号", CONSENT],
    ["a word inside another word", "home", "delete the homepage", CONSENT],
    ["the word on its own", "home", "delete home", "ok"],
    ["a token two names share", "mail-jp", "删除 Kumo 邮箱", CONSENT],
    ["the whole name of one of them", "mail-jp", "删除 Kumo Mail JP", "ok"],
    ["only a part named", "old-sim", "删除 Old SIM 的月费属性", CONSENT],
    ["a part named with the whole", "old-sim", "删除 Old SIM 整条记录和它的月费", "ok"],
    ["a negated request", "nas", "不要删除 NAS", "停用不等于删除；删除记忆需要原文明说"],
    ["intent in another clause than the name", "nas", "删除旧的，NAS 保留", CONSENT],
    ["an entity with a secret field", "locker", "删除 Locker", "这项记忆含秘密字段，请手动处理，或选择停用保留"],
    ["a secret entity", "hidden", "删除 Hidden Thing", "无效或重复的删除目标"],
    ["a relation to a secret entity", "mirror", "删除 Mirror", "此删除会涉及隐藏关联，请先手动处理，或选择停用保留"],
    ["an id and name that are not plain words", "__proto__", "删除 (", "ok"],
    ["a name with a regular-expression sign", "constructor", "删除 a+b", "ok"],
    ["a name that is a longer word's end", "constructor", "删除 ca+b", CONSENT],
  ])("%s", (_, id, raw, expected) => {
    expect(outcome(deleting(id, raw), raw)).toBe(expected);
  });

  it("refuses a target listed twice, or also updated", () => {
    const raw = "删除 NAS";
    expect(outcome(proposal({ entitiesToDelete: [removal("nas", raw), removal("nas", raw)] }), raw)).toBe("无效或重复的删除目标");
    expect(outcome(proposal({ entitiesToDelete: [removal("nas", raw)], entitiesToUpdate: [update("nas", "NAS", raw)] }), raw)).toBe(
      "同一记忆不能同时修改和删除",
    );
  });
});

describe("unlinking and cancelling reminders", () => {
  const unlink = (raw: string, ids = ["r-nas-router"], extra: Partial<PageProposal> = {}) =>
    outcome(proposal({ relationsToDelete: ids.map((id) => removal(id, raw, undefined)), ...extra }), raw);
  const cancel = (raw: string, ids = ["ev-sim"], extra: Partial<PageProposal> = {}) =>
    outcome(proposal({ eventsToDelete: ids.map((id) => removal(id, raw, undefined)), ...extra }), raw);

  it.each<[string, () => string, string]>([
    ["unlink both named ends", () => unlink("解绑 NAS 和路由器"), "ok"],
    ["English unlink", () => unlink("unlink NAS from 路由器"), "ok"],
    ["negated unlink", () => unlink("不要解绑 NAS 和路由器"), "解除关联或移除提醒需要原文依据"],
    ["negated English unlink", () => unlink("don't unlink NAS and 路由器"), "解除关联或移除提醒需要原文依据"],
    ["one end not named", () => unlink("解绑 NAS"), "解除关联的对象不明确，请补充两端名称"],
    ["a relation to a secret entity", () => unlink("解绑 Mirror 和 Hidden Thing", ["r-mirror-hidden"]), "待删除关联不存在或不可访问"],
    ["an unknown relation", () => unlink("解绑 NAS 和路由器", ["r-none"]), "待删除关联不存在或不可访问"],
    ["a relation listed twice", () => unlink("解绑 NAS 和路由器", ["r-nas-router", "r-nas-router"]), "重复删除操作"],
    [
      "a relation removed and created again",
      () =>
        unlink("解绑 NAS 和路由器", ["r-nas-router"], {
          relationsToCreate: [{ from: "nas", to: "router", type: "RELATED_TO", note: "", evidence: "NAS" }],
        }),
      "同一关联不能同时新增和删除",
    ],
    ["ids that are not plain words", () => unlink("解绑 ( 和 a+b", ["r-proto"]), "ok"],
    ["cancel a named reminder", () => cancel("取消 Old SIM 的复查提醒"), "ok"],
    ["negated cancelling", () => cancel("不要取消提醒 Old SIM"), "解除关联或移除提醒需要原文依据"],
    ["a reminder of another entity", () => cancel("取消 NAS 的提醒"), "待删除提醒的对象不明确，请补充名称"],
    ["an unknown event", () => cancel("取消 Old SIM 的提醒", ["ev-none"]), "待删除事件不存在或不可访问"],
    [
      "an event removed and created again",
      () =>
        cancel("取消 Old SIM 的提醒", ["ev-sim"], {
          eventsToCreate: [
            { entityRef: "old-sim", type: "REVIEW", dueAt: "2025-06-01", precision: "day", policy: "REVIEW", note: "", evidence: "Old SIM" },
          ],
        }),
      "同一事件不能同时新增和删除",
    ],
  ])("%s", (_, run, expected) => {
    expect(run()).toBe(expected);
  });
});

describe("removing attributes", () => {
  const raw = "删除 Old SIM 的月费属性";
  const removing = (keys: string[], extra: Parameters<typeof update>[3] = {}, text = raw) =>
    outcome(proposal({ entitiesToUpdate: [update("old-sim", "Old SIM", text, { type: "Phone / SIM", attributesToRemove: keys, ...extra })] }), text);

  it.each<[string, () => string, string]>([
    ["a named attribute", () => removing(["monthly_cost"]), "ok"],
    ["negated clearing", () => removing(["notes"], {}, "别清空 Old SIM 的备注"), "只有明确提出的已有属性才能删除"],
    [
      "on a creation",
      () => outcome(proposal({ entitiesToCreate: [creation("n", "New", raw, { attributesToRemove: ["x"] })] }), raw),
      "只有明确提出的已有属性才能删除",
    ],
    [
      "on an entity the text does not name",
      () => outcome(proposal({ entitiesToUpdate: [update("nas", "NAS", "删除", { attributesToRemove: ["region"] })] }), raw),
      "待删除属性的对象不明确，请补充名称",
    ],
    ["a key the entity lacks", () => removing(["colour"]), "待删除属性不存在、重复或与修改冲突"],
    ["a key listed twice", () => removing(["monthly_cost", "monthly_cost"]), "待删除属性不存在、重复或与修改冲突"],
    ["a key also written", () => removing(["monthly_cost"], { attributes: { monthly_cost: "5" } }), "待删除属性不存在、重复或与修改冲突"],
    ["notes while setting notes", () => removing(["notes"], { notes: "新备注" }), "待删除属性不存在、重复或与修改冲突"],
  ])("%s", (_, run, expected) => {
    expect(run()).toBe(expected);
  });
});

describe("check_proposal rule order", () => {
  const raw = "NAS 和新的 Box，2027-08 到期";
  const relation = (from: string, to: string) => ({ from, to, type: "RELATED_TO" as const, note: "", evidence: "NAS" });
  const event_on = (entityRef: string, dueAt: string, precision: "day" | "month" | "year" | "unknown") => ({
    entityRef,
    type: "EXPIRY" as const,
    dueAt,
    precision,
    policy: "MANUAL" as const,
    note: "",
    evidence: "到期",
  });

  it.each<[string, Partial<PageProposal>, string]>([
    ["nothing at all", {}, "没有识别出可保存的记忆，请补充名称或信息"],
    ["only an uncertainty", { uncertainty: ["金额不确定"] }, "ok"],
    ["a ref equal to a stored id", { entitiesToCreate: [creation("nas", "Box", "Box")] }, "提案含重复实体引用"],
    ["a repeated ref", { entitiesToCreate: [creation("b", "Box", "Box"), creation("b", "Box 2", "Box")] }, "提案含重复实体引用"],
    ["an update of a secret entity", { entitiesToUpdate: [update("hidden", "Hidden", "NAS")] }, "提案含无效或重复更新"],
    ["a repeated update", { entitiesToUpdate: [update("nas", "NAS", "NAS"), update("nas", "NAS", "NAS")] }, "提案含无效或重复更新"],
    ["writing a secret field", { entitiesToUpdate: [update("locker", "Locker", "NAS", { attributes: { pin: "0" } })] }, "AI 不可覆盖秘密字段"],
    ["a relation to an unknown end", { relationsToCreate: [relation("nas", "ghost")] }, "关系必须连接两个已知实体"],
    ["a relation to itself", { relationsToCreate: [relation("nas", "nas")] }, "关系必须连接两个已知实体"],
    ["a repeated relation", { relationsToCreate: [relation("nas", "router"), relation("nas", "router")] }, "提案含重复关系"],
    ["a relation to a new entity", { entitiesToCreate: [creation("b", "Box", "Box")], relationsToCreate: [relation("nas", "b")] }, "ok"],
    ["an event of an unknown entity", { eventsToCreate: [event_on("ghost", "2027-08", "month")] }, "事件引用了不存在或待删除的实体"],
    ["a month date", { eventsToCreate: [event_on("nas", "2027-08", "month")] }, "ok"],
    ["a month with one digit", { eventsToCreate: [event_on("nas", "2027-8", "month")] }, "日期必须保留原文精度，不能猜测具体日期"],
    ["a guessed day", { eventsToCreate: [event_on("nas", "2027-08-01", "month")] }, "日期必须保留原文精度，不能猜测具体日期"],
    ["an unknown date with text", { eventsToCreate: [event_on("nas", "2027", "unknown")] }, "日期必须保留原文精度，不能猜测具体日期"],
    ["an unknown date", { eventsToCreate: [event_on("nas", "", "unknown")] }, "ok"],
    ["30 February", { eventsToCreate: [event_on("nas", "2027-02-30", "day")] }, "事件日期无效"],
    ["month 13", { eventsToCreate: [event_on("nas", "2027-13", "month")] }, "事件日期无效"],
    ["a leap day", { eventsToCreate: [event_on("nas", "2028-02-29", "day")] }, "ok"],
    ["evidence not in the text", { entitiesToCreate: [creation("b", "Box", "box")] }, "提案缺少原文依据，请重试"],
    [
      "an earlier rule before a later one",
      { entitiesToCreate: [creation("nas", "Box", "not in the text")] },
      "提案含重复实体引用",
    ],
  ])("%s", (_, extra, expected) => {
    expect(outcome(proposal(extra), raw)).toBe(expected);
  });

  it("refuses an event of an entity it deletes", () => {
    const text = "删除 NAS，2027 到期";
    const content = proposal({ entitiesToDelete: [removal("nas", "删除 NAS")], eventsToCreate: [event_on("nas", "2027", "year")] });
    expect(outcome(content, text)).toBe("事件引用了不存在或待删除的实体");
  });
});

describe("the page proposal schema", () => {
  it("is closed at every level and names the broken key", () => {
    expect(outcome({ ...proposal({ uncertainty: ["x"] }), extra: 1 }, "x")).toMatch(/extra/);
    const relation = { from: "nas", to: "router", type: "RELATED_TO", note: "", evidence: "NAS", weight: 1 };
    expect(outcome(proposal({ relationsToCreate: [relation as never] }), "NAS")).toMatch(/relationsToCreate\.0.*weight/);
    expect(outcome(proposal({ relationsToCreate: [{ ...relation, weight: undefined, type: "LIKES" } as never] }), "NAS")).toMatch(
      /relationsToCreate\.0\.type/,
    );
  });

  it("trims names before their limit and keeps the trimmed text", () => {
    const padded = `  ${"名".repeat(500)}  `;
    const read = read_page_proposal(proposal({ entitiesToCreate: [creation("  b ", padded, "x")] }));
    expect(read.entitiesToCreate[0]?.ref).toBe("b");
    expect(read.entitiesToCreate[0]?.name).toBe("名".repeat(500));
    expect(() => read_page_proposal(proposal({ entitiesToCreate: [creation("b", "名".repeat(501), "x")] }))).toThrow(
      /entitiesToCreate\.0\.name/,
    );
    expect(() => read_page_proposal(proposal({ entitiesToCreate: [creation("b", "   ", "x")] }))).toThrow();
  });

  it("keeps list limits", () => {
    const many = Array.from({ length: 21 }, (_, index) => creation(`c${index}`, `C${index}`, "x"));
    expect(() => read_page_proposal(proposal({ entitiesToCreate: many }))).toThrow(/entitiesToCreate/);
    expect(() => read_page_proposal(proposal({ uncertainty: Array(31).fill("x") }))).toThrow(/uncertainty/);
  });

  it("can be written as JSON Schema, closed objects included", () => {
    const schema = z.toJSONSchema(PageProposalSchema) as { additionalProperties?: boolean; properties: Record<string, unknown> };
    expect(schema.additionalProperties).toBe(false);
    expect(Object.keys(schema.properties)).toContain("entitiesToCreate");
    expect(JSON.stringify(schema)).toContain('"RELATED_TO"');
  });

  it("reads attributes named __proto__ and constructor as ordinary attributes", () => {
    const attributes = JSON.parse('{"__proto__": "a", "constructor": "b", "(": "c"}') as Record<string, string>;
    const read = read_page_proposal(proposal({ entitiesToCreate: [creation("b", "Box", "x", { attributes })] }));
    const attrs = read.entitiesToCreate[0]?.attributes ?? {};
    expect(Object.keys(attrs).sort()).toEqual(["(", "__proto__", "constructor"]);
    expect(Object.getPrototypeOf(attrs)).toBe(Object.prototype);
    const created = apply_entity_change(entity("b", ""), read.entitiesToCreate[0] as never);
    expect(created.fields.map((field) => [field.key, field.value])).toEqual([
      ["__proto__", "a"],
      ["constructor", "b"],
      ["(", "c"],
    ]);
    const bad = JSON.parse('{"__proto__": {"nested": true}}') as Record<string, string>;
    expect(() => read_page_proposal(proposal({ entitiesToCreate: [creation("b", "Box", "x", { attributes: bad })] }))).toThrow(
      /__proto__/,
    );
  });
});

describe("deletion_closure", () => {
  it("adds the relations and events of deleted entities to the ones named", () => {
    const content = proposal({
      entitiesToDelete: [removal("nas", "x")],
      relationsToDelete: [removal("r-proto", "x")],
      eventsToDelete: [removal("ev-sim", "x")],
    });
    const closure = deletion_closure(content, vault());
    expect([...closure.entities]).toEqual(["nas"]);
    expect([...closure.relations].sort()).toEqual(["r-nas-router", "r-proto"]);
    expect([...closure.events].sort()).toEqual(["ev-nas", "ev-sim"]);
  });
});
