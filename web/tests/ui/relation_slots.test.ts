// Which entities lack relations: required slots, the slots' alternatives and
// reverse types, and the targets named by fields.
import { describe, expect, it } from "vitest";
import {
  field_candidates,
  lacks_relations,
  missing_required_slots,
  relation_slots,
  slot_relations,
  type SlotEntity,
} from "../../src/lib/ui/relation_slots.ts";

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
