// The browser preview's sample vault: fifteen made-up entities with their
// relations and events, so every screen can be tried without the
// application. Names and addresses are invented and mean nothing.
import type { Entity, Field, Relation, Snapshot, VaultEvent } from "../records/records.ts";
import { days_from_now } from "../records/shared.ts";

type FieldValue = string | number;

interface SampleEntity {
  id: string;
  name: string;
  category: string;
  tags: string[];
  fields: [key: string, value: FieldValue][];
}

const SAMPLE_ENTITIES: readonly SampleEntity[] = [
  { id: "identity-mail-jp", name: "Kumomail 主账号", category: "Identity", tags: ["core", "mail"], fields: [["provider", "Kumomail"], ["region", "JP"], ["role", "main"]] },
  { id: "identity-mail-hk", name: "Kumomail 备用账号", category: "Identity", tags: ["mail"], fields: [["provider", "Kumomail"], ["region", "HK"], ["role", "secondary"]] },
  { id: "identity-dns", name: "Edgeway 账号", category: "Identity", tags: ["cloud", "domain"], fields: [["provider", "Edgeway"], ["region", "Global"], ["role", "main"]] },
  { id: "email-jp", name: "river.stone@example.jp", category: "Email", tags: ["core", "mail"], fields: [["address", "river.stone@example.jp"], ["provider", "Kumomail"], ["region", "JP"]] },
  { id: "email-hk", name: "quiet.harbour@example.hk", category: "Email", tags: ["mail"], fields: [["address", "quiet.harbour@example.hk"], ["provider", "Kumomail"], ["region", "HK"]] },
  { id: "website-forum", name: "Threadline 论坛", category: "Website Account", tags: ["social"], fields: [["origin", "https://threadline.example"], ["username", "stonefield"]] },
  { id: "website-social", name: "Chirpnet", category: "Website Account", tags: ["social"], fields: [["origin", "https://chirpnet.example"], ["username", "quietriver"]] },
  { id: "domain-main", name: "stonefield.example", category: "Domain", tags: ["domain", "infra"], fields: [["fqdn", "stonefield.example"], ["registrar", "Namebarn"]] },
  { id: "server-home", name: "Home-01", category: "Server", tags: ["infra"], fields: [["provider", "自建"], ["region", "JP"], ["role", "家庭服务器"]] },
  { id: "project-vault", name: "Lockbox 密码库", category: "Project", tags: ["security", "project"], fields: [["purpose", "External secret source"], ["url", "https://lockbox.example"]] },
  { id: "project-backup", name: "Coldcopy 备份", category: "Project", tags: ["backup", "project"], fields: [["purpose", "每周异地备份"], ["url", "https://coldcopy.example"]] },
  { id: "project-notes", name: "Inkwell 笔记", category: "Project", tags: ["project", "review"], fields: [["purpose", "个人知识整理"], ["url", "https://inkwell.example"]] },
  { id: "sim-us", name: "Bluewave 美国号码", category: "SIM", tags: ["review"], fields: [["country", "US"], ["carrier", "Bluewave"], ["role", "接收验证码"]] },
  { id: "subscription-video", name: "Streambox 会员", category: "Subscription", tags: ["billing"], fields: [["provider", "Streambox"], ["cost", "monthly"], ["renewal", "DO_NOT_RENEW"]] },
  { id: "card-personal", name: "个人借记卡", category: "Payment Card", tags: ["billing"], fields: [["issuer", "Personal bank"], ["last4", "••••"]] },
];

function field_of(entity_id: string, key: string, value: FieldValue): Field {
  return {
    id: `${entity_id}-${key}`,
    entityId: entity_id,
    key,
    valueType: typeof value === "number" ? "number" : key === "url" || key === "origin" ? "url" : "text",
    value,
    privacy: "PRIVATE",
    searchable: true,
  };
}

function entity_of(sample: SampleEntity): Entity {
  const created = days_from_now(-Math.floor(Math.random() * 900));
  return {
    id: sample.id,
    name: sample.name,
    templateId: sample.category.toLowerCase(),
    category: sample.category,
    status: "ACTIVE",
    privacy: "PRIVATE",
    tags: [...sample.tags],
    fields: sample.fields.map(([key, value]) => field_of(sample.id, key, value)),
    createdAt: created,
    updatedAt: created,
  };
}

const SAMPLE_RELATIONS: readonly [source: string, type: string, target: string, note: string | null, days_ago: number][] = [
  ["identity-mail-jp", "OWNS_ADDRESS", "email-jp", null, 90],
  ["identity-mail-hk", "OWNS_ADDRESS", "email-hk", null, 90],
  ["website-forum", "REGISTERED_WITH", "email-hk", "注册时用的备用邮箱", 60],
  ["website-social", "REGISTERED_WITH", "email-hk", null, 60],
  ["identity-dns", "MANAGES", "domain-main", null, 60],
  ["server-home", "HOSTS", "project-vault", null, 40],
  ["project-backup", "USES", "project-vault", null, 20],
  ["subscription-video", "PAID_BY", "card-personal", null, 20],
];

function relation_of([source, type, target, note, days_ago]: (typeof SAMPLE_RELATIONS)[number], index: number): Relation {
  return {
    id: `rel-${index + 1}`,
    sourceId: source,
    type,
    targetId: target,
    note,
    privacy: "PRIVATE",
    createdAt: days_from_now(-days_ago),
  };
}

function sample_events(): VaultEvent[] {
  const event = (id: string, entity_id: string, type: string, days: number, policy: string, note: string | null): VaultEvent => ({
    id,
    entityId: entity_id,
    type,
    dueAt: days_from_now(days),
    recurrence: null,
    policy,
    status: "UPCOMING",
    note,
  });
  return [
    event("event-1", "subscription-video", "RENEWAL", 18, "DO_NOT_RENEW", "到期前取消，不再续费"),
    event("event-2", "sim-us", "REVIEW", 35, "REVIEW", null),
    event("event-3", "domain-main", "EXPIRY", 92, "MANUAL", null),
  ];
}

/** A fresh sample vault (revision 1), its dates counted from now. */
export function sample_vault(): Snapshot {
  return {
    revision: 1,
    entities: SAMPLE_ENTITIES.map(entity_of),
    relations: SAMPLE_RELATIONS.map(relation_of),
    events: sample_events(),
  };
}
