// The vault records a capture's model may see: at most 12 entities whose
// names share terms with the text, and, only when the text asks to remove
// something, their field keys, the relations among them and their events.
// Nothing SECRET is sent.
import { proposal_type_of, type ProposalType } from "../vocab";
import type { AiSnapshot } from "./engine";
import { is_secret } from "../records/records.ts";

export interface RelevantEntity {
  id: string;
  name: string;
  type: ProposalType;
  status: string;
  fieldKeys?: string[];
}

export interface ExistingRelation {
  id: string;
  from: string;
  to: string;
  type: string;
}

export interface ExistingEvent {
  id: string;
  entityRef: string;
  type: string;
  dueAt: string;
}

export interface ExistingLinks {
  existingRelations: ExistingRelation[];
  existingEvents: ExistingEvent[];
}

const MAX_ENTITIES = 12;
const MAX_FIELD_KEYS = 50;
const MAX_RELATIONS = 30;
const MAX_EVENTS = 20;

/** Latin-like runs of three or more and CJK runs of two or more, from the lower-case text. */
export function capture_terms(text: string): string[] {
  return text.toLowerCase().match(/[a-z0-9@._+-]{3,}|[\u4e00-\u9fff]{2,}/g) ?? [];
}

export function relevant_entities(snapshot: AiSnapshot, text: string, remove_intent: boolean): RelevantEntity[] {
  const terms = capture_terms(text);
  const scored: { score: number; order: number; entity: AiSnapshot["entities"][number] }[] = [];
  snapshot.entities.forEach((entity, order) => {
    if (is_secret(entity)) return;
    const name = entity.name.toLowerCase();
    let score = 0;
    for (const term of terms) if (name.includes(term) || term.includes(name)) score += 1;
    if (score > 0) scored.push({ score, order, entity });
  });
  scored.sort((a, b) => b.score - a.score || a.order - b.order);
  return scored.slice(0, MAX_ENTITIES).map(({ entity }) => {
    const relevant: RelevantEntity = { id: entity.id, name: entity.name, type: proposal_type_of(entity.category), status: entity.status };
    if (remove_intent) {
      relevant.fieldKeys = (entity.fields ?? [])
        .filter((field) => !is_secret(field))
        .map((field) => field.key)
        .slice(0, MAX_FIELD_KEYS);
    }
    return relevant;
  });
}

export function existing_links(snapshot: AiSnapshot, relevant: readonly RelevantEntity[]): ExistingLinks {
  const ids = new Set(relevant.map((entity) => entity.id));
  const existingRelations = (snapshot.relations ?? [])
    .filter((relation) => !is_secret(relation) && ids.has(relation.sourceId) && ids.has(relation.targetId))
    .slice(0, MAX_RELATIONS)
    .map((relation) => ({ id: relation.id, from: relation.sourceId, to: relation.targetId, type: relation.type }));
  const existingEvents = (snapshot.events ?? [])
    .filter((event) => ids.has(event.entityId))
    .slice(0, MAX_EVENTS)
    .map((event) => ({ id: event.id, entityRef: event.entityId, type: event.type, dueAt: event.dueAt ?? "" }));
  return { existingRelations, existingEvents };
}
