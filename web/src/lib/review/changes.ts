// Edits of the review card's working copy of a proposal: cancelling one diff
// card, removing a creation or update with everything that names it, and
// editing one attribute. Each takes the content and gives a new one; the
// content passed in is left as it was.
import type { Snapshot } from "../records/records.ts";
import { copy_json } from "../money/apply_finance_actions.ts";
import { MoneySchema } from "../money/index.ts";
import type { DiffCard } from "../proposal/diff.ts";
import type { AttributeValue, EntityChange, PageProposal, ProposedRemoval } from "../records/proposal_schema.ts";

export const MONEY_EDIT_TEXT = "请检查金额与币种精度";
export const NUMBER_EDIT_TEXT = "数字属性需要有效数字";

const change_id = (change: EntityChange): string => ("ref" in change ? change.ref : change.id);

/**
 * The content without the creation or update `id`, its relations to create
 * that name it at either end, and its events to create.
 */
export function remove_entity_change(content: PageProposal, id: string): PageProposal {
  const next = copy_json(content);
  next.entitiesToCreate = next.entitiesToCreate.filter((change) => change.ref !== id);
  next.entitiesToUpdate = next.entitiesToUpdate.filter((change) => change.id !== id);
  next.relationsToCreate = next.relationsToCreate.filter((relation) => relation.from !== id && relation.to !== id);
  next.eventsToCreate = next.eventsToCreate.filter((event) => event.entityRef !== id);
  return next;
}

/** The content without the change one diff card shows. */
export function cancel_change(content: PageProposal, card: DiffCard, snapshot: Snapshot): PageProposal {
  if (card.category === "记忆" && card.kind !== "remove") return remove_entity_change(content, card.id);
  const next = copy_json(content);
  const without = (list: ProposedRemoval[] | undefined, ids: ReadonlySet<string>) => list?.filter((item) => !ids.has(item.id));
  if (card.category === "记忆") {
    // The relations and events the removal took along stay in the vault too.
    const relations = new Set(
      snapshot.relations.filter((relation) => relation.sourceId === card.id || relation.targetId === card.id).map((relation) => relation.id),
    );
    const events = new Set(snapshot.events.filter((event) => event.entityId === card.id).map((event) => event.id));
    set_list(next, "entitiesToDelete", without(next.entitiesToDelete, new Set([card.id])));
    set_list(next, "relationsToDelete", without(next.relationsToDelete, relations));
    set_list(next, "eventsToDelete", without(next.eventsToDelete, events));
  } else if (card.category === "关联") {
    if (card.kind === "remove") set_list(next, "relationsToDelete", without(next.relationsToDelete, new Set([card.id])));
    else next.relationsToCreate = next.relationsToCreate.filter((relation) => `${relation.from}:${relation.type}:${relation.to}` !== card.id);
  } else if (card.kind === "remove") {
    set_list(next, "eventsToDelete", without(next.eventsToDelete, new Set([card.id])));
  } else {
    next.eventsToCreate = next.eventsToCreate.filter((event) => `${event.entityRef}:${event.type}:${event.dueAt}` !== card.id);
  }
  return next;
}

/** The lists a cancel takes changes out of. */
const CHANGE_LISTS = ["entitiesToCreate", "entitiesToUpdate", "relationsToCreate", "eventsToCreate", "entitiesToDelete", "relationsToDelete", "eventsToDelete"] as const;
type ChangeList = (typeof CHANGE_LISTS)[number];

/** A change cancelled on the card: its card, and what the cancel took out of each list, with the place it held. */
export interface CancelledChange {
  card: DiffCard;
  taken: { list: ChangeList; index: number; item: unknown }[];
}

/** What a cancel took: the items of `before` that `after` (the same lists, filtered) no longer holds. */
export function cancelled_change(card: DiffCard, before: PageProposal, after: PageProposal): CancelledChange {
  const taken: CancelledChange["taken"] = [];
  for (const list of CHANGE_LISTS) {
    const kept = (after[list] ?? []).map((item) => JSON.stringify(item));
    let next = 0;
    (before[list] ?? []).forEach((item, index) => {
      if (kept[next] === JSON.stringify(item)) next += 1;
      else taken.push({ list, index, item });
    });
  }
  return { card, taken };
}

