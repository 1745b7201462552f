// The review card's edits of its working copy: cancelling each kind of diff
// card, removing a change with what names it, and attribute edits by type.
import { describe, expect, it } from "vitest";
import { build_diff_cards, type DiffCard, type PageProposal } from "../../src/lib/proposal";
import {
  cancel_change,
  cancelled_change,
  restore_change,
  MONEY_EDIT_TEXT,
  NUMBER_EDIT_TEXT,
  read_attribute_edit,
  remove_entity_change,
  set_attribute,
} from "../../src/lib/review/changes.ts";
import { creation, event, proposal, relation, removal, update, vault } from "../proposal/fixtures.ts";

const TEXT = "删除 NAS，新建 Kumo 账号";

/** A proposal with one change of every category and kind, and the vault it was made against. */
function every_change() {
  const snapshot = vault();
  snapshot.events.push(event("ev-router", "router", "REVIEW", "2026-03-01"));
  snapshot.relations.push(relation("r-go-home", "go", "USES", "home"));
  const content: PageProposal = proposal({
    entitiesToCreate: [creation("new-acc", "Kumo 账号", TEXT, { type: "Account" })],
    entitiesToUpdate: [update("go", "Go 语言", TEXT)],
    relationsToCreate: [
      { from: "new-acc", to: "mail-jp", type: "REGISTERED_WITH", note: "", evidence: TEXT },
      { from: "go", to: "home", type: "RELATED_TO", note: "", evidence: TEXT },
    ],
    eventsToCreate: [
      { entityRef: "new-acc", type: "RENEWAL", dueAt: "2026-12-01", precision: "day", policy: "MANUAL", note: "", evidence: TEXT },
      { entityRef: "go", type: "REVIEW", dueAt: "", precision: "unknown", policy: "REVIEW", note: "", evidence: TEXT },
    ],
    entitiesToDelete: [removal("nas", TEXT)],
    relationsToDelete: [removal("r-nas-router", TEXT), removal("r-go-home", TEXT)],
    eventsToDelete: [removal("ev-nas", TEXT), removal("ev-router", TEXT)],
  });
  return { snapshot, content };
}

const card_of = (cards: DiffCard[], category: string, kind: string, id: string): DiffCard => {
  const found = cards.find((card) => card.category === category && card.kind === kind && card.id === id);
  if (!found) throw new Error(`no ${kind} card ${category} ${id}: ${cards.map((card) => `${card.kind}/${card.category}/${card.id}`).join(", ")}`);
  return found;
};

/** The content's lists as short lines, so a table can say what is left. */
function lists(content: PageProposal) {
  return {
    create: content.entitiesToCreate.map((item) => item.ref),
    update: content.entitiesToUpdate.map((item) => item.id),
    relations: content.relationsToCreate.map((item) => `${item.from}>${item.to}`),
    events: content.eventsToCreate.map((item) => `${item.entityRef}:${item.type}`),
    delete_entities: (content.entitiesToDelete ?? []).map((item) => item.id),
    delete_relations: (content.relationsToDelete ?? []).map((item) => item.id),
    delete_events: (content.eventsToDelete ?? []).map((item) => item.id),
  };
}

describe("cancel_change", () => {
  const full = lists(every_change().content);
  it.each([
    [
      "记忆 add: the creation, its relations and its events",
      ["记忆", "add", "new-acc"],
      { ...full, create: [], relations: ["go>home"], events: ["go:REVIEW"] },
    ],
    [
      "记忆 update: the update, and what the proposal adds on it",
      ["记忆", "update", "go"],
      { ...full, update: [], relations: ["new-acc>mail-jp"], events: ["new-acc:RENEWAL"] },
    ],
    [
      "记忆 remove: the entity and the stored relations and events it took along, nothing else",
      ["记忆", "remove", "nas"],
      { ...full, delete_entities: [], delete_relations: ["r-go-home"], delete_events: ["ev-router"] },
    ],
    ["关联 add: the one relation", ["关联", "add", "go:RELATED_TO:home"], { ...full, relations: ["new-acc>mail-jp"] }],
    ["关联 remove: the one removal", ["关联", "remove", "r-go-home"], { ...full, delete_relations: ["r-nas-router"] }],
    ["生命周期 add: the one event", ["生命周期", "add", "new-acc:RENEWAL:2026-12-01"], { ...full, events: ["go:REVIEW"] }],
    ["生命周期 add of an undated event", ["生命周期", "add", "go:REVIEW:"], { ...full, events: ["new-acc:RENEWAL"] }],
    ["生命周期 remove: the one removal", ["生命周期", "remove", "ev-router"], { ...full, delete_events: ["ev-nas"] }],
  ])("%s", (_name, [category, kind, id], left) => {
    const { snapshot, content } = every_change();
    const before = JSON.stringify(content);
    const card = card_of(build_diff_cards(content, snapshot), category!, kind!, id!);
    expect(lists(cancel_change(content, card, snapshot))).toEqual(left);
    expect(JSON.stringify(content)).toBe(before);
  });

  it("leaves no automatic card of a cancelled removal in the diff", () => {
    const { snapshot, content } = every_change();
    const cards = build_diff_cards(content, snapshot);
    expect(cards.filter((card) => card.automatic).map((card) => card.id).sort()).toEqual(["ev-nas", "r-nas-router"]);
    const after = build_diff_cards(cancel_change(content, card_of(cards, "记忆", "remove", "nas"), snapshot), snapshot);
    expect(after.filter((card) => card.automatic)).toEqual([]);
    expect(after.filter((card) => card.kind === "remove").map((card) => card.id).sort()).toEqual(["ev-router", "r-go-home"]);
  });
});

