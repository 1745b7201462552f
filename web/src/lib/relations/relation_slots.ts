// Which relations each kind of entity should have, and how the page tells
// what is missing: a slot names the relation type that fills it (and the
// types that also count), the categories a target may have, the category a
// target made from a bare name gets, and the field keys whose values name a
// target. The Memory page's "待补关联" mark and the editors build on these.
import { is_secret } from "../records/records.ts";


export interface RelationSlot {
  key: string;
  label: string;
  type: string;
  alternatives: readonly string[];
  categories: readonly string[];
  create_category: string;
  fields: readonly string[];
  required: boolean;
}

export interface SlotEntity {
  id: string;
  name?: string;
  category: string;
  status: string;
  fields?: readonly { key: string; value: unknown; privacy: string }[];
}

export interface SlotRelation {
  sourceId: string;
  targetId: string;
  type: string;
}

export interface FieldCandidate {
  name: string;
  category: string;
}

const ACCOUNT_LIKE = ["Account", "Identity", "Website Account", "AI Provider Account"] as const;

const PROVIDER: RelationSlot = {
  key: "provider",
  label: "服务商",
  type: "ISSUED_BY",
  alternatives: [],
  categories: ["Provider", "Service", ...ACCOUNT_LIKE],
  create_category: "Provider",
  fields: ["provider"],
  required: true,
};

const LOGIN: RelationSlot = {
  key: "login",
  label: "注册 / 登录方式",
  type: "REGISTERED_WITH",
  alternatives: ["AUTHENTICATES_WITH", "OWNS_ADDRESS"],
  categories: ["Email", "SIM", "Phone / SIM", ...ACCOUNT_LIKE],
  create_category: "Email",
  fields: ["email", "registration_email", "registered_with", "login_identity", "phone"],
  required: true,
};

const SERVER: RelationSlot = {
  key: "server",
  label: "部署服务器",
  type: "HOSTED_ON",
  alternatives: ["DEPLOYED_ON"],
  categories: ["Server", "Service"],
  create_category: "Server",
  fields: ["server", "server_id", "hosted_on", "deployed_on"],
  required: false,
};

const DOMAIN: RelationSlot = {
  key: "domain",
  label: "访问域名",
  type: "EXPOSED_AT",
  alternatives: [],
  categories: ["Domain"],
  create_category: "Domain",
  fields: ["domain", "fqdn"],
  required: false,
};

const UPSTREAM: RelationSlot = {
  key: "upstream",
  label: "上游 / 额度来源",
  type: "DEPENDS_ON",
  alternatives: ["USES"],
  categories: [...ACCOUNT_LIKE, "Service", "Subscription", "Server"],
  create_category: "Account",
  fields: ["upstream", "upstreams", "quota_source", "provider_account"],
  required: false,
};

const PAYMENT: RelationSlot = {
  key: "payment",
  label: "付款账户",
  type: "PAID_BY",
  alternatives: [],
  categories: ["Payment Card", "Bank Account"],
  create_category: "Payment Card",
  fields: ["paid_by", "payment_account"],
  required: false,
};

const SOURCE: RelationSlot = {
  key: "source",
  label: "源码仓库",
  type: "SOURCE_IN",
  alternatives: [],
  categories: ["Repository"],
  create_category: "Repository",
  fields: ["repository", "source_in"],
  required: false,
};

const provider = (changes: Partial<RelationSlot>): RelationSlot => ({ ...PROVIDER, ...changes });

const SLOTS_BY_CATEGORY = new Map<string, readonly RelationSlot[]>();
function define(categories: readonly string[], slots: readonly RelationSlot[]): void {
  for (const category of categories) SLOTS_BY_CATEGORY.set(category, Object.freeze(slots));
}

define(ACCOUNT_LIKE, [LOGIN, provider({ label: "所属平台", required: false })]);
define(["SIM", "Phone / SIM"], [provider({ label: "运营商", fields: ["carrier", "operator", "provider"] })]);
define(["Payment Card", "Bank Account"], [provider({ label: "银行 / 发卡方", fields: ["issuer", "bank", "provider"] })]);
define(["Domain"], [
  provider({ label: "注册商", fields: ["registrar", "provider"], type: "MANAGED_BY", alternatives: ["ISSUED_BY"] }),
]);
define(["Server"], [provider({ required: false })]);
define(["Email"], [
  provider({ label: "邮箱服务商", required: false }),
  {
    key: "recovery",
    label: "找回方式",
    type: "RECOVERS_WITH",
    alternatives: [],
    categories: LOGIN.categories,
    create_category: LOGIN.create_category,
    fields: ["recovery_email", "recovery_phone"],
    required: false,
  },
]);
define(["Service", "Project"], [DOMAIN, SERVER, UPSTREAM, SOURCE]);
define(["Subscription"], [
  {
    key: "account",
    label: "订阅账号",
    type: "USES",
    alternatives: [],
    categories: UPSTREAM.categories,
    create_category: UPSTREAM.create_category,
    fields: ["account", "account_id"],
    required: false,
  },
  PAYMENT,
  provider({ required: false }),
]);

