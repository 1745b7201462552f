// The root's derived lists and the text rules its pages share.
import { describe, expect, it } from "vitest";
import {
  agenda,
  append_to_draft,
  date_text,
  entity_relations,
  first_by,
  fits_in_draft,
  import_summary,
  needs_relations,
  pending_captures,
  recent_entities,
  rule_reading,
  undoable_proposal,
} from "../../src/lib/ui/derive.ts";
import type { Entity, Snapshot } from "../../src/lib/records/records.ts";

const entity = (id: string, updatedAt: string, extra: Partial<Entity> = {}): Entity => ({
  id,
  name: id,
  category: "Generic",
  status: "ACTIVE",
  privacy: "PRIVATE",
  tags: [],
  fields: [],
  createdAt: updatedAt,
  updatedAt,
  ...extra,
});

const base = (extra: Partial<Snapshot> = {}): Snapshot => ({ revision: 7, entities: [], relations: [], events: [], ...extra });

// The suite runs under UTC and under America/New_York: a calendar date read
// as UTC midnight would show the day before in the second run.
describe("date_text", () => {
  it.each([
    [null, "日期待定"],
    ["", "日期待定"],
    ["2026", "2026"],
    ["2026-12", "2026-12"],
    ["2026-12-15", "2026/12/15"],
    ["2026-01-01", "2026/1/1"],
    ["2028-02-29", "2028/2/29"],
    ["2026-02-29", "2026-02-29"],
    ["2026-13-01", "2026-13-01"],
    ["2026-12-15T12:00:00Z", "2026/12/15"],
    ["next spring", "next spring"],
  ])("%j shows as %j", (value, shown) => {
    expect(date_text(value)).toBe(shown);
  });

  // A time shows its local date as the zh-CN locale writes it, also where
  // the UTC date is another day (New York just after UTC midnight).
  it.each([
    "2026-12-15T03:00:00Z",
    "2026-01-31T23:30:00-05:00",
    "2026-01-31T08:05:09.123+00:00",
    "1000-01-01T12:00:00Z",
    "9999-12-31T00:00:00Z",
    "0999-06-01T00:00:00Z",
    "+010000-01-01T00:00:00Z",
  ])("%j shows its local date as zh-CN writes it", (value) => {
    expect(date_text(value)).toBe(new Date(value).toLocaleDateString("zh-CN"));
  });
});

describe("first_by", () => {
  const rows = [
    ["a", 3],
    ["b", 1],
    ["c", 3],
    ["d", 2],
    ["e", 1],
    ["f", 3],
    ["g", 0],
  ] as const;
  const larger = (x: (typeof rows)[number], y: (typeof rows)[number]) => x[1] > y[1];
  // What it stands for: a stable sort, then the first `count`.
  it.each([0, 1, 2, 3, 4, 7, 10])("keeps the first %i as a stable sort would, ties in list order", (count) => {
    const sorted = [...rows].sort((x, y) => y[1] - x[1]).slice(0, count);
    expect(first_by(rows, count, larger)).toEqual(sorted);
    expect(first_by([...rows].reverse(), count, larger)).toEqual([...rows].reverse().sort((x, y) => y[1] - x[1]).slice(0, count));
  });
});

describe("appending to the draft", () => {
  it.each([
    ["a blank draft takes up to the whole limit", "", 10_000, false, true],
    ["9,999 + 1 + the line break is over", "x".repeat(9_999), 1, true, false],
    ["9,998 + 1 + the line break fits", "x".repeat(9_998), 1, true, true],
    ["9,990 + 10 + the line break is over", "x".repeat(9_990), 10, true, false],
  ])("%s", (_name, draft, added, separator, fits) => {
    expect(fits_in_draft(draft, "y".repeat(added), separator)).toBe(fits);
  });

  it("keeps the source's type for a blank draft and turns a mixed draft into text", () => {
    expect(append_to_draft("  ", "clip", "clipboard")).toEqual({ text: "clip", input_type: "clipboard" });
    expect(append_to_draft("mine", "said", "voice")).toEqual({ text: "mine\nsaid", input_type: "text" });
  });
});

