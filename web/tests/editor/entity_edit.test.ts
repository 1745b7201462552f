// The entity editor's rules: field rows read by format, connections with
// their errors, the picker's choices, the saved snapshot with its secret
// carry-over and dateless reminders, and deletions that count every relation.
import { describe, expect, it } from "vitest";
import type { Entity, Snapshot, VaultEvent } from "../../src/lib/records/records.ts";
import {
  build_saved_snapshot,
  connect,
  create_categories,
  delete_entity,
  delete_question,
  DUPLICATE_KEYS_TEXT,
  field_row,
  NAME_MISSING_TEXT,
  picker_choices,
  read_tags,
  row_value,
  TARGET_GONE_TEXT,
  template_for,
  template_rows,
  UPCOMING_WITHOUT_DATE_TEXT,
  with_tag_icon,
  type EditorState,
  type FieldRow,
} from "../../src/lib/editor/entity_edit.ts";
import { relation_slots } from "../../src/lib/relations/relation_slots.ts";
import { entity, field, relation, STAMP } from "../proposal/fixtures.ts";

const NOW = "2026-11-01T00:00:00.000Z";
const ids = () => {
  let counter = 0;
  return (prefix: string) => `${prefix}-${++counter}`;
};
const slot = (category: string, key: string) => relation_slots(category).find((item) => item.key === key)!;
const row = (key: string, format: string, text: string, asset = "CNY"): FieldRow => ({ id: `f-${key}`, key, format, text, asset, privacy: "PRIVATE", searchable: true });

describe("row_value", () => {
  it.each([
    ["number", "12.5", { value: 12.5 }],
    ["number", " ", { error: "k：请输入数字" }],
    ["number", "1e999", { error: "k：请输入数字" }],
    ["boolean", "true", { value: true }],
    ["boolean", "", { error: "k：请选择是或否" }],
    ["json", '{"a":[1]}', { value: { a: [1] } }],
    ["json", "{a}", { error: "k：JSON 格式不正确" }],
    ["money", "8", { value: { amount: "8.00", asset: "CNY" } }],
    ["text", " as typed ", { value: " as typed " }],
    ["url", "javascript:alert(1)", { value: "javascript:alert(1)" }],
  ])("%s %j", (format, text, expected) => {
    expect(row_value(row(" k ", format, text))).toEqual(expected);
  });

  it("refuses an amount finer than its asset, naming the key", () => {
    const read = row_value(row("价格", "money", "1.001"));
    expect("error" in read && read.error.startsWith("价格：")).toBe(true);
  });

  it("reads a stored money and JSON field back as the row shows them", () => {
    expect(field_row(field("e", "fee", { amount: "9.90", asset: "USD" }, { valueType: "money" }))).toMatchObject({ text: "9.90", asset: "USD" });
    expect(field_row(field("e", "raw", { a: 1 }, { valueType: "json" }))).toMatchObject({ text: '{"a":1}', asset: "CNY" });
  });
});

describe("read_tags", () => {
  it("splits at both commas and line breaks, trims, and keeps each tag once", () => {
    expect(read_tags(" 工作，家庭,\n工作 ,, ⭐ 收藏 ")).toEqual(["工作", "家庭", "⭐ 收藏"]);
  });
});

describe("picker_choices", () => {
  const candidates = [
    ...Array.from({ length: 8 }, (_, i) => ({ id: `b${i}`, name: `Bank ${i}`, category: "Provider" })),
    { id: "g", name: "Bank Note", category: "Generic" },
  ];
  it.each([
    ["lists at most six targets of the slot's categories", "bank", 6, "bank"],
    ["offers no creation for an exact name, ignoring case", "BANK 3", 1, null],
    ["offers nothing to create for a blank text", "  ", 6, null],
    ["offers the trimmed text to create", " 招商银行 ", 0, "招商银行"],
  ])("%s", (_name, text, count, create) => {
    const choices = picker_choices(candidates, ["Provider"], text);
    expect(choices.entities.length).toBe(count);
    expect(choices.create).toBe(create);
  });

  it("offers the slot's create category first and one category per label", () => {
    expect(create_categories(slot("Payment Card", "provider"))[0]).toBe("Provider");
    // SIM and Phone / SIM share the label 号码: the login slot offers it once.
    expect(create_categories(slot("Website Account", "login"))).toEqual(["Email", "SIM", "Account", "Identity", "Website Account", "AI Provider Account"]);
  });
});