/** The slots of a category, in the order the editor shows them; none for other categories. */
export function relation_slots(category: string): readonly RelationSlot[] {
  return SLOTS_BY_CATEGORY.get(category) ?? [];
}

/** The relations that fill `slot` for the entity `entity_id`. */
export function slot_relations<R extends SlotRelation>(slot: RelationSlot, entity_id: string, relations: readonly R[]): R[] {
  return relations.filter((relation) => {
    if (relation.sourceId === entity_id && (relation.type === slot.type || slot.alternatives.includes(relation.type))) {
      return true;
    }
    // A host or a manager pointing at the entity fills the slot from the other side.
    if (relation.targetId !== entity_id) return false;
    return (slot.key === "server" && relation.type === "HOSTS") || (slot.key === "provider" && relation.type === "MANAGES");
  });
}

const NOT_EXPECTED_TO_BE_LINKED = new Set(["ARCHIVED", "INACTIVE", "PLANNED"]);

/** The required slots of the entity's category that no relation fills. */
export function missing_required_slots(entity: SlotEntity, relations: readonly SlotRelation[]): RelationSlot[] {
  if (NOT_EXPECTED_TO_BE_LINKED.has(entity.status)) return [];
  return relation_slots(entity.category).filter(
    (slot) => slot.required && slot_relations(slot, entity.id, relations).length === 0,
  );
}

const EMAIL_ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const PHONE_NUMBER = /^[+\d][\d\s()-]{5,}$/;

function login_category(text: string): string {
  if (EMAIL_ADDRESS.test(text)) return "Email";
  if (PHONE_NUMBER.test(text)) return "Phone / SIM";
  return "Account";
}

/** The targets the entity's own non-secret fields name for `slot`. */
export function field_candidates(entity: SlotEntity, slot: RelationSlot): FieldCandidate[] {
  const candidates: FieldCandidate[] = [];
  for (const field of entity.fields ?? []) {
    if (is_secret(field) || !slot.fields.includes(field.key)) continue;
    const values = Array.isArray(field.value) ? field.value : [field.value];
    for (const value of values) {
      if (typeof value !== "string") continue;
      const name = value.trim();
      if (name === "") continue;
      candidates.push({ name, category: slot.key === "login" ? login_category(name) : slot.create_category });
    }
  }
  return candidates;
}

/** Whether the entity lacks relations: a required slot is empty, or an empty slot has a candidate in its fields. */
export function lacks_relations(entity: SlotEntity, relations: readonly SlotRelation[]): boolean {
  if (missing_required_slots(entity, relations).length > 0) return true;
  return relation_slots(entity.category).some(
    (slot) => slot_relations(slot, entity.id, relations).length === 0 && field_candidates(entity, slot).length > 0,
  );
}

export interface ProposalSlotInput {
  entitiesToCreate: readonly { ref: string; name: string; type: string; status: string }[];
  relationsToCreate: readonly { from: string; to: string; type: string }[];
  relationsToDelete?: readonly { id: string }[];
}

export interface ProposalMissingSlots {
  ref: string;
  name: string;
  status: string;
  labels: string[];
}

// The vault's relations by entity, indexed once per relation list: the review
// card asks again at every edit, and the page's vault is never changed in place.
const stored_indexes = new WeakMap<readonly object[], RelationsByEntity<SlotRelation & { id: string }>>();

function stored_relations_by_entity(relations: readonly (SlotRelation & { id: string })[]): RelationsByEntity<SlotRelation & { id: string }> {
  let index = stored_indexes.get(relations);
  if (!index) {
    index = new RelationsByEntity(relations);
    stored_indexes.set(relations, index);
  }
  return index;
}

/** Per proposed new entity that would miss required slots once the proposal is applied: its ref, name, status and the slots' labels. */
export function proposal_missing_slots(
  proposal: ProposalSlotInput,
  snapshot: { relations: readonly (SlotRelation & { id: string })[] },
): ProposalMissingSlots[] {
  const deleted = new Set((proposal.relationsToDelete ?? []).map((removal) => removal.id));
  const stored = stored_relations_by_entity(snapshot.relations);
  const proposed = new RelationsByEntity<SlotRelation>(
    proposal.relationsToCreate.map((relation) => ({ sourceId: relation.from, targetId: relation.to, type: relation.type })),
  );
  // The vault's relations that stay, then the proposed ones.
  const touching = (id: string): SlotRelation[] => [
    ...stored.of(id).filter((relation) => !deleted.has(relation.id)),
    ...proposed.of(id),
  ];
  return proposal.entitiesToCreate.flatMap((created) => {
    const entity = { id: created.ref, category: created.type, status: created.status };
    const missing = missing_required_slots(entity, touching(created.ref));
    return missing.length === 0 ? [] : [{ ref: created.ref, name: created.name, status: created.status, labels: missing.map((slot) => slot.label) }];
  });
}

/**
 * The relations touching each entity, at either end, built once so that the
 * slot checks of many entities read only their own relations instead of
 * scanning every relation of the vault for each entity.
 */
export class RelationsByEntity<R extends SlotRelation> {
  private readonly lists = new Map<string, R[]>();

