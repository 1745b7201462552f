// Growth of the relation completion and the review card's values with the
// size of the vault: completing relations from fields, the missing slots of
// a 50-item proposal and the values the card derives for it (diff cards,
// change count, stale, selects, missing relations), at 25% and at 100% of
// the vault's capacity (20,000 entities with fields, 100,000 relations).
// The card keeps what it derives per vault list, so its values are timed
// twice: on the vault the warm-up saw (the card shown again), and on a
// fresh copy of it each run (the first card after the vault changed,
// every list new as a reload parses them).
// A linear operation stays within 5× from 25% to 100%; the numbers are
// printed, never asserted.
import type { Entity, Relation, Snapshot } from "../src/lib/records/records.ts";
import { build_diff_cards, type PageProposal } from "../src/lib/proposal/index.ts";
import { change_count, is_stale, needs_amount_review, pickable_entities } from "../src/lib/review/card.ts";
import { complete_relations_from_fields, proposal_missing_slots } from "../src/lib/relations/relation_slots.ts";
import { measure, report, type Size } from "./timing.ts";

const CAPACITY = { entities: 20_000, relations: 100_000 };
const STAMP = "2025-01-01T00:00:00.000Z";
const ROUNDS = 15;
const TEXT = "新的账号和它的邮箱";

function field(entity_id: string, key: string, value: unknown) {
  return { id: `${entity_id}-${key}`, entityId: entity_id, key, valueType: "text", value, privacy: "PRIVATE", searchable: true };
}

/** Accounts naming mailboxes by address, cards naming one of 50 banks, mailboxes holding the addresses, and others. */
function entity(i: number): Entity {
  const base = { id: `e${i}`, templateId: null, status: "ACTIVE", privacy: "PRIVATE", tags: [], createdAt: STAMP, updatedAt: STAMP };
  switch (i % 4) {
    case 0:
      return { ...base, name: `Site ${i}`, category: "Website Account", fields: [field(`e${i}`, "email", `user${i + 1}@example.com`)] };
    case 1:
      return { ...base, name: `Mail ${i}`, category: "Email", fields: [field(`e${i}`, "address", `user${i}@example.com`)] };
    case 2:
      return { ...base, name: `Card ${i}`, category: "Payment Card", fields: [field(`e${i}`, "issuer", `Bank ${i % 50}`)] };
    default:
      return { ...base, name: `Item ${i}`, category: "Generic", fields: [field(`e${i}`, "region", "JP")] };
  }
}

function build_vault(share: number): Snapshot {
  const entity_count = CAPACITY.entities * share;
  const entities = Array.from({ length: entity_count }, (_, i) => entity(i));
  const relations: Relation[] = [];
  for (let i = 0; i < CAPACITY.relations * share; i += 1) {
    relations.push({
      id: `r${i}`,
      sourceId: `e${i % entity_count}`,
      type: "RELATED_TO",
      targetId: `e${(i * 7 + 3) % entity_count}`,
      note: null,
      privacy: "PRIVATE",
      createdAt: STAMP,
    });
  }
  return { revision: 9, entities, relations, events: [] };
}

/** 20 new accounts, 20 relations from them to mailboxes and 10 updates: 50 items. */
function fifty_items(): PageProposal {
  const content: PageProposal = { entitiesToCreate: [], entitiesToUpdate: [], relationsToCreate: [], eventsToCreate: [], uncertainty: [] };
  for (let i = 0; i < 20; i += 1) {
    content.entitiesToCreate.push({ ref: `n${i}`, name: `New ${i}`, type: "Account", status: "ACTIVE", attributes: {}, notes: "", evidence: TEXT });
    content.relationsToCreate.push({ from: `n${i}`, to: `e${i * 4 + 1}`, type: "REGISTERED_WITH", note: "", evidence: TEXT });
  }
  for (let i = 0; i < 10; i += 1) {
    const id = `e${i * 4 + 3}`;
    content.entitiesToUpdate.push({ id, expectedUpdatedAt: STAMP, name: `Item ${id} 新`, type: "Generic", status: "ACTIVE", attributes: { region: "HK" }, notes: "", evidence: TEXT });
  }
  return content;
}

function card_values(snapshot: Snapshot, content: PageProposal): void {
  const cards = build_diff_cards(content, snapshot);
  change_count(cards, content);
  is_stale({ baseRevision: snapshot.revision }, content, snapshot);
  pickable_entities(snapshot, content);
  proposal_missing_slots(content, snapshot);
  needs_amount_review(content, { rawText: TEXT, inputType: "text" });
}

export function main(): void {
  const sizes: Size<Snapshot>[] = [
    { label: "25%", input: build_vault(0.25) },
    { label: "100%", input: build_vault(1) },
  ];
  const content = fifty_items();
  let counter = 0;
  const make_id = (prefix: string) => `${prefix}-${++counter}`;
  const cases: [string, (snapshot: Snapshot) => void][] = [
    ["complete_relations_from_fields", (snapshot) => void complete_relations_from_fields(snapshot, make_id, STAMP)],
    ["proposal_missing_slots, 50 items", (snapshot) => void proposal_missing_slots(content, snapshot)],
    ["review card values, 50 items", (snapshot) => card_values(snapshot, content)],
  ];
  for (const [name, run] of cases) report(name, sizes, measure(sizes, run, ROUNDS), 5);
  const changed = (snapshot: Snapshot) => structuredClone(snapshot);
  report(
    "review card values, 50 items, first after the vault changed",
    sizes,
    measure(sizes, (snapshot) => card_values(snapshot, content), ROUNDS, changed),
    5,
  );
}