describe("connect", () => {
  const issuer = slot("Payment Card", "provider");
  const login = slot("Website Account", "login");
  const candidates = [
    { id: "cmb", name: "招商银行", category: "Provider" },
    { id: "twin1", name: "Twin", category: "Provider" },
    { id: "twin2", name: "twin", category: "Service" },
    { id: "mail", name: "me@example.com", category: "Email" },
    { id: "forum", name: "forum", category: "Account" },
  ];
  it.each([
    ["an existing target by id", issuer, { id: "cmb", name: "招商银行", category: "Provider" }, { target: "cmb", type: "ISSUED_BY", created: null }],
    ["the one entity of a typed name", issuer, { name: " 招商银行 ", category: "Provider" }, { target: "cmb", type: "ISSUED_BY", created: null }],
    ["a new target that needs no relations", issuer, { name: "工商银行", category: "Provider" }, { target: "entity-1", type: "ISSUED_BY", created: "ACTIVE" }],
    ["a new login target that needs its own", login, { name: "Kumo", category: "Account" }, { target: "entity-1", type: "AUTHENTICATES_WITH", created: "NEEDS_REVIEW" }],
    ["a login by address", login, { id: "mail", name: "me@example.com", category: "Email" }, { target: "mail", type: "REGISTERED_WITH", created: null }],
    ["a login by account", login, { id: "forum", name: "forum", category: "Account" }, { target: "forum", type: "AUTHENTICATES_WITH", created: null }],
  ])("%s", (_name, chosen_slot, choice, expected) => {
    const result = connect(chosen_slot, "card", choice, candidates, [], ids(), NOW);
    if (!result.ok) throw new Error(result.message);
    expect({ target: result.relation?.targetId, type: result.relation?.type, created: result.created?.status ?? null }).toEqual(expected);
    expect(result.relation).toMatchObject({ sourceId: "card", privacy: "PRIVATE", createdAt: NOW });
  });

  it.each([
    ["a typed name that two entities have", { name: "TWIN", category: "Provider" }, "“TWIN”有重名记录，请搜索并选择"],
    ["a chosen entity that is gone", { id: "gone", name: "x", category: "Provider" }, TARGET_GONE_TEXT],
  ])("refuses %s", (_name, choice, message) => {
    expect(connect(issuer, "card", choice, candidates, [], ids(), NOW)).toEqual({ ok: false, message });
  });

  it("adds no second relation of the same ends and type", () => {
    const existing = [relation("r", "card", "ISSUED_BY", "cmb")];
    expect(connect(issuer, "card", { id: "cmb", name: "招商银行", category: "Provider" }, candidates, existing, ids(), NOW)).toEqual({
      ok: true,
      relation: null,
      created: null,
    });
  });
});

function opened(): Snapshot {
  return {
    revision: 3,
    entities: [
      entity("card", "工资卡", "Payment Card", { fields: [field("card", "pin", "0000", { privacy: "SECRET" }), field("card", "tail", "1234")] }),
      entity("bank", "招商银行", "Provider"),
      entity("vault", "保险箱", "Generic", { privacy: "SECRET" }),
      entity("other", "其他", "Generic"),
    ],
    relations: [
      relation("r-issuer", "card", "ISSUED_BY", "bank"),
      relation("r-secret", "card", "RELATED_TO", "vault", { privacy: "SECRET" }),
      relation("r-other", "other", "RELATED_TO", "bank"),
    ],
    events: [
      { id: "ev-card", entityId: "card", type: "EXPIRY", dueAt: "2027-01-01", status: "UPCOMING" },
      { id: "ev-other", entityId: "other", type: "REVIEW", dueAt: "2027-01-01", status: "UPCOMING" },
    ],
  };
}

function editing(snapshot: Snapshot, changes: Partial<EditorState> = {}): EditorState {
  const stored = snapshot.entities[0]!;
  const card: Entity = { ...stored, fields: [] };
  return {
    entity: card,
    rows: stored.fields.filter((item) => item.privacy !== "SECRET").map(field_row),
    tags_text: "",
    relations: snapshot.relations.filter((item) => item.privacy !== "SECRET" && (item.sourceId === "card" || item.targetId === "card")),
    events: snapshot.events.filter((event) => event.entityId === "card"),
    new_targets: [],
    ...changes,
  };
}

