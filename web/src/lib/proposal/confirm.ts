// The browser preview's confirm and undo of a proposal, in memory. Both work
// on a copy and return the new snapshot; a failure changes nothing.
import type {
  Capture,
  ChangeRecords,
  Entity,
  ProposalRecord,
  ProposalUndo,
  Relation,
  Snapshot,
  VaultEvent,
} from "../records/records.ts";
import { copy_json, index_by, new_id, now_iso } from "../records/shared.ts";
import {
  page_apply_finance_actions,
  page_build_reversal,
  negate_money,
  type AccountInput,
  type FinanceAction,
  type Transaction,
} from "../money/index.ts";
import { created_event_status, proposal_type_of } from "../vocab/index.ts";
import { check_proposal } from "./check.ts";
import { deletion_closure } from "./closure.ts";
import { apply_entity_change } from "./entity_change.ts";
import type { PageProposal, ProposedRemoval } from "../records/proposal_schema.ts";
import { relation_key, stored_event_key, event_key, VaultView } from "./vault_view.ts";
import { norm_name } from "./words.ts";

/**
 * The amount issues of finance actions against a raw text (the bookkeeping
 * parser's evidence check); an empty list means every amount is found.
 */
export type AmountEvidenceCheck = (actions: readonly FinanceAction[], raw_text: string) => string[];

/** Until a real check is given, every unreviewed amount needs the user's review. */
export const review_every_amount: AmountEvidenceCheck = (actions) =>
  actions.some((action) => action.type === "ledger.add") ? ["金额需要人工核对"] : [];

export interface ConfirmOptions {
  check_amount_evidence?: AmountEvidenceCheck;
}

function fail(message: string): never {
  throw new Error(message);
}

function has_removal(proposal: PageProposal): boolean {
  return (
    (proposal.entitiesToDelete ?? []).length > 0 ||
    (proposal.relationsToDelete ?? []).length > 0 ||
    (proposal.eventsToDelete ?? []).length > 0 ||
    [...proposal.entitiesToCreate, ...proposal.entitiesToUpdate].some((change) => (change.attributesToRemove ?? []).length > 0)
  );
}

function same_removals(current: readonly ProposedRemoval[] | undefined, staged: readonly ProposedRemoval[] | undefined): boolean {
  const staged_by_id = index_by(staged ?? [], (removal) => removal.id);
  return (current ?? []).every((removal) => {
    const staged_removal = staged_by_id.get(removal.id);
    return staged_removal !== undefined && staged_removal.expectedUpdatedAt === removal.expectedUpdatedAt;
  });
}

