// The review card's rules: the selects, the change count, when amounts need
// a review, when a proposal is stale, and when the footer's buttons may run.
import { describe, expect, it } from "vitest";
import { parse_money_sentence } from "../../src/lib/bookkeeping";
import { build_diff_cards, type PageProposal } from "../../src/lib/proposal";
import { change_count, footer_state, is_stale, mark_for_review, needs_amount_review, pickable_entities } from "../../src/lib/review/card.ts";
import { creation, proposal, removal, STAMP, update, vault } from "../proposal/fixtures.ts";

const LATER = "2025-02-02T00:00:00.000Z";

function money_proposal(text: string): PageProposal {
  const parsed = parse_money_sentence(text, vault(), "2025-01-05");
  if (!parsed) throw new Error(`no finance actions in ${text}`);
  return parsed as PageProposal;
}

describe("pickable_entities", () => {
  it("lists the vault's non-secret entities, then the creations by ref", () => {
    const picked = pickable_entities(vault(), proposal({ entitiesToCreate: [creation("n1", "新的", "x")] }));
    expect(picked.map((item) => item.id)).not.toContain("hidden");
    expect(picked.at(-1)).toEqual({ id: "n1", name: "新的" });
    expect(picked[0]).toEqual({ id: "nas", name: "NAS" });
  });

  it("keeps the vault's part per vault, and each edit's creations its own", () => {
    const base = vault();
    const first = pickable_entities(base, proposal({ entitiesToCreate: [creation("n1", "新的", "x")] }));
    const second = pickable_entities(base, proposal());
    expect(second).toHaveLength(first.length - 1);
    const next = { ...base, entities: base.entities.map((item) => (item.id === "nas" ? { ...item, name: "NAS 2" } : item)) };
    expect(pickable_entities(next, proposal())[0]).toEqual({ id: "nas", name: "NAS 2" });
    expect(pickable_entities(base, proposal())[0]).toEqual({ id: "nas", name: "NAS" });
  });
  it("follows each edit of a creation's ref or name on the same vault", () => {
    const base = vault();
    const tail = (content: PageProposal) => pickable_entities(base, content).slice(-2);
    expect(tail(proposal({ entitiesToCreate: [creation("n1", "新的", "x"), creation("n2", "另一个", "x")] }))).toEqual([
      { id: "n1", name: "新的" },
      { id: "n2", name: "另一个" },
    ]);
    expect(tail(proposal({ entitiesToCreate: [creation("n1", "新的", "x"), creation("n2", "改名", "x")] }))).toEqual([
      { id: "n1", name: "新的" },
      { id: "n2", name: "改名" },
    ]);
    expect(tail(proposal({ entitiesToCreate: [creation("n1", "新的", "x"), creation("n3", "改名", "x")] }))).toEqual([
      { id: "n1", name: "新的" },
      { id: "n3", name: "改名" },
    ]);
    expect(pickable_entities(base, proposal()).map((item) => item.id)).toEqual(["nas", "router", "go", "home", "old-sim", "mail-jp", "mail-hk", "locker", "mirror", "__proto__", "constructor"]);
  });
});

describe("change_count", () => {
  it("counts a proposal whose only change is one finance entry once", () => {
    const content = money_proposal("打车35");
    expect(content.financeActions?.some((action) => action.type === "ledger.add")).toBe(true);
    expect(change_count(build_diff_cards(content, vault()), content)).toBe(1);
  });

  it("counts cards and ledger entries, never the account additions", () => {
    const content = money_proposal("早饭8块，打车35");
    content.entitiesToCreate.push(creation("n1", "新的", "x"));
    const entries = (content.financeActions ?? []).filter((action) => action.type !== "account.add").length;
    expect(entries).toBe(2);
    expect(change_count(build_diff_cards(content, vault()), content)).toBe(3);
  });
});

describe("needs_amount_review", () => {
  it.each([
    ["typed text whose amounts are in it", "早饭8块，打车35", "text", [], false],
    ["a voice capture", "早饭8块，打车35", "voice", [], true],
    ["an open question", "早饭8块，打车35", "text", ["账户待确认"], true],
    ["an amount the text does not hold", "早饭9块", "text", [], true],
    ["a hedged amount", "早饭大概8块", "text", [], true],
  ])("%s: %s", (_name, raw_text, input_type, uncertainty, expected) => {
    const content = { ...money_proposal("早饭8块，打车35"), uncertainty };
    expect(needs_amount_review(content, { rawText: raw_text, inputType: input_type })).toBe(expected);
  });

  it("never asks without finance actions", () => {
    expect(needs_amount_review(proposal({ uncertainty: ["?"] }), { rawText: "", inputType: "voice" })).toBe(false);
  });
});