describe("import_summary", () => {
  it.each([
    [{ entityCount: 3, relationCount: 2, eventCount: 1, transactionCount: 0 }, "3 个实体 · 2 条关系 · 1 个事件"],
    [{ entityCount: 0, relationCount: 0, eventCount: 0, transactionCount: 4 }, "0 个实体 · 0 条关系 · 0 个事件 · 4 笔流水"],
  ])("%j", (preview, text) => {
    expect(import_summary(preview)).toBe(text);
  });
});

describe("derived lists", () => {
  it("lists pending captures newest first and ignores handled ones", () => {
    const snapshot = base({
      captures: [
        { id: "old", rawText: "a", inputType: "text", timestamp: "2026-01-01T00:00:00Z", status: "PENDING" },
        { id: "done", rawText: "b", inputType: "text", timestamp: "2026-03-01T00:00:00Z", status: "CONFIRMED" },
        { id: "new", rawText: "c", inputType: "text", timestamp: "2026-02-01T00:00:00Z", status: "PENDING" },
      ],
    });
    expect(pending_captures(snapshot).map((capture) => capture.id)).toEqual(["new", "old"]);
  });

  it("offers undo only for the confirmed change made at the current revision", () => {
    const proposal = (id: string, status: string, applied: number) => ({
      id,
      captureId: "c",
      status,
      content: {} as never,
      provider: "p",
      createdAt: "",
      entityIds: [],
      undo: { appliedRevision: applied, before: { entities: [], relations: [], events: [] }, after: { entities: [], relations: [], events: [] }, transactionIds: [], accountIds: [] },
    });
    expect(undoable_proposal(base({ proposals: [proposal("a", "CONFIRMED", 6), proposal("b", "CONFIRMED", 7)] }))?.id).toBe("b");
    expect(undoable_proposal(base({ proposals: [proposal("a", "PENDING", 7)] }))).toBeNull();
  });

  it("keeps secret entities out of recent, out of the needs-relations set and out of relation lists", () => {
    const snapshot = base({
      entities: [
        entity("secret", "2026-09-01", { privacy: "SECRET", category: "Website Account" }),
        ...["a", "b", "c", "d", "e", "f", "g"].map((id, index) => entity(id, `2026-0${index + 1}-01`)),
        entity("site", "2025-01-01", { category: "Website Account" }),
      ],
      relations: [
        { id: "r1", sourceId: "a", type: "USES", targetId: "secret", privacy: "PRIVATE", createdAt: "" },
        { id: "r2", sourceId: "a", type: "USES", targetId: "b", privacy: "PRIVATE", createdAt: "" },
        { id: "r3", sourceId: "b", type: "USES", targetId: "a", privacy: "SECRET", createdAt: "" },
      ],
    });
    expect(recent_entities(snapshot).map((item) => item.id)).toEqual(["g", "f", "e", "d", "c", "b"]);
    expect([...needs_relations(snapshot)]).toEqual(["site"]);
    expect(entity_relations(snapshot, "a").map((relation) => relation.id)).toEqual(["r2"]);
  });

  it("puts the first four upcoming or undated events on the agenda, undated last", () => {
    const event = (id: string, dueAt: string | null, status = "UPCOMING") => ({ id, entityId: "a", type: "REMINDER", dueAt, status });
    const snapshot = base({
      entities: [entity("a", "2026-01-01")],
      events: [event("none", null, "UNKNOWN"), event("done", "2026-01-01", "DONE"), event("late", "2026-05-01"), event("soon", "2026-02-01"), event("mid", "2026-03-01"), event("later", "2026-06-01")],
    });
    expect(agenda(snapshot).map((item) => item.id)).toEqual(["soon", "mid", "late", "later"]);
  });

  it("keeps list order among equals: entities changed at the same time, events due the same day", () => {
    const same = "2026-01-31T08:05:09.123+00:00";
    const event = (id: string, dueAt: string | null) => ({ id, entityId: "e2", type: "RENEWAL", dueAt, status: "UPCOMING" });
    const snapshot = base({
      entities: ["e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8"].map((id) => entity(id, same)),
      events: [event("x", null), event("y", "2027-08-01"), event("z", "2027-08-01"), event("w", "2027-08-01"), event("v", "2027-08-01")],
    });
    expect(recent_entities(snapshot).map((item) => item.id)).toEqual(["e1", "e2", "e3", "e4", "e5", "e6"]);
    expect(agenda(snapshot).map((item) => item.id)).toEqual(["y", "z", "w", "v"]);
  });

  it("leaves events of a SECRET or missing entity off the agenda, and they take no place of a visible one", () => {
    const event = (id: string, entityId: string, dueAt: string) => ({ id, entityId, type: "RENEWAL", dueAt, status: "UPCOMING" });
    const snapshot = base({
      entities: [entity("clinic", "2026-01-01", { name: "Hidden Clinic", privacy: "SECRET" }), entity("phone", "2026-01-01")],
      events: [
        event("secret", "clinic", "2026-12-15"),
        event("gone", "deleted", "2026-12-16"),
        ...["2027-01-01", "2027-02-01", "2027-03-01", "2027-04-01"].map((due, index) => event(`phone-${index}`, "phone", due)),
      ],
    });
    expect(agenda(snapshot).map((item) => item.id)).toEqual(["phone-0", "phone-1", "phone-2", "phone-3"]);
  });
});

