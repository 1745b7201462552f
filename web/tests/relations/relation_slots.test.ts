// Which entities lack relations: required slots, the slots' alternatives and
// reverse types, and the targets named by fields.
import { describe, expect, it } from "vitest";
import {
  complete_relations_from_fields,
  field_candidates,
  lacks_relations,
  missing_required_slots,
  proposal_missing_slots,
  relation_slots,
  RelationsByEntity,
  slot_relations,
  type SlotEntity,
} from "../../src/lib/relations/relation_slots.ts";

const entity = (category: string, extra: Partial<SlotEntity> = {}): SlotEntity => ({
  id: "e1",
  name: "thing",
  category,
  status: "ACTIVE",
  fields: [],
  ...extra,
});
const rel = (sourceId: string, type: string, targetId: string) => ({ sourceId, type, targetId });
const slot = (category: string, key: string) => {
  const found = relation_slots(category).find((item) => item.key === key);
  if (!found) throw new Error(`no slot ${key} for ${category}`);
  return found;
};

describe("relation_slots", () => {
  it.each([
    ["Website Account", ["login:注册 / 登录方式:true", "provider:所属平台:false"]],
    ["SIM", ["provider:运营商:true"]],
    ["Payment Card", ["provider:银行 / 发卡方:true"]],
    ["Domain", ["provider:注册商:true"]],
    ["Server", ["provider:服务商:false"]],
    ["Email", ["provider:邮箱服务商:false", "recovery:找回方式:false"]],
    ["Project", ["domain:访问域名:false", "server:部署服务器:false", "upstream:上游 / 额度来源:false", "source:源码仓库:false"]],
    ["Subscription", ["account:订阅账号:false", "payment:付款账户:false", "provider:服务商:false"]],
    ["Generic", []],
  ])("%s has its slots in order", (category, expected) => {
    expect(relation_slots(category).map((item) => `${item.key}:${item.label}:${item.required}`)).toEqual(expected);
  });

  it("gives the domain's registrar slot its own type with the plain provider type as alternative", () => {
    const registrar = slot("Domain", "provider");
    expect([registrar.type, ...registrar.alternatives]).toEqual(["MANAGED_BY", "ISSUED_BY"]);
    expect(registrar.fields).toEqual(["registrar", "provider"]);
  });
});

describe("slot_relations and missing_required_slots", () => {
  it.each([
    ["the slot's own type from the entity", "Website Account", [rel("e1", "REGISTERED_WITH", "m")], []],
    ["an alternative type", "Website Account", [rel("e1", "OWNS_ADDRESS", "m")], []],
    ["the same type pointing the other way does not count", "Website Account", [rel("m", "REGISTERED_WITH", "e1")], ["login"]],
    ["a provider managing the domain fills its registrar slot", "Domain", [rel("p", "MANAGES", "e1")], []],
    ["a domain's plain ISSUED_BY counts as registrar", "Domain", [rel("e1", "ISSUED_BY", "p")], []],
    ["no relations leave the required slot missing", "Payment Card", [], ["provider"]],
  ])("%s", (_name, category, relations, missing) => {
    expect(missing_required_slots(entity(category), relations).map((item) => item.key)).toEqual(missing);
  });

  it("lets a host pointing at a project fill its server slot", () => {
    expect(slot_relations(slot("Project", "server"), "e1", [rel("srv", "HOSTS", "e1"), rel("e1", "USES", "x")])).toEqual([
      rel("srv", "HOSTS", "e1"),
    ]);
  });

  it.each(["ARCHIVED", "INACTIVE", "PLANNED"])("expects nothing of a %s entity", (status) => {
    expect(missing_required_slots(entity("Domain", { status }), [])).toEqual([]);
  });
});