  constructor(relations: readonly R[] = []) {
    for (const relation of relations) this.add(relation);
  }

  add(relation: R): void {
    this.push(relation.sourceId, relation);
    if (relation.targetId !== relation.sourceId) this.push(relation.targetId, relation);
  }

  of(entity_id: string): readonly R[] {
    return this.lists.get(entity_id) ?? [];
  }

  private push(entity_id: string, relation: R): void {
    const list = this.lists.get(entity_id);
    if (list) list.push(relation);
    else this.lists.set(entity_id, [relation]);
  }
}

export interface CompletionEntity extends SlotEntity {
  name: string;
  privacy: string;
}

export interface CompletionRelation extends SlotRelation {
  id: string;
  privacy: string;
  createdAt: string;
}

export interface NewTarget {
  id: string;
  name: string;
  category: string;
  status: string;
  privacy: string;
  tags: string[];
  fields: [];
  createdAt: string;
  updatedAt: string;
}

export interface Completion {
  entities: NewTarget[];
  relations: CompletionRelation[];
  ambiguous: string[];
}

const PLACEHOLDER_NAMES = new Set(["unknown", "needs_review", "待确认", "未知", "未填写", "无", "n/a"]);
const MATCHING_FIELD_KEYS = new Set(["address", "email", "phone", "number", "fqdn"]);
const ADDRESS_CATEGORIES = new Set(["Email", "SIM", "Phone / SIM"]);

const folded = (text: string) => text.trim().toLowerCase();

function has_required_slot(category: string): boolean {
  return relation_slots(category).some((slot) => slot.required);
}

/**
 * The entities a candidate may denote, found by id, by folded name or by a
 * folded non-secret address field.
 */
class CandidateIndex<E extends CompletionEntity> {
  private readonly by_id = new Map<string, E>();
  private readonly by_text = new Map<string, E[]>();

  add(entity: E): void {
    this.by_id.set(entity.id, entity);
    const texts = new Set([folded(entity.name)]);
    for (const field of entity.fields ?? []) {
      if (!is_secret(field) && MATCHING_FIELD_KEYS.has(field.key) && typeof field.value === "string") {
        texts.add(folded(field.value));
      }
    }
    for (const text of texts) {
      const list = this.by_text.get(text);
      if (list) list.push(entity);
      else this.by_text.set(text, [entity]);
    }
  }

  /** The entities `wanted` names, each once. */
  named(wanted: string): E[] {
    const found = new Set(this.by_text.get(folded(wanted)) ?? []);
    const by_id = this.by_id.get(wanted);
    if (by_id) found.add(by_id);
    return [...found];
  }
}

/**
 * The relations the entities' own fields name but the vault lacks: for each
 * non-secret entity, each slot and each candidate, the one entity the
 * candidate denotes (or a new one), unless the slot already links it.
 * Candidates that denote several entities are left alone and reported.
 */
export function complete_relations_from_fields(
  snapshot: { entities: readonly CompletionEntity[]; relations: readonly CompletionRelation[] },
  make_id: (prefix: "entity" | "relation") => string,
  now: string,
): Completion {
  const visible = snapshot.entities.filter((entity) => !is_secret(entity));
  const index = new CandidateIndex<CompletionEntity | NewTarget>();
  for (const entity of visible) index.add(entity);
  const touching = new RelationsByEntity<SlotRelation>(snapshot.relations);
  const entities: NewTarget[] = [];
  const relations: CompletionRelation[] = [];
  const ambiguous = new Set<string>();
  for (const entity of visible) {
    for (const slot of relation_slots(entity.category)) {
      for (const candidate of field_candidates(entity, slot)) {
        if (candidate.name.length > 500 || PLACEHOLDER_NAMES.has(folded(candidate.name))) continue;
        const matches = index
          .named(candidate.name)
          .filter((other) => other.id !== entity.id && slot.categories.includes(other.category));
        if (matches.length > 1) {
          ambiguous.add(entity.id);
          continue;
        }
        let target = matches[0];
        if (!target) {
          const created: NewTarget = {
            id: make_id("entity"),
            name: candidate.name,
            category: candidate.category,
            status: has_required_slot(candidate.category) ? "NEEDS_REVIEW" : "ACTIVE",
            privacy: entity.privacy,
            tags: [],
            fields: [],
            createdAt: now,
            updatedAt: now,
          };
          entities.push(created);
          index.add(created);
          target = created;
        }
        const target_id = target.id;
        const linked = slot_relations(slot, entity.id, touching.of(entity.id)).some(
          (relation) => relation.targetId === target_id || relation.sourceId === target_id,
        );
        if (linked) continue;
        const type = slot.key === "login" && !ADDRESS_CATEGORIES.has(target.category) ? "AUTHENTICATES_WITH" : slot.type;
        const relation = { id: make_id("relation"), sourceId: entity.id, targetId: target_id, type, privacy: entity.privacy, createdAt: now };
        relations.push(relation);
        touching.add(relation);
      }
    }
  }
  return { entities, relations, ambiguous: [...ambiguous] };
}