/** The entity a creation or an update names; none for the other lists. */
function changed_name(list: ChangeList, item: unknown): string | undefined {
  if (list === "entitiesToCreate") return (item as PageProposal["entitiesToCreate"][number]).ref;
  if (list === "entitiesToUpdate") return (item as PageProposal["entitiesToUpdate"][number]).id;
  return undefined;
}

/** The names a relation or an event to create needs in the proposal or the vault. */
function needed_names(list: ChangeList, item: unknown): string[] {
  if (list === "relationsToCreate") {
    const relation = item as PageProposal["relationsToCreate"][number];
    return [relation.from, relation.to];
  }
  if (list === "eventsToCreate") return [(item as PageProposal["eventsToCreate"][number]).entityRef];
  return [];
}

/**
 * The content with a cancelled change back in its places. A relation or an
 * event it took along whose other end has been cancelled since stays out:
 * it goes to that end's cancel (in `others`), and comes back with it.
 */
export function restore_change(
  content: PageProposal,
  cancelled: CancelledChange,
  others: readonly CancelledChange[],
  snapshot: Snapshot,
): { content: PageProposal; others: CancelledChange[] } {
  const next = copy_json(content);
  const later = others.map((other) => ({ card: other.card, taken: [...other.taken] }));
  const present = new Set([
    ...snapshot.entities.map((entity) => entity.id),
    ...next.entitiesToCreate.map((change) => change.ref),
    ...next.entitiesToUpdate.map((change) => change.id),
    ...cancelled.taken.map(({ list, item }) => changed_name(list, item)),
  ]);
  const holder = (name: string) => later.find((other) => other.taken.some(({ list, item }) => changed_name(list, item) === name));
  for (const taken of cancelled.taken) {
    const missing = needed_names(taken.list, taken.item).find((name) => !present.has(name));
    const elsewhere = missing === undefined ? undefined : holder(missing);
    if (elsewhere) {
      elsewhere.taken.push(taken);
      continue;
    }
    const items = (next[taken.list] ?? []) as unknown[];
    items.splice(Math.min(taken.index, items.length), 0, copy_json(taken.item));
    (next as Record<ChangeList, unknown>)[taken.list] = items;
  }
  return { content: next, others: later };
}

function set_list<K extends "entitiesToDelete" | "relationsToDelete" | "eventsToDelete">(
  content: PageProposal,
  key: K,
  list: PageProposal[K],
): void {
  if (list !== undefined) content[key] = list;
}

export type AttributeEdit =
  | { ok: true; value: AttributeValue; money: boolean }
  | { ok: false; message: string };

/**
 * Reads an attribute edit as the type of the value it replaces: a `Money`
 * takes the amount and asset, a number must be finite, a boolean is true for
 * "true", a list is split at either comma; anything else takes the text.
 */
export function read_attribute_edit(previous: AttributeValue, text: string, asset?: string): AttributeEdit {
  const money = MoneySchema.safeParse(previous);
  if (money.success) {
    const edited = MoneySchema.safeParse({ amount: text.trim(), asset: asset ?? money.data.asset });
    return edited.success ? { ok: true, value: edited.data, money: true } : { ok: false, message: MONEY_EDIT_TEXT };
  }
  if (typeof previous === "number") {
    const number = text.trim() === "" ? Number.NaN : Number(text);
    return Number.isFinite(number) ? { ok: true, value: number, money: false } : { ok: false, message: NUMBER_EDIT_TEXT };
  }
  if (typeof previous === "boolean") return { ok: true, value: text === "true", money: false };
  if (Array.isArray(previous)) {
    const items = text.split(/[,，]/).map((item) => item.trim()).filter((item) => item !== "");
    return { ok: true, value: items, money: false };
  }
  return { ok: true, value: text, money: false };
}

/** The key of an attribute edit in the card's set of invalid edits. */
export const attribute_mark = (change: EntityChange, key: string): string => `${change_id(change)}:${key}`;

/** The content with the attribute `key` of change `id` set; a money edit leaves the numbers unreviewed. */
export function set_attribute(content: PageProposal, id: string, key: string, edit: { value: AttributeValue; money: boolean }): PageProposal {
  const next = copy_json(content);
  const change = [...next.entitiesToCreate, ...next.entitiesToUpdate].find((item) => change_id(item) === id);
  if (!change) return next;
  change.attributes[key] = edit.value;
  if (edit.money) next.numbersReviewed = false;
  return next;
}