describe("field_candidates", () => {
  const login = slot("Website Account", "login");
  it.each([
    ["me@example.com", "Email"],
    ["+1 555 010 0199", "Phone / SIM"],
    ["8613800000000", "Phone / SIM"],
    ["+12", "Account"],
    ["plain-user", "Account"],
    ["a@b", "Account"],
  ])("a login value %j names a %s", (value, category) => {
    const candidates = field_candidates(entity("Website Account", { fields: [{ key: "email", value, privacy: "PRIVATE" }] }), login);
    expect(candidates).toEqual([{ name: value, category }]);
  });

  it("reads list values, trims them, and skips secret fields, blanks, other keys and non-texts", () => {
    const subject = entity("Project", {
      fields: [
        { key: "upstreams", value: [" alpha ", "", 7, "beta"], privacy: "PRIVATE" },
        { key: "provider_account", value: "hidden", privacy: "SECRET" },
        { key: "note", value: "gamma", privacy: "PRIVATE" },
      ],
    });
    expect(field_candidates(subject, slot("Project", "upstream"))).toEqual([
      { name: "alpha", category: "Account" },
      { name: "beta", category: "Account" },
    ]);
  });
});

describe("lacks_relations", () => {
  it.each([
    ["a website account without login", entity("Website Account"), [], true],
    ["a website account with login", entity("Website Account"), [rel("e1", "REGISTERED_WITH", "m")], false],
    ["a project whose field names a domain it is not linked to", entity("Project", { fields: [{ key: "fqdn", value: "a.example", privacy: "PUBLIC" }] }), [], true],
    ["the same project once linked", entity("Project", { fields: [{ key: "fqdn", value: "a.example", privacy: "PUBLIC" }] }), [rel("e1", "EXPOSED_AT", "d")], false],
    ["a project with nothing to suggest", entity("Project"), [], false],
    ["an archived domain", entity("Domain", { status: "ARCHIVED" }), [], false],
  ])("%s: %s", (_name, subject, relations, expected) => {
    expect(lacks_relations(subject, relations)).toBe(expected);
  });
});

describe("proposal_missing_slots", () => {
  const proposal = (relations: { from: string; to: string; type: string }[], status = "ACTIVE") => ({
    entitiesToCreate: [
      { ref: "site", name: "新网站", type: "Account", status },
      { ref: "mail", name: "新邮箱", type: "Email", status: "ACTIVE" },
    ],
    relationsToCreate: relations,
  });

  it("reports a new account without its login, and not once the proposal links it", () => {
    expect(proposal_missing_slots(proposal([]), { relations: [] })).toEqual([
      { ref: "site", name: "新网站", status: "ACTIVE", labels: ["注册 / 登录方式"] },
    ]);
    expect(proposal_missing_slots(proposal([{ from: "site", to: "mail", type: "REGISTERED_WITH" }]), { relations: [] })).toEqual([]);
  });

  it("does not count a vault relation the proposal deletes", () => {
    const vault = { relations: [{ id: "r1", sourceId: "site", targetId: "m", type: "REGISTERED_WITH" }] };
    expect(proposal_missing_slots(proposal([]), vault)).toEqual([]);
    expect(proposal_missing_slots({ ...proposal([]), relationsToDelete: [{ id: "r1" }] }, vault)).toHaveLength(1);
  });
  it("reads the relations of a new vault, not those of the vault asked before", () => {
    const before = { relations: [] };
    expect(proposal_missing_slots(proposal([]), before)).toHaveLength(1);
    const after = { relations: [{ id: "r1", sourceId: "site", targetId: "m", type: "REGISTERED_WITH" }] };
    expect(proposal_missing_slots(proposal([]), after)).toEqual([]);
    expect(proposal_missing_slots(proposal([]), before)).toHaveLength(1);
  });
});

