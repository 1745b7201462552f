// Which relations each kind of entity should have, and how the page tells
// what is missing: a slot names the relation type that fills it (and the
// types that also count), the categories a target may have, the category a
// target made from a bare name gets, and the field keys whose values name a
// target. The Memory page's "待补关联" mark and the editors build on these.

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
    if (field.privacy === "SECRET" || !slot.fields.includes(field.key)) continue;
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
