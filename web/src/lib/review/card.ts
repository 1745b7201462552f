// The review card's derived values: what its selects offer, how many changes
// it shows, whether the amounts need a review, whether the vault moved on
// since the proposal was staged, and which footer buttons may run. The card
// derives them again at every edit; what they read of the whole vault is
// taken once per snapshot (the page's vault is never changed in place).
import { is_secret, type Capture, type Entity, type ProposalRecord, type Snapshot } from "../records/records.ts";
import { page_check_amount_evidence } from "../bookkeeping/index.ts";
import type { DiffCard } from "../proposal/diff.ts";
import type { PageProposal } from "../records/proposal_schema.ts";
import type { ProposalMissingSlots } from "../relations/relation_slots.ts";

export interface Pickable {
  id: string;
  name: string;
}

/** `derive(list)`, computed once per list object. */
function once_per_list<T, R>(derive: (list: readonly T[]) => R): (list: readonly T[]) => R {
  const results = new WeakMap<readonly T[], R>();
  return (list) => {
    if (!results.has(list)) results.set(list, derive(list));
    return results.get(list) as R;
  };
}

/** Each id's last entity record. */
const latest_by_id = once_per_list((entities: readonly Entity[]): Map<string, Entity> => new Map(entities.map((entity) => [entity.id, entity])));

const visible_pickables = once_per_list((entities: readonly Entity[]): Pickable[] =>
  entities.filter((entity) => !is_secret(entity)).map((entity) => ({ id: entity.id, name: entity.name })),
);

// The last list handed out per vault list, with the creations it ends with:
// most edits leave the creations' refs and names alone, and copying the whole
// vault's part into a fresh list at each of them costs more than the rest of
// the card's values together.
const last_pickables = new WeakMap<readonly Pickable[], { created: Pickable[]; list: Pickable[] }>();

function same_pickables(a: readonly Pickable[], b: readonly Pickable[]): boolean {
  return a.length === b.length && a.every((item, index) => item.id === b[index]?.id && item.name === b[index]?.name);
}

/** The non-secret vault entities, then the proposal's creations by ref. */
export function pickable_entities(snapshot: Snapshot, content: PageProposal): Pickable[] {
  const visible = visible_pickables(snapshot.entities);
  const created = content.entitiesToCreate.map((creation) => ({ id: creation.ref, name: creation.name }));
  const last = last_pickables.get(visible);
  if (last && same_pickables(last.created, created)) return last.list;
  const list = visible.concat(created);
  last_pickables.set(visible, { created, list });
  return list;
}

/** The diff cards and the finance actions other than account additions. */
export function change_count(cards: readonly DiffCard[], content: PageProposal): number {
  return cards.length + (content.financeActions ?? []).filter((action) => action.type !== "account.add").length;
}

/** Finance actions from voice or a file, with amount issues, or with open questions. */
export function needs_amount_review(content: PageProposal, capture: Pick<Capture, "inputType" | "rawText">): boolean {
  const actions = content.financeActions ?? [];
  if (actions.length === 0) return false;
  return capture.inputType !== "text" || page_check_amount_evidence(actions, capture.rawText).length > 0 || content.uncertainty.length > 0;
}

/**
 * Whether the vault changed under the proposal: a removal staged at another
 * revision, or an update or removal whose entity changed since.
 */
export function is_stale(record: Pick<ProposalRecord, "baseRevision">, content: PageProposal, snapshot: Snapshot): boolean {
  const removes =
    (content.entitiesToDelete?.length ?? 0) + (content.relationsToDelete?.length ?? 0) + (content.eventsToDelete?.length ?? 0) > 0;
  if (removes && record.baseRevision !== undefined && record.baseRevision !== null && record.baseRevision !== snapshot.revision) {
    return true;
  }
  // Each change looks its entity up (the last record of its id) in an index
  // taken once per vault list, not by a scan of the whole vault per change.
  const latest = latest_by_id(snapshot.entities);
  const changed = (change: { id: string; expectedUpdatedAt?: string | undefined }) => {
    if (change.expectedUpdatedAt === undefined) return false;
    const entity = latest.get(change.id);
    return entity !== undefined && entity.updatedAt !== change.expectedUpdatedAt;
  };
  return content.entitiesToUpdate.some(changed) || (content.entitiesToDelete ?? []).some(changed);
}

export interface FooterInput {
  busy: boolean;
  invalid_attributes: number;
  finance_invalid: boolean;
  stale: boolean;
  change_count: number;
  missing: readonly ProposalMissingSlots[];
}

export interface Footer {
  later: boolean;
  confirm: boolean;
  /** Why confirm waits (creations that lack relations, or nothing to save), or empty. */
  reason: string;
  /** Nothing to save: the card offers to take the capture out of the inbox. */
  dismiss: boolean;
}

export const NOTHING_TO_SAVE_TEXT = "没有需要保存的变更，可移出待确认";

/**
 * Which footer buttons may run: neither while busy, invalid or stale; confirm
 * also needs a change and linked creations. While creations lack relations
 * the reason names what is missing and the way out beside the button; with no
 * change (all of it in the vault already) it says so and the way out is
 * taking the capture out of the inbox.
 */
export function footer_state(input: FooterInput): Footer {
  const later = !input.busy && input.invalid_attributes === 0 && !input.finance_invalid && !input.stale;
  const unlinked = input.missing.filter((item) => item.status !== "NEEDS_REVIEW");
  const labels = [...new Set(unlinked.flatMap((item) => item.labels))];
  const nothing = input.change_count === 0;
  const reason = unlinked.length > 0 ? `先补充 ${labels.join("、")}，或标记待整理后保存` : nothing ? NOTHING_TO_SAVE_TEXT : "";
  return { later, confirm: later && !nothing && unlinked.length === 0, reason, dismiss: nothing };
}

/** The creations that still lack relations and are not yet marked for review, set to NEEDS_REVIEW. */
export function mark_for_review(content: PageProposal, missing: readonly ProposalMissingSlots[]): PageProposal {
  const refs = new Set(missing.map((item) => item.ref));
  return {
    ...content,
    entitiesToCreate: content.entitiesToCreate.map((creation) => (refs.has(creation.ref) ? { ...creation, status: "NEEDS_REVIEW" } : creation)),
  };
}
