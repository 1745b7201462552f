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
