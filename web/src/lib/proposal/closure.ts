// What a proposal removes (the deletion closure) and the checks that every
// removal is asked for by the raw text and touches nothing hidden.
import { is_secret, type Snapshot } from "../records/records.ts";
import { consents_to_change, consents_to_delete } from "./consent.ts";
import type { PageProposal } from "../records/proposal_schema.ts";
import { event_key, is_visible, relation_key, stored_event_key, type VaultView } from "./vault_view.ts";
import { page_has_delete_intent, type ReadClause } from "./words.ts";

export interface DeletionClosure {
  entities: Set<string>;
  relations: Set<string>;
  events: Set<string>;
}

/**
 * The entities to delete; the relations to delete and every stored relation
 * with an end among those entities; the events to delete and every stored
 * event of those entities.
 */
export function deletion_closure(proposal: PageProposal, snapshot: Snapshot): DeletionClosure {
  const entities = new Set((proposal.entitiesToDelete ?? []).map((removal) => removal.id));
  const relations = new Set((proposal.relationsToDelete ?? []).map((removal) => removal.id));
  const events = new Set((proposal.eventsToDelete ?? []).map((removal) => removal.id));
  if (entities.size > 0) {
    for (const relation of snapshot.relations) {
      if (entities.has(relation.sourceId) || entities.has(relation.targetId)) relations.add(relation.id);
    }
    for (const event of snapshot.events) {
      if (entities.has(event.entityId)) events.add(event.id);
    }
  }
  return { entities, relations, events };
}

function fail(message: string): never {
  throw new Error(message);
}

export function check_deletions(
  proposal: PageProposal,
  view: VaultView,
  raw_text: string,
  read: readonly ReadClause[],
): void {
  const to_delete = proposal.entitiesToDelete ?? [];
  const relations_to_delete = proposal.relationsToDelete ?? [];
  const events_to_delete = proposal.eventsToDelete ?? [];
  const removes = read.some((clause) => clause.removes);

  if (to_delete.length > 0 && !page_has_delete_intent(raw_text)) fail("停用不等于删除；删除记忆需要原文明说");

  const updated = new Set(proposal.entitiesToUpdate.map((update) => update.id));
  const seen = new Set<string>();
  for (const removal of to_delete) {
    const entity = view.visible_entity(removal.id);
    if (!entity || seen.has(removal.id)) fail("无效或重复的删除目标");
    seen.add(removal.id);
    if (!consents_to_delete(view, read, entity)) fail("删除对象不明确，或原文没有同意删除它，请补充完整名称");
    if (entity.fields.some((field) => is_secret(field))) fail("这项记忆含秘密字段，请手动处理，或选择停用保留");
    if (updated.has(removal.id)) fail("同一记忆不能同时修改和删除");
  }

  const changes = [
    ...proposal.entitiesToCreate.map((change) => ({ change, id: undefined })),
    ...proposal.entitiesToUpdate.map((change) => ({ change, id: change.id })),
  ];
  for (const { change, id } of changes) {
    const keys = change.attributesToRemove ?? [];
    if (keys.length === 0) continue;
    if (id === undefined || !removes) fail("只有明确提出的已有属性才能删除");
    const entity = view.visible_entity(id);
    if (!entity || !consents_to_change(read, entity)) fail("待删除属性的对象不明确，请补充名称");
    const fields = new Map<string, boolean>();
    for (const field of entity.fields) fields.set(field.key, (fields.get(field.key) ?? false) || is_secret(field));
    const listed = new Set<string>();
    const written = new Set(Object.keys(change.attributes));
    for (const key of keys) {
      const conflict =
        !fields.has(key) ||
        fields.get(key) === true ||
        listed.has(key) ||
        written.has(key) ||
        (key === "notes" && change.notes !== "");
      if (conflict) fail("待删除属性不存在、重复或与修改冲突");
      listed.add(key);
    }
  }

  if ((relations_to_delete.length > 0 || events_to_delete.length > 0) && !removes) {
    fail("解除关联或移除提醒需要原文依据");
  }

  const created_relations = new Set(proposal.relationsToCreate.map((r) => relation_key(r.from, r.type, r.to)));
  const seen_relations = new Set<string>();
  for (const removal of relations_to_delete) {
    if (seen_relations.has(removal.id)) fail("重复删除操作");
    seen_relations.add(removal.id);
    const relation = view.relations.get(removal.id);
    const source = relation && view.visible_entity(relation.sourceId);
    const target = relation && view.visible_entity(relation.targetId);
    if (!relation || is_secret(relation) || !source || !target) fail("待删除关联不存在或不可访问");
    if (!consents_to_change(read, source) || !consents_to_change(read, target)) {
      fail("解除关联的对象不明确，请补充两端名称");
    }
    if (created_relations.has(relation_key(relation.sourceId, relation.type, relation.targetId))) {
      fail("同一关联不能同时新增和删除");
    }
  }

  const created_events = new Set(
    proposal.eventsToCreate.map((event) => event_key(event.entityRef, event.type, event.dueAt, event.policy)),
  );
  const seen_events = new Set<string>();
  for (const removal of events_to_delete) {
    if (seen_events.has(removal.id)) fail("重复删除操作");
    seen_events.add(removal.id);
    const event = view.events.get(removal.id);
    const entity = event && view.visible_entity(event.entityId);
    if (!event || !entity) fail("待删除事件不存在或不可访问");
    if (!consents_to_change(read, entity)) fail("待删除提醒的对象不明确，请补充名称");
    if (created_events.has(stored_event_key(event))) {
      fail("同一事件不能同时新增和删除");
    }
  }

  const closure = deletion_closure(proposal, view.snapshot);
  for (const id of closure.relations) {
    const relation = view.relations.get(id);
    if (!relation) continue;
    const hidden =
      is_secret(relation) ||
      !is_visible(view.entities.get(relation.sourceId)) ||
      !is_visible(view.entities.get(relation.targetId));
    if (hidden) fail("此删除会涉及隐藏关联，请先手动处理，或选择停用保留");
  }
}
