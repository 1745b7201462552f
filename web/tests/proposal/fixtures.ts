// A small vault for the proposal tests, and builders of proposals against it.
import type { Capture, Entity, Field, ProposalRecord, Relation, Snapshot, VaultEvent } from "../../src/lib/records/records.ts";
import type { EntityCreate, EntityUpdate, PageProposal, ProposedRemoval } from "../../src/lib/proposal";

export const STAMP = "2025-01-01T00:00:00.000Z";

export function field(entity_id: string, key: string, value: unknown, extra: Partial<Field> = {}): Field {
  return { id: `${entity_id}-${key}`, entityId: entity_id, key, valueType: "text", value, privacy: "PRIVATE", searchable: true, ...extra };
}

export function entity(id: string, name: string, category = "Generic", extra: Partial<Entity> = {}): Entity {
  return {
    id,
    name,
    templateId: null,
    category,
    status: "ACTIVE",
    privacy: "PRIVATE",
    tags: [],
    fields: [],
    createdAt: STAMP,
    updatedAt: STAMP,
    ...extra,
  };
}

export function relation(id: string, source: string, type: string, target: string, extra: Partial<Relation> = {}): Relation {
  return { id, sourceId: source, type, targetId: target, note: null, privacy: "PRIVATE", createdAt: STAMP, ...extra };
}

export function event(id: string, entity_id: string, type: string, due: string | null, policy: string | null = "REVIEW"): VaultEvent {
  return { id, entityId: entity_id, type, dueAt: due, recurrence: null, policy, status: "UPCOMING", note: null };
}

export function vault(): Snapshot {
  return {
    revision: 5,
    entities: [
      entity("nas", "NAS", "Server", { fields: [field("nas", "region", "JP")] }),
      entity("router", "路由器"),
      entity("go", "Go"),
      entity("home", "home"),
      entity("old-sim", "Old SIM", "SIM", { fields: [field("old-sim", "monthly_cost", "10"), field("old-sim", "notes", "旧号码")] }),
      entity("mail-jp", "Kumo Mail JP", "Identity"),
      entity("mail-hk", "Kumo Mail HK", "Identity"),
      entity("locker", "Locker", "Generic", { fields: [field("locker", "pin", "1234", { privacy: "SECRET" })] }),
      entity("hidden", "Hidden Thing", "Generic", { privacy: "SECRET" }),
      entity("mirror", "Mirror"),
      entity("__proto__", "("),
      entity("constructor", "a+b"),
    ],
    relations: [
      relation("r-nas-router", "nas", "RELATED_TO", "router"),
      relation("r-mirror-hidden", "mirror", "RELATED_TO", "hidden"),
      relation("r-proto", "__proto__", "USES", "constructor"),
    ],
    events: [event("ev-sim", "old-sim", "REVIEW", "2025-06-01"), event("ev-nas", "nas", "EXPIRY", null, "MANUAL")],
  };
}

export function proposal(extra: Partial<PageProposal> = {}): PageProposal {
  return { entitiesToCreate: [], entitiesToUpdate: [], relationsToCreate: [], eventsToCreate: [], uncertainty: [], ...extra };
}

export function creation(ref: string, name: string, evidence: string, extra: Partial<EntityCreate> = {}): EntityCreate {
  return { ref, name, type: "Generic", status: "ACTIVE", attributes: {}, notes: "", evidence, ...extra };
}

export function update(id: string, name: string, evidence: string, extra: Partial<EntityUpdate> = {}): EntityUpdate {
  return { id, expectedUpdatedAt: STAMP, name, type: "Generic", status: "ACTIVE", attributes: {}, notes: "", evidence, ...extra };
}

export function removal(id: string, evidence: string, expected: string | undefined = STAMP): ProposedRemoval {
  return expected === undefined ? { id, evidence } : { id, expectedUpdatedAt: expected, evidence };
}

/** The vault with one pending capture of `raw_text` and a pending proposal staged on it. */
export function with_pending(snapshot: Snapshot, raw_text: string, content: PageProposal, input_type = "text"): Snapshot {
  const capture: Capture = { id: "cap-1", rawText: raw_text, inputType: input_type, timestamp: STAMP, status: "PENDING" };
  const record: ProposalRecord = {
    id: "prop-1",
    captureId: "cap-1",
    status: "PENDING",
    content,
    provider: "test",
    createdAt: STAMP,
    entityIds: [],
    baseRevision: snapshot.revision,
  };
  return { ...snapshot, captures: [capture], proposals: [record] };
}