describe("build_saved_snapshot", () => {
  const reminder = (status: string, dueAt: string): VaultEvent => ({ id: `ev-${status}`, entityId: "card", type: "REMINDER", dueAt, status, policy: "MANUAL" });

  it.each([
    ["a blank name", { entity: { ...opened().entities[0]!, name: "  " } }, NAME_MISSING_TEXT],
    ["a card without its issuer", { relations: [] }, "请选择银行 / 发卡方"],
    ["two fields of one key", { rows: [row("tail", "text", "1"), row(" tail", "text", "2")] }, DUPLICATE_KEYS_TEXT],
    ["a number that is none", { rows: [row("余额", "number", "x")] }, "余额：请输入数字"],
    ["an upcoming reminder without a date", { events: [reminder("UPCOMING", "")] }, UPCOMING_WITHOUT_DATE_TEXT],
  ])("refuses %s", (_name, changes, message) => {
    const result = build_saved_snapshot(opened(), editing(opened(), changes as Partial<EditorState>), NOW);
    expect(result.ok ? "" : result.message).toBe(message);
  });

  it("saves a card without its issuer once it is marked for review", () => {
    const state = editing(opened(), { relations: [] });
    state.entity.status = "NEEDS_REVIEW";
    expect(build_saved_snapshot(opened(), state, NOW).ok).toBe(true);
  });

  it.each([
    ["待确认", "UNKNOWN", "", undefined],
    ["已完成", "DONE", "", undefined],
    ["dated 待处理", "UPCOMING", "2027-02-01", "2027-02-01"],
  ])("saves a %s reminder, with its date only when it has one", (_name, status, date, saved) => {
    const result = build_saved_snapshot(opened(), editing(opened(), { events: [reminder(status, date)] }), NOW);
    if (!result.ok) throw new Error(result.message);
    const event = result.snapshot.events.find((item) => item.id === `ev-${status}`)!;
    expect(event.status).toBe(status);
    expect(event.dueAt).toBe(saved);
    expect(Object.hasOwn(event, "dueAt")).toBe(saved !== undefined);
  });

  it("keeps the secret field, the secret relation and other entities' records, and saves in order", () => {
    const state = editing(opened(), {
      rows: [row("tail", "text", "5678"), row("blank", "text", "  ")],
      tags_text: "工作，工作",
      events: [reminder("UNKNOWN", "")],
    });
    const result = build_saved_snapshot(opened(), state, NOW);
    if (!result.ok) throw new Error(result.message);
    const card = result.snapshot.entities.find((item) => item.id === "card")!;
    expect(card.fields.map((item) => `${item.key}=${String(item.value)}:${item.privacy}`)).toEqual(["tail=5678:PRIVATE", "pin=0000:SECRET"]);
    expect(card.tags).toEqual(["工作"]);
    expect(card.updatedAt).toBe(NOW);
    expect(result.snapshot.relations.map((item) => item.id)).toEqual(["r-secret", "r-other", "r-issuer"]);
    expect(result.snapshot.events.map((item) => item.id)).toEqual(["ev-other", "ev-UNKNOWN"]);
    expect(result.snapshot.revision).toBe(3);
  });

  it("adds a new target only when a saved relation uses it", () => {
    const used: Entity = { ...entity("entity-new", "工商银行", "Provider"), createdAt: NOW, updatedAt: NOW };
    const unused: Entity = { ...entity("entity-unused", "没用上", "Provider"), createdAt: NOW, updatedAt: NOW };
    const state = editing(opened(), {
      relations: [relation("r-new", "card", "ISSUED_BY", "entity-new")],
      new_targets: [used, unused],
    });
    const result = build_saved_snapshot(opened(), state, NOW);
    if (!result.ok) throw new Error(result.message);
    expect(result.snapshot.entities.map((item) => item.id)).toEqual(["card", "bank", "vault", "other", "entity-new"]);
  });

  it("counts a secret relation for the missing-slot check", () => {
    const snapshot = opened();
    snapshot.relations[0]!.privacy = "SECRET";
    const state = editing(snapshot);
    expect(state.relations).toEqual([]);
    const result = build_saved_snapshot(snapshot, state, NOW);
    expect(result.ok).toBe(true);
    if (result.ok) expect(result.snapshot.relations.map((item) => item.id)).toEqual(["r-issuer", "r-secret", "r-other"]);
  });
});

describe("delete_entity", () => {
  it("removes an entity whose only relation is secret, and unlinks it", () => {
    const snapshot = opened();
    snapshot.relations = snapshot.relations.filter((item) => item.id === "r-secret" || item.id === "r-other");
    const card = snapshot.entities[0]!;
    expect(delete_question(snapshot, card)).toBe("删除“工资卡”并解除它的全部关联？其他记录保留。");
    const { snapshot: after, unlink_ids } = delete_entity(snapshot, "card");
    expect(unlink_ids).toEqual(["card"]);
    expect(after.relations.map((item) => item.id)).toEqual(["r-other"]);
    expect(after.events.map((item) => item.id)).toEqual(["ev-other"]);
    expect(after.entities.map((item) => item.id)).toEqual(["bank", "vault", "other"]);
  });

  it("asks the short question and unlinks nothing for an entity without relations", () => {
    const snapshot = opened();
    const lone = entity("lone", "孤立", "Generic", { createdAt: STAMP });
    snapshot.entities.push(lone);
    expect(delete_question(snapshot, lone)).toBe("删除“孤立”？");
    expect(delete_entity(snapshot, "lone").unlink_ids).toEqual([]);
  });
});

describe("templates and tag icons", () => {
  it.each([
    ["Domain", "Domain"],
    ["Account", "Website Account"],
    ["Phone / SIM", "SIM"],
    ["Service", undefined],
  ])("takes the template of %s from %s", (category, template_category) => {
    expect(template_for(category)?.category).toBe(template_category);
  });

  it("makes empty private rows in CNY of a template's fields", () => {
    const rows = template_rows(template_for("Subscription")!, ids());
    expect(rows.map((item) => item.key)).toContain("billing_period");
    expect(rows.every((item) => item.text === "" && item.asset === "CNY" && item.privacy === "PRIVATE")).toBe(true);
    expect(new Set(rows.map((item) => item.id)).size).toBe(rows.length);
  });

  it.each([
    [["工作", "收藏"], 0, "📌", ["📌 工作", "收藏"]],
    [["📌 工作"], 0, "", ["工作"]],
    [["⭐ 收藏"], 0, "🔔", ["🔔 收藏"]],
  ])("rewrites %j at %i with %j", (tags, index, icon, expected) => {
    expect(with_tag_icon(tags, index, icon)).toEqual(expected);
  });
});