describe("complete_relations_from_fields", () => {
  const NOW = "2026-11-01T00:00:00.000Z";
  let counter = 0;
  const make_id = (prefix: string) => `${prefix}-${++counter}`;
  const site = (id: string, key: string, value: unknown, privacy = "PRIVATE") => ({
    id,
    name: id,
    category: "Website Account",
    status: "ACTIVE",
    privacy,
    fields: [{ key, value, privacy: "PRIVATE" }],
  });
  const email = (id: string, name: string, fields: { key: string; value: unknown; privacy: string }[] = []) => ({
    id,
    name,
    category: "Email",
    status: "ACTIVE",
    privacy: "PRIVATE",
    fields,
  });

  it.each([
    ["an e-mail address", "me@example.com", "Email", "ACTIVE", "REGISTERED_WITH"],
    ["a phone number", "+1 555 010 0199", "Phone / SIM", "NEEDS_REVIEW", "REGISTERED_WITH"],
    ["a user name", "forum_user", "Account", "NEEDS_REVIEW", "AUTHENTICATES_WITH"],
  ])("creates the target %s names and links it", (_name, value, category, status, type) => {
    const result = complete_relations_from_fields({ entities: [site("s", "email", value)], relations: [] }, make_id, NOW);
    expect(result.entities).toEqual([
      expect.objectContaining({ name: value, category, status, privacy: "PRIVATE", tags: [], fields: [], createdAt: NOW }),
    ]);
    expect(result.relations).toEqual([
      expect.objectContaining({ sourceId: "s", targetId: result.entities[0]!.id, type, privacy: "PRIVATE", createdAt: NOW }),
    ]);
    expect(result.ambiguous).toEqual([]);
  });

  it("links an existing entity found by id, name or address field, once", () => {
    const snapshot = {
      entities: [site("a", "email", "ME@example.com "), site("b", "email", "box-1"), email("box-1", "主邮箱", [{ key: "address", value: "me@example.com", privacy: "PRIVATE" }])],
      relations: [],
    };
    const result = complete_relations_from_fields(snapshot, make_id, NOW);
    expect(result.entities).toEqual([]);
    expect(result.relations.map((relation) => `${relation.sourceId}>${relation.targetId}`)).toEqual(["a>box-1", "b>box-1"]);
  });

  it("skips a slot that already links the target, placeholders and secret entities", () => {
    const snapshot = {
      entities: [
        site("linked", "email", "box-1"),
        site("placeholder", "email", " 未知 "),
        site("hidden", "email", "other@example.com", "SECRET"),
        email("box-1", "主邮箱"),
      ],
      relations: [{ id: "r", sourceId: "linked", targetId: "box-1", type: "OWNS_ADDRESS", privacy: "PRIVATE", createdAt: NOW }],
    };
    expect(complete_relations_from_fields(snapshot, make_id, NOW)).toEqual({ entities: [], relations: [], ambiguous: [] });
  });

  it("reports an entity whose candidate names two entities, and proposes nothing for it", () => {
    const snapshot = {
      entities: [site("s", "email", "twin@example.com"), email("m1", "twin@example.com"), email("m2", "twin@example.com")],
      relations: [],
    };
    expect(complete_relations_from_fields(snapshot, make_id, NOW)).toEqual({ entities: [], relations: [], ambiguous: ["s"] });
  });

  it("makes one new target for two entities that name the same thing", () => {
    const project = (id: string) => ({ id, name: id, category: "Project", status: "ACTIVE", privacy: "PUBLIC", fields: [{ key: "fqdn", value: "app.example", privacy: "PUBLIC" }] });
    const result = complete_relations_from_fields({ entities: [project("a"), project("b")], relations: [] }, make_id, NOW);
    expect(result.entities).toEqual([expect.objectContaining({ name: "app.example", category: "Domain", status: "NEEDS_REVIEW", privacy: "PUBLIC" })]);
    expect(result.relations.map((relation) => relation.type)).toEqual(["EXPOSED_AT", "EXPOSED_AT"]);
    expect(result.relations.map((relation) => relation.targetId)).toEqual([result.entities[0]!.id, result.entities[0]!.id]);
  });
});