describe("restore_change", () => {
  const CARDS: [string, string, string][] = [
    ["记忆", "add", "new-acc"],
    ["记忆", "update", "go"],
    ["记忆", "remove", "nas"],
    ["关联", "add", "go:RELATED_TO:home"],
    ["关联", "remove", "r-go-home"],
    ["生命周期", "add", "new-acc:RENEWAL:2026-12-01"],
    ["生命周期", "remove", "ev-router"],
  ];

  it.each(CARDS)("puts a cancelled %s %s %s back where it was", (category, kind, id) => {
    const { snapshot, content } = every_change();
    const card = card_of(build_diff_cards(content, snapshot), category, kind, id);
    const after = cancel_change(content, card, snapshot);
    const restored = restore_change(after, cancelled_change(card, content, after), [], snapshot);
    expect(restored.content).toEqual(content);
    expect(restored.others).toEqual([]);
  });

  it("keeps an edit made after the cancel", () => {
    const { snapshot, content } = every_change();
    const card = card_of(build_diff_cards(content, snapshot), "关联", "add", "go:RELATED_TO:home");
    const after = cancel_change(content, card, snapshot);
    const cancelled = cancelled_change(card, content, after);
    after.entitiesToCreate[0]!.name = "Kumo 论坛账号";
    const restored = restore_change(after, cancelled, [], snapshot).content;
    expect([restored.entitiesToCreate[0]?.name, lists(restored).relations]).toEqual(["Kumo 论坛账号", ["new-acc>mail-jp", "go>home"]]);
  });

  it("holds back a relation whose other new end was cancelled since, and brings it with that end", () => {
    const { snapshot, content } = every_change();
    content.entitiesToCreate.push(creation("new-site", "Kumo 论坛", TEXT));
    content.relationsToCreate.push({ from: "new-acc", to: "new-site", type: "RELATED_TO", note: "", evidence: TEXT });
    const new_acc = card_of(build_diff_cards(content, snapshot), "记忆", "add", "new-acc");
    const without_acc = cancel_change(content, new_acc, snapshot);
    const first = cancelled_change(new_acc, content, without_acc);
    const site = card_of(build_diff_cards(without_acc, snapshot), "记忆", "add", "new-site");
    const without_both = cancel_change(without_acc, site, snapshot);
    const second = cancelled_change(site, without_acc, without_both);
    // The account comes back first, without its relation to the site, cancelled since.
    const acc_back = restore_change(without_both, first, [second], snapshot);
    expect(lists(acc_back.content).relations).toEqual(["new-acc>mail-jp", "go>home"]);
    expect(acc_back.others).toHaveLength(1);
    // Both back: every change is there again (the site, put back at its place of the moment, now stands first).
    const both_back = restore_change(acc_back.content, acc_back.others[0]!, [], snapshot);
    expect(lists(both_back.content)).toEqual({ ...lists(content), create: ["new-site", "new-acc"] });
  });
});

describe("remove_entity_change", () => {
  it("drops a creation named at either end of a relation, and keeps the lists it does not touch", () => {
    const { content } = every_change();
    content.relationsToCreate.push({ from: "mail-hk", to: "new-acc", type: "RELATED_TO", note: "", evidence: TEXT });
    const left = lists(remove_entity_change(content, "new-acc"));
    expect(left.relations).toEqual(["go>home"]);
    expect(left.delete_relations).toEqual(["r-nas-router", "r-go-home"]);
  });
});

describe("read_attribute_edit", () => {
  const money = { amount: "12.50", asset: "CNY" };
  it.each([
    ["a number", 3, "42", { ok: true, value: 42, money: false }],
    ["a negative decimal", 3, " -0.5 ", { ok: true, value: -0.5, money: false }],
    ["a letter in a number", 3, "4x", { ok: false, message: NUMBER_EDIT_TEXT }],
    ["a blank number", 3, "  ", { ok: false, message: NUMBER_EDIT_TEXT }],
    ["an endless number", 3, "Infinity", { ok: false, message: NUMBER_EDIT_TEXT }],
    ["a boolean set", false, "true", { ok: true, value: true, money: false }],
    ["a boolean cleared", true, "false", { ok: true, value: false, money: false }],
    ["a list at both commas", ["a"], " x, y，, z ", { ok: true, value: ["x", "y", "z"], money: false }],
    ["a text kept as typed", "old", " 新 ", { ok: true, value: " 新 ", money: false }],
    ["an amount", money, "99.9", { ok: true, value: { amount: "99.9", asset: "CNY" }, money: true }],
    ["an amount finer than its asset", money, "1.001", { ok: false, message: MONEY_EDIT_TEXT }],
    ["an amount that is no number", money, "abc", { ok: false, message: MONEY_EDIT_TEXT }],
  ])("%s", (_name, previous, text, expected) => {
    expect(read_attribute_edit(previous, text)).toEqual(expected);
  });

  it("takes a new asset with the amount", () => {
    expect(read_attribute_edit({ amount: "1", asset: "CNY" }, "2", "USD")).toEqual({ ok: true, value: { amount: "2", asset: "USD" }, money: true });
  });
});

describe("set_attribute", () => {
  it("sets the value on the change it names, and only a money edit takes the review back", () => {
    const content = proposal({ numbersReviewed: true, entitiesToCreate: [creation("c", "C", TEXT, { attributes: { n: 1 } })] });
    const plain = set_attribute(content, "c", "n", { value: 2, money: false });
    expect(plain.entitiesToCreate[0]?.attributes).toEqual({ n: 2 });
    expect(plain.numbersReviewed).toBe(true);
    expect(set_attribute(content, "c", "price", { value: { amount: "3", asset: "CNY" }, money: true }).numbersReviewed).toBe(false);
    expect(content.entitiesToCreate[0]?.attributes).toEqual({ n: 1 });
  });
});