describe("is_stale", () => {
  const at_revision = (revision: number | null | undefined) => ({ baseRevision: revision });
  it.each([
    ["a removal at the same revision", at_revision(5), proposal({ relationsToDelete: [removal("r-nas-router", "x")] }), false],
    ["a removal at another revision", at_revision(4), proposal({ eventsToDelete: [removal("ev-nas", "x")] }), true],
    ["a removal of an unknown revision", at_revision(null), proposal({ eventsToDelete: [removal("ev-nas", "x")] }), false],
    ["a creation at another revision", at_revision(4), proposal({ entitiesToCreate: [creation("n", "N", "x")] }), false],
    ["an update whose entity is unchanged", at_revision(4), proposal({ entitiesToUpdate: [update("go", "Go", "x")] }), false],
    ["an update whose entity changed", at_revision(5), proposal({ entitiesToUpdate: [update("go", "Go", "x", { expectedUpdatedAt: LATER })] }), true],
    ["an update without an expected time", at_revision(5), proposal({ entitiesToUpdate: [update("go", "Go", "x", { expectedUpdatedAt: undefined })] }), false],
    ["an entity removal whose entity changed", at_revision(5), proposal({ entitiesToDelete: [removal("nas", "x", LATER)] }), true],
  ])("%s", (_name, record, content, expected) => {
    expect(is_stale(record, content, vault())).toBe(expected);
  });

  it("reads the last record of an id the vault holds twice", () => {
    const snapshot = vault();
    snapshot.entities.push({ ...snapshot.entities.find((entity) => entity.id === "go")!, updatedAt: LATER });
    const at = (expected: string) => proposal({ entitiesToUpdate: [update("go", "Go", "x", { expectedUpdatedAt: expected })] });
    expect(is_stale({ baseRevision: 5 }, at(LATER), snapshot)).toBe(false);
    expect(is_stale({ baseRevision: 5 }, at(STAMP), snapshot)).toBe(true);
  });

  it("turns stale when the entity of an update changes after staging", () => {
    const snapshot = vault();
    const content = proposal({ entitiesToUpdate: [update("go", "Go", "x", { expectedUpdatedAt: STAMP })] });
    expect(is_stale({ baseRevision: 5 }, content, snapshot)).toBe(false);
    snapshot.entities.find((entity) => entity.id === "go")!.updatedAt = LATER;
    expect(is_stale({ baseRevision: 5 }, content, snapshot)).toBe(true);
  });
});

describe("footer_state", () => {
  const ready = { busy: false, invalid_attributes: 0, finance_invalid: false, stale: false, change_count: 2, missing: [] };
  const unlinked = [{ ref: "n", name: "N", status: "ACTIVE", labels: ["服务商"] }];
  const unlinked_two = [...unlinked, { ref: "m", name: "M", status: "ACTIVE", labels: ["服务商", "账户"] }];
  const waiting = "先补充 服务商，或标记待整理后保存";
  it.each([
    ["ready", {}, { later: true, confirm: true, reason: "", dismiss: false }],
    ["busy", { busy: true }, { later: false, confirm: false, reason: "", dismiss: false }],
    ["an invalid attribute", { invalid_attributes: 1 }, { later: false, confirm: false, reason: "", dismiss: false }],
    ["an invalid finance list", { finance_invalid: true }, { later: false, confirm: false, reason: "", dismiss: false }],
    ["stale", { stale: true }, { later: false, confirm: false, reason: "", dismiss: false }],
    ["no change", { change_count: 0 }, { later: true, confirm: false, reason: "没有需要保存的变更，可移出待确认", dismiss: true }],
    ["a creation lacking relations", { missing: unlinked }, { later: true, confirm: false, reason: waiting, dismiss: false }],
    ["two creations lacking relations", { missing: unlinked_two }, { later: true, confirm: false, reason: "先补充 服务商、账户，或标记待整理后保存", dismiss: false }],
    [
      "a creation lacking relations marked for review",
      { missing: [{ ...unlinked[0]!, status: "NEEDS_REVIEW" }] },
      { later: true, confirm: true, reason: "", dismiss: false },
    ],
  ])("%s", (_name, changes, expected) => {
    expect(footer_state({ ...ready, ...changes })).toEqual(expected);
  });
});

describe("mark_for_review", () => {
  it("marks only the creations that lack relations", () => {
    const content = proposal({ entitiesToCreate: [creation("a", "A", "x"), creation("b", "B", "x")] });
    const marked = mark_for_review(content, [{ ref: "b", name: "B", status: "ACTIVE", labels: ["服务商"] }]);
    expect(marked.entitiesToCreate.map((item) => item.status)).toEqual(["ACTIVE", "NEEDS_REVIEW"]);
    expect(content.entitiesToCreate[1]?.status).toBe("ACTIVE");
  });
});