function compare_ids(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

export function confirm_locally(
  snapshot: Snapshot,
  proposal_id: string,
  content: unknown,
  options: ConfirmOptions = {},
): Snapshot {
  const proposals = snapshot.proposals ?? [];
  const record = proposals.find((candidate) => candidate.id === proposal_id);
  if (!record) fail("提案不存在");
  if (record.status === "CONFIRMED") return copy_json(snapshot);
  if (record.status !== "PENDING") fail("提案已撤回");
  const capture = (snapshot.captures ?? []).find((candidate) => candidate.id === record.captureId);
  if (!capture || capture.status !== "PENDING") fail("原文已处理");

  const view = new VaultView(snapshot);
  const proposal = check_proposal(content, snapshot, capture.rawText, view);

  if (has_removal(proposal)) {
    if (record.baseRevision !== snapshot.revision) fail("记忆库已变化，请重新解析后确认删除");
    const staged = record.content;
    const unchanged =
      same_removals(proposal.entitiesToDelete, staged.entitiesToDelete) &&
      same_removals(proposal.relationsToDelete, staged.relationsToDelete) &&
      same_removals(proposal.eventsToDelete, staged.eventsToDelete);
    if (!unchanged) fail("删除目标或版本已变化，请重新解析");
    for (const removal of proposal.entitiesToDelete ?? []) {
      if (view.entities.get(removal.id)?.updatedAt !== removal.expectedUpdatedAt) fail("待删除记忆已变化，请重新解析");
    }
  }

  // Records that do not change are shared with the input; every changed
  // record is a new object, so the input snapshot itself never changes.
  const touched = new Set<string>();
  const closure = deletion_closure(proposal, snapshot);
  for (const relation of snapshot.relations) {
    if (closure.relations.has(relation.id)) touched.add(relation.sourceId).add(relation.targetId);
  }
  for (const event of snapshot.events) if (closure.events.has(event.id)) touched.add(event.entityId);
  for (const id of closure.entities) touched.add(id);
  const next: Snapshot = {
    ...snapshot,
    entities: snapshot.entities.filter((entity) => !closure.entities.has(entity.id)),
    relations: snapshot.relations.filter((relation) => !closure.relations.has(relation.id)),
    events: snapshot.events.filter((event) => !closure.events.has(event.id)),
  };

  const time = now_iso();
  const name_keys = new Set(next.entities.map((entity) => JSON.stringify([norm_name(entity.name), proposal_type_of(entity.category)])));
  const ids_by_ref = new Map<string, string>();
  for (const creation of proposal.entitiesToCreate) {
    const name_key = JSON.stringify([norm_name(creation.name), creation.type]);
    if (name_keys.has(name_key)) fail("同名实体已存在，请重新解析");
    const blank: Entity = {
      id: new_id("entity"),
      name: creation.name,
      category: creation.type,
      status: creation.status,
      privacy: "PRIVATE",
      tags: [],
      fields: [],
      createdAt: time,
      updatedAt: time,
    };
    const created = apply_entity_change(blank, creation, time);
    next.entities.push(created);
    name_keys.add(name_key);
    ids_by_ref.set(creation.ref, created.id);
    touched.add(created.id);
  }

  const staged_updates = index_by(record.content.entitiesToUpdate, (update) => update.id);
  const position = new Map(next.entities.map((entity, index) => [entity.id, index]));
  for (const update of proposal.entitiesToUpdate) {
    const index = position.get(update.id);
    const stored = index === undefined ? undefined : next.entities[index];
    const agreed =
      stored !== undefined &&
      update.expectedUpdatedAt !== undefined &&
      stored.updatedAt === update.expectedUpdatedAt &&
      staged_updates.get(update.id)?.expectedUpdatedAt === update.expectedUpdatedAt;
    if (!agreed || index === undefined) fail("记忆已变化，请重新解析");
    next.entities[index] = apply_entity_change(stored, update, time);
    touched.add(update.id);
  }

  const resolve = (ref: string): string => ids_by_ref.get(ref) ?? ref;
  // Only stored relations and events of the entities the proposal links or
  // dates can repeat one of its own, so only those are keyed.
  const sources = new Set(proposal.relationsToCreate.map((proposed) => resolve(proposed.from)));
  const relation_keys = new Set(
    next.relations.filter((r) => sources.has(r.sourceId)).map((r) => relation_key(r.sourceId, r.type, r.targetId)),
  );
  for (const proposed of proposal.relationsToCreate) {
    const source = resolve(proposed.from);
    const target = resolve(proposed.to);
    touched.add(source).add(target);
    const key = relation_key(source, proposed.type, target);
    if (relation_keys.has(key)) continue;
    relation_keys.add(key);
    const relation: Relation = {
      id: new_id("relation"),
      sourceId: source,
      type: proposed.type,
      targetId: target,
      note: proposed.note,
      privacy: "PRIVATE",
      createdAt: time,
    };
    next.relations.push(relation);
  }

  const dated = new Set(proposal.eventsToCreate.map((proposed) => resolve(proposed.entityRef)));
  const event_keys = new Set(next.events.filter((event) => dated.has(event.entityId)).map(stored_event_key));
  for (const proposed of proposal.eventsToCreate) {
    const entity_id = resolve(proposed.entityRef);
    touched.add(entity_id);
    const key = event_key(entity_id, proposed.type, proposed.dueAt, proposed.policy);
    if (event_keys.has(key)) continue;
    event_keys.add(key);
    const event: VaultEvent = {
      id: new_id("event"),
      entityId: entity_id,
      type: proposed.type,
      ...(proposed.dueAt === "" ? {} : { dueAt: proposed.dueAt }),
      ...(proposed.precision === "unknown" ? {} : { duePrecision: proposed.precision }),
      policy: proposed.policy,
      status: created_event_status(proposed.dueAt),
      note: proposed.note,
    };
    next.events.push(event);
  }

  const actions = proposal.financeActions ?? [];
  if (actions.length > 0) {
    if (proposal.uncertainty.length > 0) fail("请先处理金额或账户待确认项");
    const check = options.check_amount_evidence ?? review_every_amount;
    if (proposal.numbersReviewed !== true && (capture.inputType !== "text" || check(actions, capture.rawText).length > 0)) {
      fail("请手动核对金额");
    }
    // Only the ledger (and the entities it refers to) goes through the
    // finance rules; the graph lists are not copied again.
    const ledger = page_apply_finance_actions(
      {
        entities: next.entities,
        ledgerAccounts: next.ledgerAccounts,
        transactions: next.transactions,
        allocationRules: next.allocationRules,
        financeRecords: next.financeRecords,
      },
      actions,
      capture,
    );
    next.ledgerAccounts = ledger.ledgerAccounts;
    next.transactions = ledger.transactions;
  }

  const revision = snapshot.revision + 1;
  const undo = build_undo_data(snapshot, next, revision);
  next.captures = (next.captures ?? []).map((item): Capture =>
    item.id === capture.id ? { ...item, status: "CONFIRMED" } : item,
  );
  next.proposals = (next.proposals ?? []).map((item): ProposalRecord => {
    if (item.id === record.id) {
      return { ...item, status: "CONFIRMED", content: copy_json(proposal), entityIds: [...touched].sort(compare_ids), undo };
    }
    const { undo: _dropped, ...rest } = item;
    return rest;
  });
  next.revision = revision;
  return next;
}

/** Copies of the records of `from` that `against` lacks or holds with other JSON text. */
function changed_records<T extends { id: string }>(from: readonly T[], against: readonly T[]): T[] {
  const others = index_by(against, (record) => record.id);
  return from
    .filter((record) => {
      const other = others.get(record.id);
      // The same object is the same record: only changed records are compared as text.
      return other !== record && (other === undefined || JSON.stringify(other) !== JSON.stringify(record));
    })
    .map((record) => copy_json(record));
}

function new_ids(from: readonly { id: string }[] | undefined, against: readonly { id: string }[] | undefined): string[] {
  const known = new Set((against ?? []).map((record) => record.id));
  return (from ?? []).filter((record) => !known.has(record.id)).map((record) => record.id);
}

export function build_undo_data(before: Snapshot, after: Snapshot, applied_revision: number): ProposalUndo {
  const side = (from: Snapshot, against: Snapshot): ChangeRecords => ({
    entities: changed_records(from.entities, against.entities),
    relations: changed_records(from.relations, against.relations),
    events: changed_records(from.events, against.events),
  });
  return {
    appliedRevision: applied_revision,
    before: side(before, after),
    after: side(after, before),
    transactionIds: new_ids(after.transactions, before.transactions),
    accountIds: new_ids(after.ledgerAccounts, before.ledgerAccounts),
  };
}

function restore<T extends { id: string }>(records: readonly T[], change_before: readonly T[], change_after: readonly T[]): T[] {
  const replaced = new Set([...change_before, ...change_after].map((record) => record.id));
  return [...records.filter((record) => !replaced.has(record.id)), ...copy_json(change_before)];
}

/** The counter-booking of one transaction that a change booked. */
function counter_transaction(transaction: Transaction): Transaction {
  if (transaction.reversalOf === undefined) {
    return page_build_reversal(transaction, transaction.occurredAt, new_id("tx"), new_id("reverse"));
  }
  const { reversalOf: _reversed, ...rest } = transaction;
  return {
    ...rest,
    id: new_id("tx"),
    legs: transaction.legs.map((leg) => ({ ...leg, money: negate_money(leg.money) })),
    source: {},
    idempotencyKey: new_id("undo"),
    createdAt: now_iso(),
  };
}

function archived_account(account: AccountInput): AccountInput {
  const ordered: AccountInput = {
    id: account.id,
    name: account.name,
    kind: account.kind,
    asset: account.asset,
    entityRef: account.entityRef,
    parentId: account.parentId,
    archived: true,
    privacy: account.privacy,
  };
  return Object.fromEntries(Object.entries(ordered).filter(([, value]) => value !== undefined)) as AccountInput;
}

export function undo_locally(snapshot: Snapshot, proposal_id: string): Snapshot {
  const record = (snapshot.proposals ?? []).find((candidate) => candidate.id === proposal_id);
  const undo = record?.undo;
  if (!record || record.status !== "CONFIRMED" || !undo) fail("这次变更不能撤销");
  if (undo.appliedRevision !== snapshot.revision) fail("记忆库已有新的操作，不能覆盖后续变更；请用新提案修正");

  // As in the confirm, unchanged records are shared with the input.
  const next: Snapshot = {
    ...snapshot,
    entities: restore(snapshot.entities, undo.before.entities, undo.after.entities),
    relations: restore(snapshot.relations, undo.before.relations, undo.after.relations),
    events: restore(snapshot.events, undo.before.events, undo.after.events),
  };

  const booked = undo.transactionIds.length > 0 || undo.accountIds.length > 0;
  const transactions = next.transactions ?? [];
  const booked_ids = new Set(undo.transactionIds);
  // One pass finds the booked transactions; the rest of the ledger is not indexed.
  const by_id = new Map<string, Transaction>();
  for (const transaction of transactions) {
    if (booked_ids.has(transaction.id) && !by_id.has(transaction.id)) by_id.set(transaction.id, transaction);
  }
  // A transaction the same change both booked and reversed is already
  // cancelled: neither it nor its reversal gets a counter-booking.
  const cancelled = new Set<string>();
  for (const id of undo.transactionIds) {
    const reversed = by_id.get(id)?.reversalOf;
    if (reversed !== undefined && booked_ids.has(reversed)) cancelled.add(id).add(reversed);
  }
  const counters: Transaction[] = [];
  for (const id of undo.transactionIds) {
    const transaction = by_id.get(id);
    if (!transaction) fail("原流水缺失");
    if (!cancelled.has(id)) counters.push(counter_transaction(transaction));
  }
  if (counters.length > 0) next.transactions = [...transactions, ...counters];

  if (undo.accountIds.length > 0) {
    const booked_accounts = new Set(undo.accountIds);
    const used = new Set<string>();
    for (const transaction of next.transactions ?? []) {
      for (const leg of transaction.legs) if (booked_accounts.has(leg.accountId)) used.add(leg.accountId);
    }
    next.ledgerAccounts = (next.ledgerAccounts ?? []).flatMap((account) => {
      if (!booked_accounts.has(account.id)) return [account];
      return used.has(account.id) ? [archived_account(account)] : [];
    });
  }

  const status = booked ? "DISMISSED" : "PENDING";
  next.proposals = (next.proposals ?? []).map((item): ProposalRecord => {
    if (item.id !== record.id) return item;
    const { undo: _dropped, ...rest } = item;
    return { ...rest, status, entityIds: [], baseRevision: snapshot.revision + 1 };
  });
  next.captures = (next.captures ?? []).map((item): Capture => (item.id === record.captureId ? { ...item, status } : item));
  next.revision = snapshot.revision + 1;
  return next;
}