describe("rule_reading", () => {
  /** Each ledger entry the proposal books, as its legs "account amount asset", the accounts named by the proposal's own additions; null for no proposal. */
  function bookings(reading: ReturnType<typeof rule_reading>): string[] | null {
    if (!reading.proposal) return null;
    const actions = reading.proposal.financeActions ?? [];
    const names = new Map<string, string>();
    for (const action of actions) if (action.type === "account.add") names.set(action.account.id, action.account.name);
    return actions.flatMap((action) =>
      action.type === "ledger.add"
        ? [action.transaction.legs.map((leg) => `${names.get(leg.accountId) ?? leg.accountId} ${leg.money.amount} ${leg.money.asset}`).join(", ")]
        : [],
    );
  }

  // entries: null, or what the rules' proposal books; alone: staged without a model.
  it.each([
    ["a payment method without an amount goes to the model", "SuperGrok 的续费改用 PayPal 支付", null, false],
    ["a sentence without money words goes to the model", "买了一本书", null, false],
    ["a denied payment books nothing and goes to the model", "房租还没付", null, false],
    ["two small expenses stay with the rules", "午餐22.5，打车14.7", ["未指定账户 -22.50 CNY, 餐饮 22.50 CNY", "未指定账户 -14.70 CNY, 出行 14.70 CNY"], true],
    ["a doubt the rules leave goes to the model, their proposal kept", "午饭 20 晚饭 30", [], false],
    ["a renewal planned for a later day goes to the model", "下周三续费阿里云服务器 299 元", null, false],
    ["a renewal up to a later month goes to the model", "Netflix 续费到 2027 年 8 月，之后不续", null, false],
    ["a reminder goes to the model, the rules' entry kept", "新邮箱 Kumo，用它注册了论坛账号 Kumo 论坛，月费 10，12 月 15 日提醒我续费", ["未指定账户 -10.00 CNY, 其他支出 10.00 CNY"], false],
  ])("%s", (_name, text, entries, alone) => {
    const reading = rule_reading({ rawText: text, timestamp: "2026-11-01T12:00:00.000Z" }, base());
    expect(bookings(reading)).toEqual(entries);
    expect(reading.alone).toBe(alone);
  });
});
