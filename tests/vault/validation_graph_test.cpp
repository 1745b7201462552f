// The graph part of the vault validation: each case breaks a valid base
// graph in one place (or two, to pin which rule answers first) and names
// the message that must come back.
#include "vault/validation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/change_cases.hpp"

namespace tarnu::vault {

using namespace domain;

namespace {

const std::string kOk;  // the "expected" of a case that must pass
const std::string kCapacity = "清单超过 V0.1 容量限制";
const std::string kBadId = "缺失或重复 ID";
const std::string kBadText = "文本缺失或超过长度限制";
const std::string kCredential = "检测到凭据，请改用 Vaultwarden 引用";
const std::string kBadStatus = "无效资产状态";
const std::string kBadPrivacy = "未知隐私级别";
const std::string kBadTimestamp = "无效时间戳";
const std::string kFieldOwner = "字段归属与实体不一致";
const std::string kSecretKey = "凭据请保存在 Vaultwarden；Tarnu 仅接受引用";
const std::string kMismatch = "字段类型与值不一致";
const std::string kValueTooLong = "字段内容过长";
const std::string kBadSource = "无效数据来源";
const std::string kUrlInvalid = "URL 无效";
const std::string kUrlScheme = "仅接受不含凭据的 http/https URL";
const std::string kUrlCredential = "URL 含凭据参数，请保存在 Vaultwarden";
const std::string kDangling = "关系引用了不存在的实体";
const std::string kSelf = "不支持实体关联自身";
const std::string kRelationType = "未知关系类型";
const std::string kDuplicateRelation = "重复关系";
const std::string kEventDangling = "事件引用了不存在的实体";
const std::string kEventType = "未知事件类型";
const std::string kEventStatus = "未知事件状态";
const std::string kUpcoming = "即将到期事件需要明确日期；未知日期请标记 UNKNOWN";
const std::string kBadDate = "日期必须为 YYYY-MM-DD 或 RFC3339";
const std::string kBadPrecision = "事件日期必须保留正确精度";
const std::string kPolicy = "未知续费策略";
const std::string kRecurrence = "首版仅支持 monthly/yearly 重复标记";

const std::string kPem = "-----BEGIN RSA PRIVATE KEY-----";

struct Graph {
  std::vector<Entity> entities;
  std::vector<Relation> relations;
  std::vector<Event> events;
};

std::string run(const Graph& g) {
  const Result<void> r = validate_graph(g.entities, g.relations, g.events);
  return r.ok() ? std::string() : r.error();
}

Field text_field(std::string id, std::string entity_id, std::string key, json::Value value) {
  Field f;
  f.id = std::move(id);
  f.entity_id = std::move(entity_id);
  f.key = std::move(key);
  f.value_type = "text";
  f.value = std::move(value);
  f.privacy = "PRIVATE";
  return f;
}

Entity entity(std::string id, std::string name) {
  Entity e;
  e.id = std::move(id);
  e.name = std::move(name);
  e.category = "Service";
  e.status = "ACTIVE";
  e.privacy = "PRIVATE";
  e.tags = {"work"};
  e.created_at = "2026-01-31T08:05:09+00:00";
  e.updated_at = "2026-02-01T10:00:00.123+08:00";
  return e;
}

Relation relation(std::string id, std::string source, std::string type, std::string target) {
  Relation r;
  r.id = std::move(id);
  r.source_id = std::move(source);
  r.type = std::move(type);
  r.target_id = std::move(target);
  r.privacy = "PRIVATE";
  r.created_at = "2026-01-31T08:05:09+00:00";
  return r;
}

Event event(std::string id, std::string entity_id) {
  Event e;
  e.id = std::move(id);
  e.entity_id = std::move(entity_id);
  e.type = "RENEWAL";
  e.due_at = "2027-08-01";
  e.status = "UPCOMING";
  return e;
}

json::Value money(std::string amount, std::string asset) {
  json::Object o;
  o.insert("amount", json::Value(std::move(amount)));
  o.insert("asset", json::Value(std::move(asset)));
  return json::Value(std::move(o));
}

// Two entities with two fields each, one relation and one event, every
// optional part present so that each can be broken.
Graph base() {
  Graph g;
  g.entities.push_back(entity("mail", "Mail"));
  g.entities[0].fields.push_back(text_field("mail-host", "mail", "host", json::Value("smtp.example.com")));
  g.entities[0].fields.push_back(text_field("mail-login", "mail", "login", json::Value("me@example.com")));
  g.entities[0].fields[1].source_of_truth =
      SourceOfTruth{"EXTERNAL", "Vaultwarden", "https://vault.example.com/#/vault?itemId=42"};
  g.entities.push_back(entity("github", "GitHub"));
  g.entities[1].fields.push_back(text_field("github-user", "github", "user", json::Value("me")));
  g.entities[1].fields.push_back(text_field("github-since", "github", "since", json::Value("2020-01-01")));
  g.entities[1].fields[1].value_type = "date";
  g.relations.push_back(relation("rel-1", "github", "AUTHENTICATES_WITH", "mail"));
  g.relations[0].note = "login mail";
  g.events.push_back(event("ev-1", "github"));
  g.events[0].policy = "AUTO_RENEW";
  g.events[0].recurrence = "yearly";
  g.events[0].note = "renew plan";
  return g;
}

using Case = tarnu::test_support::ChangeCase<Graph>;

void run_cases(const std::vector<Case>& cases) {
  tarnu::test_support::run_change_cases(cases, base, [](const Graph& g) { return run(g); });
}

Entity& mail(Graph& g) { return g.entities[0]; }
Field& host(Graph& g) { return g.entities[0].fields[0]; }
Field& login(Graph& g) { return g.entities[0].fields[1]; }
SourceOfTruth& source(Graph& g) { return *g.entities[0].fields[1].source_of_truth; }
Relation& rel(Graph& g) { return g.relations[0]; }
Event& ev(Graph& g) { return g.events[0]; }

TEST(ValidateGraph, BaseGraphPasses) { EXPECT_EQ(run(base()), kOk); }

TEST(ValidateGraph, CapacityIsJudgedBeforeAnyRecord) {
  // Records that are broken everywhere: if any were examined the answer
  // would be an id message.
  Graph g;
  g.entities.resize(kMaxEntities + 1);
  EXPECT_EQ(run(g), kCapacity);
  g = Graph{};
  g.relations.resize(kMaxRelations + 1);
  EXPECT_EQ(run(g), kCapacity);
  g = Graph{};
  g.events.resize(kMaxEvents + 1);
  EXPECT_EQ(run(g), kCapacity);
  // At the limits the records themselves are judged.
  g = Graph{};
  g.entities.resize(kMaxEntities);
  g.relations.resize(kMaxRelations);
  g.events.resize(kMaxEvents);
  EXPECT_EQ(run(g), kBadId);
}

TEST(ValidateGraph, FullCapacityOfValidRecordsPasses) {
  Graph g;
  for (size_t i = 0; i < kMaxEntities; ++i) g.entities.push_back(entity("e" + std::to_string(i), "n"));
  // 400 entities give 159600 ordered pairs, enough for distinct links.
  for (size_t i = 0; i < kMaxRelations; ++i) {
    const size_t s = i % 400, t = (s + 1 + i / 400) % 400;
    g.relations.push_back(
        relation("r" + std::to_string(i), "e" + std::to_string(s), "USES", "e" + std::to_string(t)));
  }
  for (size_t i = 0; i < kMaxEvents; ++i) g.events.push_back(event("v" + std::to_string(i), "e7"));
  EXPECT_EQ(run(g), kOk);
}

TEST(ValidateGraph, SharedIdSpaceOfEntitiesFieldsRelationsAndEvents) {
  run_cases({
      {"empty entity id", [](Graph& g) { mail(g).id = ""; }, kBadId},
      {"entity id of 200 bytes",
       [](Graph& g) {
         mail(g).id = std::string(200, 'm');
         for (Field& f : mail(g).fields) f.entity_id = mail(g).id;
         rel(g).target_id = mail(g).id;
       },
       kOk},
      {"entity id of 201 bytes", [](Graph& g) { mail(g).id = std::string(201, 'm'); }, kBadId},
      {"two entities with one id", [](Graph& g) { g.entities[1].id = "mail"; }, kBadId},
      {"ids differ only in case", [](Graph& g) { g.entities.push_back(entity("MAIL", "Other")); }, kOk},
      {"field id equals its entity's", [](Graph& g) { host(g).id = "mail"; }, kBadId},
      {"field id equals a later entity's", [](Graph& g) { host(g).id = "github"; }, kBadId},
      {"field id equals another entity's field", [](Graph& g) { g.entities[1].fields[0].id = "mail-host"; }, kBadId},
      {"empty field id", [](Graph& g) { host(g).id = ""; }, kBadId},
      {"relation id equals a field's", [](Graph& g) { rel(g).id = "github-user"; }, kBadId},
      {"event id equals a relation's", [](Graph& g) { ev(g).id = "rel-1"; }, kBadId},
      {"event id equals an entity's", [](Graph& g) { ev(g).id = "github"; }, kBadId},
      {"second relation repeats an id",
       [](Graph& g) { g.relations.push_back(relation("rel-1", "mail", "USES", "github")); }, kBadId},
  });
}

TEST(ValidateGraph, EntityRulesInOrder) {
  run_cases({
      {"name blank", [](Graph& g) { mail(g).name = " \u3000\t"; }, kBadText},
      {"name empty", [](Graph& g) { mail(g).name = ""; }, kBadText},
      {"name of 2000 bytes", [](Graph& g) { mail(g).name = std::string(2000, 'n'); }, kOk},
      {"name of 2001 bytes", [](Graph& g) { mail(g).name = std::string(2001, 'n'); }, kBadText},
      {"name holds a key", [](Graph& g) { mail(g).name = "my " + kPem; }, kCredential},
      {"category empty", [](Graph& g) { mail(g).category = ""; }, kOk},
      {"category of 400 bytes", [](Graph& g) { mail(g).category = std::string(400, 'c'); }, kOk},
      {"category of 401 bytes", [](Graph& g) { mail(g).category = std::string(401, 'c'); }, kBadText},
      {"category holds a token", [](Graph& g) { mail(g).category = "ghp_abc"; }, kCredential},
      {"status lower case", [](Graph& g) { mail(g).status = "active"; }, kBadStatus},
      {"status of an event", [](Graph& g) { mail(g).status = "UPCOMING"; }, kBadStatus},
      {"status NEEDS_REVIEW", [](Graph& g) { mail(g).status = "NEEDS_REVIEW"; }, kOk},
      {"privacy lower case", [](Graph& g) { mail(g).privacy = "private"; }, kBadPrivacy},
      {"createdAt a bare date", [](Graph& g) { mail(g).created_at = "2026-01-31"; }, kBadTimestamp},
      {"updatedAt empty", [](Graph& g) { mail(g).updated_at = ""; }, kBadTimestamp},
      {"tag empty", [](Graph& g) { mail(g).tags.push_back(""); }, kOk},
      {"tag of 401 bytes", [](Graph& g) { mail(g).tags.push_back(std::string(401, 't')); }, kBadText},
      {"tag holds an OTP URI", [](Graph& g) { mail(g).tags.push_back("otpauth://totp/x"); }, kCredential},
      {"many tags", [](Graph& g) { mail(g).tags.assign(5000, "t"); }, kOk},
  });
}

TEST(ValidateGraph, EntityRulesAnswerTheEarlierOfTwoFaults) {
  run_cases({
      {"duplicate id and blank name",
       [](Graph& g) {
         g.entities[1].id = "mail";
         g.entities[1].name = "";
       },
       kBadId},
      {"long name and key in category",
       [](Graph& g) {
         mail(g).name = std::string(2001, 'n');
         mail(g).category = kPem;
       },
       kBadText},
      {"bad status and bad privacy",
       [](Graph& g) {
         mail(g).status = "GONE";
         mail(g).privacy = "HIDDEN";
       },
       kBadStatus},
      {"bad privacy and bad createdAt",
       [](Graph& g) {
         mail(g).privacy = "HIDDEN";
         mail(g).created_at = "x";
       },
       kBadPrivacy},
      {"bad updatedAt and long tag",
       [](Graph& g) {
         mail(g).updated_at = "x";
         mail(g).tags.push_back(std::string(401, 't'));
       },
       kBadTimestamp},
      {"long tag and a broken field",
       [](Graph& g) {
         mail(g).tags.push_back(std::string(401, 't'));
         host(g).entity_id = "x";
       },
       kBadText},
      {"first entity's field and second entity's name",
       [](Graph& g) {
         host(g).key = "API_KEY";
         g.entities[1].name = "";
       },
       kSecretKey},
      {"first field and second field of one entity",
       [](Graph& g) {
         host(g).privacy = "open";
         login(g).id = "mail";
       },
       kBadPrivacy},
      {"second field, then the next entity",
       [](Graph& g) {
         login(g).value = json::Value(5);
         g.entities[1].id = "";
       },
       kMismatch},
      {"entities before relations",
       [](Graph& g) {
         rel(g).source_id = "nobody";
         g.entities[1].status = "x";
       },
       kBadStatus},
      {"relations before events",
       [](Graph& g) {
         ev(g).entity_id = "nobody";
         rel(g).type = "LIKES";
       },
       kRelationType},
  });
}

TEST(ValidateGraph, FieldRulesInOrder) {
  run_cases({
      {"field owned by another entity", [](Graph& g) { host(g).entity_id = "github"; }, kFieldOwner},
      {"owner differs in case", [](Graph& g) { host(g).entity_id = "Mail"; }, kFieldOwner},
      {"key blank", [](Graph& g) { host(g).key = "  "; }, kBadText},
      {"key of 401 bytes", [](Graph& g) { host(g).key = std::string(401, 'k'); }, kBadText},
      {"key holds a token", [](Graph& g) { host(g).key = "github_pat_1"; }, kCredential},
      {"privacy unknown", [](Graph& g) { host(g).privacy = "Secret"; }, kBadPrivacy},
      {"key API_KEY", [](Graph& g) { host(g).key = "API_KEY"; }, kSecretKey},
      {"key Api Key", [](Graph& g) { host(g).key = "Api Key"; }, kSecretKey},
      {"key card-number", [](Graph& g) { host(g).key = "card-number"; }, kSecretKey},
      {"key 密码", [](Graph& g) { host(g).key = "密码"; }, kSecretKey},
      {"secret key whatever the type",
       [](Graph& g) {
         host(g).key = "password";
         host(g).value_type = "bogus";
       },
       kSecretKey},
      {"key api_key_id", [](Graph& g) { host(g).key = "api_key_id"; }, kOk},
      {"value holds a key", [](Graph& g) { host(g).value = json::Value("x\n" + kPem + "\nMIIE"); }, kCredential},
      {"nested value holds a token",
       [](Graph& g) {
         host(g).value_type = "json";
         json::Object o;
         o.insert("deep", json::Value(json::Array{json::Value("ghp_x")}));
         host(g).value = json::Value(std::move(o));
       },
       kCredential},
      {"object key holds a token",
       [](Graph& g) {
         host(g).value_type = "json";
         json::Object o;
         o.insert("sk-proj-1", json::Value(1));
         host(g).value = json::Value(std::move(o));
       },
       kCredential},
  });
}

TEST(ValidateGraph, FieldRulesAnswerTheEarlierOfTwoFaults) {
  run_cases({
      {"duplicate id and wrong owner",
       [](Graph& g) {
         host(g).id = "mail";
         host(g).entity_id = "x";
       },
       kBadId},
      {"wrong owner and blank key",
       [](Graph& g) {
         host(g).entity_id = "x";
         host(g).key = "";
       },
       kFieldOwner},
      {"long key and bad privacy",
       [](Graph& g) {
         host(g).key = std::string(401, 'k');
         host(g).privacy = "x";
       },
       kBadText},
      {"bad privacy and secret key",
       [](Graph& g) {
         host(g).privacy = "x";
         host(g).key = "pin";
       },
       kBadPrivacy},
      {"secret key and mismatched value",
       [](Graph& g) {
         host(g).key = "cvv";
         host(g).value = json::Value(1);
       },
       kSecretKey},
      {"mismatched value and long value",
       [](Graph& g) {
         host(g).value_type = "number";
         host(g).value = json::Value(std::string(100000, 'x'));
       },
       kMismatch},
      {"long value that also holds a key",
       [](Graph& g) { host(g).value = json::Value(kPem + std::string(100000, 'x')); }, kValueTooLong},
      {"key in value and bad source kind",
       [](Graph& g) {
         login(g).value = json::Value("ghp_1");
         source(g).kind = "x";
       },
       kCredential},
  });
}

TEST(ValidateGraph, ValueTypesAndValues) {
  auto typed = [](std::string type, json::Value value) {
    return [type, value](Graph& g) {
      host(g).value_type = type;
      host(g).value = value;
    };
  };
  run_cases({
      {"text empty", typed("text", json::Value("")), kOk},
      {"text given a number", typed("text", json::Value(1)), kMismatch},
      {"text given null", typed("text", json::Value()), kMismatch},
      {"url empty", typed("url", json::Value("")), kOk},
      {"url https", typed("url", json::Value("https://example.com/a?b=c")), kOk},
      {"url a number", typed("url", json::Value(5)), kMismatch},
      {"url ftp: the type message, not the URL's", typed("url", json::Value("ftp://example.com")), kMismatch},
      {"url with a token query", typed("url", json::Value("https://x.com/?token=1")), kMismatch},
      {"date empty", typed("date", json::Value("")), kOk},
      {"date rfc 3339", typed("date", json::Value("2026-02-28T10:00:00+08:00")), kOk},
      {"date that does not exist", typed("date", json::Value("2026-02-30")), kMismatch},
      {"date a number", typed("date", json::Value(20260228)), kMismatch},
      {"json null", typed("json", json::Value()), kOk},
      {"json array", typed("json", json::Value(json::Array{json::Value(1)})), kOk},
      {"money valid", typed("money", money("12.50", "CNY")), kOk},
      {"money as array", typed("money", json::Value(json::Array{json::Value("12.50"), json::Value("CNY")})), kOk},
      {"money with too many decimals", typed("money", money("12.345", "CNY")), kMismatch},
      {"money of unknown asset", typed("money", money("1", "XYZ")), kMismatch},
      {"money as a text", typed("money", json::Value("12.50 CNY")), kMismatch},
      {"number unsigned", typed("number", json::Value(8443)), kOk},
      {"number negative", typed("number", json::Value(-1)), kOk},
      {"number fraction", typed("number", json::Value(1.5)), kOk},
      {"number as text", typed("number", json::Value("1")), kMismatch},
      {"boolean", typed("boolean", json::Value(false)), kOk},
      {"boolean as text", typed("boolean", json::Value("true")), kMismatch},
      {"unknown type", typed("string", json::Value("x")), kMismatch},
      {"type in upper case", typed("TEXT", json::Value("x")), kMismatch},
  });
}

TEST(ValidateGraph, ValueIsMeasuredInItsCompactJsonForm) {
  auto value = [](json::Value v) {
    return [v](Graph& g) {
      host(g).value_type = "json";
      host(g).value = v;
    };
  };
  run_cases({
      // Two quotation marks around the text.
      {"99998 letters write 100000 bytes", value(json::Value(std::string(99998, 'a'))), kOk},
      {"99999 letters write 100001 bytes", value(json::Value(std::string(99999, 'a'))), kValueTooLong},
      // A slash is written as it is; a line break takes two bytes.
      {"99998 slashes", value(json::Value(std::string(99998, '/'))), kOk},
      {"49999 line breaks", value(json::Value(std::string(49999, '\n'))), kOk},
      {"50000 line breaks", value(json::Value(std::string(50000, '\n'))), kValueTooLong},
      // 33333 three-byte characters are 99999 bytes, plus the quotes.
      {"non-ASCII counted as UTF-8 bytes", value(json::Value([] {
         std::string s;
         for (int i = 0; i < 33333; ++i) s += "字";
         return s;
       }())),
       kValueTooLong},
  });
}

TEST(ValidateGraph, SourceOfTruth) {
  run_cases({
      {"kind in lower case", [](Graph& g) { source(g).kind = "tarnu"; }, kBadSource},
      {"kind TARNU without provider or reference",
       [](Graph& g) {
         login(g).source_of_truth = SourceOfTruth{"TARNU", std::nullopt, std::nullopt};
       },
       kOk},
      {"provider of 800 bytes", [](Graph& g) { source(g).provider = std::string(800, 'p'); }, kOk},
      {"provider of 801 bytes", [](Graph& g) { source(g).provider = std::string(801, 'p'); }, kBadText},
      {"provider holds a token", [](Graph& g) { source(g).provider = "ghp_1"; }, kCredential},
      {"reference names an item", [](Graph& g) { source(g).reference = "Vaultwarden: mail login"; }, kOk},
      {"reference of 8001 bytes", [](Graph& g) { source(g).reference = std::string(8001, 'r'); }, kBadText},
      {"reference holds an OTP URI", [](Graph& g) { source(g).reference = "otpauth://totp/x"; }, kCredential},
      {"reference not a URL", [](Graph& g) { source(g).reference = "not a url://"; }, kUrlInvalid},
      {"reference ftp", [](Graph& g) { source(g).reference = "ftp://files.example.com/x"; }, kUrlScheme},
      {"reference with a user", [](Graph& g) { source(g).reference = "https://me@example.com/"; }, kUrlScheme},
      {"reference with a token query", [](Graph& g) { source(g).reference = "https://example.com/?a=1&token=x"; },
       kUrlCredential},
      {"bad kind and long provider",
       [](Graph& g) {
         source(g).kind = "";
         source(g).provider = std::string(801, 'p');
       },
       kBadSource},
      {"long provider and bad URL",
       [](Graph& g) {
         source(g).provider = std::string(801, 'p');
         source(g).reference = "ftp://x";
       },
       kBadText},
  });
}

TEST(ValidateGraph, RelationRulesInOrder) {
  run_cases({
      {"unknown source", [](Graph& g) { rel(g).source_id = "nobody"; }, kDangling},
      {"unknown target", [](Graph& g) { rel(g).target_id = "nobody"; }, kDangling},
      {"target names a field, not an entity", [](Graph& g) { rel(g).target_id = "mail-host"; }, kDangling},
      {"link to itself", [](Graph& g) { rel(g).target_id = "github"; }, kSelf},
      {"unknown type", [](Graph& g) { rel(g).type = "uses"; }, kRelationType},
      {"each of the 22 types passes",
       [](Graph& g) {
         const char* types[] = {"REGISTERED_WITH",
                                "AUTHENTICATES_WITH",
                                "RECOVERS_WITH",
                                "OWNS_ADDRESS",
                                "MANAGES",
                                "USES",
                                "DEPENDS_ON",
                                "HOSTS",
                                "HOSTED_ON",
                                "CONNECTED_VIA",
                                "EXPOSED_AT",
                                "SOURCE_IN",
                                "DEPLOYED_ON",
                                "PAID_BY",
                                "BILLED_FOR",
                                "ISSUED_BY",
                                "STORED_IN",
                                "RELATED_TO",
                                "OWNS",
                                "MANAGED_BY",
                                "INVOICED_TO",
                                "ALLOCATED_TO"};
         g.relations.clear();
         int i = 0;
         for (const char* t : types) g.relations.push_back(relation("r" + std::to_string(i++), "mail", t, "github"));
       },
       kOk},
      {"same link twice",
       [](Graph& g) { g.relations.push_back(relation("rel-2", "github", "AUTHENTICATES_WITH", "mail")); },
       kDuplicateRelation},
      {"same ends, other type", [](Graph& g) { g.relations.push_back(relation("rel-2", "github", "USES", "mail")); },
       kOk},
      {"opposite direction",
       [](Graph& g) { g.relations.push_back(relation("rel-2", "mail", "AUTHENTICATES_WITH", "github")); }, kOk},
      {"privacy unknown", [](Graph& g) { rel(g).privacy = ""; }, kBadPrivacy},
      {"createdAt a bare date", [](Graph& g) { rel(g).created_at = "2026-01-31"; }, kBadTimestamp},
      {"no note", [](Graph& g) { rel(g).note.reset(); }, kOk},
      {"note of 20000 bytes", [](Graph& g) { rel(g).note = std::string(20000, 'n'); }, kOk},
      {"note of 20001 bytes", [](Graph& g) { rel(g).note = std::string(20001, 'n'); }, kBadText},
      {"note holds a key", [](Graph& g) { rel(g).note = kPem; }, kCredential},
  });
}

TEST(ValidateGraph, RelationRulesAnswerTheEarlierOfTwoFaults) {
  run_cases({
      {"duplicate id and unknown source",
       [](Graph& g) {
         rel(g).id = "mail";
         rel(g).source_id = "nobody";
       },
       kBadId},
      {"unknown type and missing target",
       [](Graph& g) {
         rel(g).type = "LIKES";
         rel(g).target_id = "nobody";
       },
       kDangling},
      {"self-link with an unknown type",
       [](Graph& g) {
         rel(g).target_id = "github";
         rel(g).type = "LIKES";
       },
       kSelf},
      {"repeated link with bad privacy",
       [](Graph& g) {
         g.relations.push_back(relation("rel-2", "github", "AUTHENTICATES_WITH", "mail"));
         g.relations[1].privacy = "x";
       },
       kDuplicateRelation},
      {"bad privacy and bad createdAt",
       [](Graph& g) {
         rel(g).privacy = "x";
         rel(g).created_at = "x";
       },
       kBadPrivacy},
      {"bad createdAt and long note",
       [](Graph& g) {
         rel(g).created_at = "x";
         rel(g).note = std::string(20001, 'n');
       },
       kBadTimestamp},
      {"first relation's note before second relation's ends",
       [](Graph& g) {
         rel(g).note = "ghp_1";
         g.relations.push_back(relation("rel-2", "x", "USES", "y"));
       },
       kCredential},
  });
}

TEST(ValidateGraph, EventRulesInOrder) {
  run_cases({
      {"unknown entity", [](Graph& g) { ev(g).entity_id = "nobody"; }, kEventDangling},
      {"entity is a relation", [](Graph& g) { ev(g).entity_id = "rel-1"; }, kEventDangling},
      {"unknown type", [](Graph& g) { ev(g).type = "BIRTHDAY"; }, kEventType},
      {"unknown status", [](Graph& g) { ev(g).status = "upcoming"; }, kEventStatus},
      {"upcoming without date", [](Graph& g) { ev(g).due_at.reset(); }, kUpcoming},
      {"done without date",
       [](Graph& g) {
         ev(g).due_at.reset();
         ev(g).status = "DONE";
       },
       kOk},
      {"unknown without date",
       [](Graph& g) {
         ev(g).due_at.reset();
         ev(g).status = "UNKNOWN";
       },
       kOk},
      {"month without precision", [](Graph& g) { ev(g).due_at = "2027-08"; }, kBadDate},
      {"month with precision",
       [](Graph& g) {
         ev(g).due_at = "2027-08";
         ev(g).due_precision = "month";
       },
       kOk},
      {"date-time without precision", [](Graph& g) { ev(g).due_at = "2027-08-01T09:00:00Z"; }, kOk},
      {"full date with month precision", [](Graph& g) { ev(g).due_precision = "month"; }, kBadPrecision},
      {"precision word in capitals", [](Graph& g) { ev(g).due_precision = "Day"; }, kBadPrecision},
      {"impossible month",
       [](Graph& g) {
         ev(g).due_at = "2027-13";
         ev(g).due_precision = "month";
       },
       kBadDate},
      {"precision without a date is not judged",
       [](Graph& g) {
         ev(g).due_at.reset();
         ev(g).status = "DONE";
         ev(g).due_precision = "fortnight";
       },
       kOk},
      {"upcoming with an empty unknown date",
       [](Graph& g) {
         ev(g).due_at = "";
         ev(g).due_precision = "unknown";
       },
       kOk},
      {"policy in lower case", [](Graph& g) { ev(g).policy = "auto_renew"; }, kPolicy},
      {"no policy", [](Graph& g) { ev(g).policy.reset(); }, kOk},
      {"weekly recurrence", [](Graph& g) { ev(g).recurrence = "weekly"; }, kRecurrence},
      {"monthly recurrence", [](Graph& g) { ev(g).recurrence = "monthly"; }, kOk},
      {"note of 20001 bytes", [](Graph& g) { ev(g).note = std::string(20001, 'n'); }, kBadText},
      {"note holds a token", [](Graph& g) { ev(g).note = "sk-proj-9"; }, kCredential},
  });
}

TEST(ValidateGraph, EventRulesAnswerTheEarlierOfTwoFaults) {
  run_cases({
      {"duplicate id and unknown entity",
       [](Graph& g) {
         ev(g).id = "rel-1";
         ev(g).entity_id = "nobody";
       },
       kBadId},
      {"unknown entity and unknown type",
       [](Graph& g) {
         ev(g).entity_id = "nobody";
         ev(g).type = "x";
       },
       kEventDangling},
      {"unknown type and unknown status",
       [](Graph& g) {
         ev(g).type = "x";
         ev(g).status = "x";
       },
       kEventType},
      {"unknown status and no date",
       [](Graph& g) {
         ev(g).status = "x";
         ev(g).due_at.reset();
       },
       kEventStatus},
      {"upcoming without date and bad policy",
       [](Graph& g) {
         ev(g).due_at.reset();
         ev(g).policy = "x";
       },
       kUpcoming},
      {"bad date and bad policy",
       [](Graph& g) {
         ev(g).due_at = "2027/08/01";
         ev(g).policy = "x";
       },
       kBadDate},
      {"bad policy and bad recurrence",
       [](Graph& g) {
         ev(g).policy = "x";
         ev(g).recurrence = "x";
       },
       kPolicy},
      {"bad recurrence and long note",
       [](Graph& g) {
         ev(g).recurrence = "x";
         ev(g).note = std::string(20001, 'n');
       },
       kRecurrence},
  });
}

}  // namespace
}  // namespace tarnu::vault