describe("complete_relations_from_fields at the edges", () => {
  const NOW = "2026-11-01T00:00:00.000Z";
  const ids = () => {
    let counter = 0;
    return (prefix: string) => `${prefix}-${++counter}`;
  };
  const account = (id: string, value: unknown, privacy = "PRIVATE", field_privacy = "PRIVATE") => ({
    id,
    name: id,
    category: "Website Account",
    status: "ACTIVE",
    privacy,
    fields: [{ key: "email", value, privacy: field_privacy }],
  });
  const mailbox = (id: string, name: string, privacy = "PRIVATE") => ({ id, name, category: "Email", status: "ACTIVE", privacy, fields: [] });
  const link = (sourceId: string, targetId: string, privacy: string) => ({
    id: `r-${sourceId}`,
    sourceId,
    targetId,
    type: "REGISTERED_WITH",
    privacy,
    createdAt: NOW,
  });

  it.each([
    ["a name of 501 characters is skipped", [account("s", "a".repeat(501))], [], { entities: 0, relations: 0 }],
    ["a name of 500 characters is made", [account("s", "a".repeat(500))], [], { entities: 1, relations: 1 }],
    ["a secret field names nothing", [account("s", "me@example.com", "PRIVATE", "SECRET")], [], { entities: 0, relations: 0 }],
    ["a secret source is not completed", [account("s", "me@example.com", "SECRET")], [], { entities: 0, relations: 0 }],
    [
      "a secret relation already fills the slot",
      [account("s", "box"), mailbox("box", "box")],
      [link("s", "box", "SECRET")],
      { entities: 0, relations: 0 },
    ],
    [
      "a secret target is never linked to, a visible twin is made instead",
      [account("s", "hidden@example.com"), mailbox("hidden", "hidden@example.com", "SECRET")],
      [],
      { entities: 1, relations: 1 },
    ],
  ])("%s", (_name, entities, relations, counts) => {
    const result = complete_relations_from_fields({ entities, relations }, ids(), NOW);
    expect({ entities: result.entities.length, relations: result.relations.length }).toEqual(counts);
    expect(result.relations.every((relation) => relation.targetId !== "hidden")).toBe(true);
  });

  it("lists an entity once when several of its candidates are ambiguous, and still links its clear ones", () => {
    const entities = [
      {
        id: "svc",
        name: "svc",
        category: "Project",
        status: "ACTIVE",
        privacy: "PRIVATE",
        fields: [
          { key: "domain", value: ["twin.example", "TWIN.example "], privacy: "PRIVATE" },
          { key: "server", value: "host-1", privacy: "PRIVATE" },
        ],
      },
      { id: "d1", name: "twin.example", category: "Domain", status: "ACTIVE", privacy: "PRIVATE", fields: [] },
      { id: "d2", name: "Twin.Example", category: "Domain", status: "ACTIVE", privacy: "PRIVATE", fields: [] },
      { id: "host-1", name: "东京", category: "Server", status: "ACTIVE", privacy: "PRIVATE", fields: [] },
    ];
    const result = complete_relations_from_fields({ entities, relations: [] }, ids(), NOW);
    expect(result.ambiguous).toEqual(["svc"]);
    expect(result.relations.map((relation) => `${relation.sourceId}>${relation.type}>${relation.targetId}`)).toEqual(["svc>HOSTED_ON>host-1"]);
  });

  it("does not link the entity to itself when its own name is the candidate", () => {
    const self = { id: "me@example.com", name: "me@example.com", category: "Website Account", status: "ACTIVE", privacy: "PRIVATE", fields: [{ key: "email", value: "me@example.com", privacy: "PRIVATE" }] };
    const result = complete_relations_from_fields({ entities: [self], relations: [] }, ids(), NOW);
    expect(result.relations.map((relation) => relation.sourceId === relation.targetId)).toEqual([false]);
  });
});

describe("RelationsByEntity", () => {
  it("gives each entity the relations touching it at either end, a loop once", () => {
    const relations = [rel("a", "USES", "b"), rel("b", "USES", "c"), rel("c", "USES", "c")];
    const touching = new RelationsByEntity(relations);
    expect(touching.of("b")).toEqual([relations[0], relations[1]]);
    expect(touching.of("c")).toEqual([relations[1], relations[2]]);
    expect(touching.of("none")).toEqual([]);
  });
});
