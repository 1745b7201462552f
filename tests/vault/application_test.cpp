// Proposal application: each item kind with its refusals in the order of
// the rules, the records it builds, what counts as touched, and the one
// application time.
#include "vault/application.hpp"

#include <algorithm>

#include "engine_fixture.hpp"
#include "support/change_cases.hpp"

namespace tarnu::vault::testing {
namespace {

using capture::Proposal;

// The evidence quoted by the shared helpers and by cases that keep this text must occur in it.
// Rewording a phrase here would turn a case's own refusal into 提案缺少原文依据.
const std::string kRaw = "NAS 放在书房，新建 Backup 服务器，Backup 用 NAS，续费 Backup";

// A case edits the proposal and sometimes the stored capture text. answer takes the capture from
// the snapshot only after those edits, so both see the same raw_text.
struct Fixture {
  Snapshot snapshot = base_vault(kRaw);
  Proposal proposal;
};

// Success is flattened to the empty string, so an expected "" in a table means the proposal was
// accepted. Nothing else about the result is looked at there.
std::string answer(const Fixture& f) {
  const Result<AppliedProposal> r = apply_proposal(f.snapshot, capture_of(f.snapshot), f.proposal);
  return r.ok() ? std::string() : r.error();
}

// A creation with nothing wrong in it: cases break one part of it, so the refusal can be traced to
// that part. Other proposed items name the new entity by its ref "b".
capture::ProposedEntity backup() { return creation("b", "Backup", "Server", "新建 Backup 服务器"); }
// An accepted update of the stored NAS. It carries kNasVersion because an update is refused unless
// its version matches the stored one; kVersion counts as stale for this entity.
capture::ProposedEntity nas_update() { return update("nas", kNasVersion, "NAS", "Server", "NAS 放在书房"); }

// T has to be spelled out when the item is a string literal: copies(31, "?") would deduce a char
// array, not std::string.
template <class T>
std::vector<T> copies(size_t n, const T& item) {
  return std::vector<T>(n, item);
}

// The clock under these tests moves at each reading, which is what lets equal stamps prove that a
// single reading was shared.
class ApplyProposal : public TickingClock {};

// The oversized lists hold default-built items that would fail on their own. Getting the size
// refusal shows that the limits are tested before any item. With 20 creations the limit is passed
// and the first item's missing ref is reported instead.
TEST_F(ApplyProposal, LimitsAndEmptinessComeFirst) {
  const std::vector<test_support::ChangeCase<Fixture>> cases = {
      {"21 creations, all faulty",
       [](Fixture& f) { f.proposal.entities_to_create = copies(21, capture::ProposedEntity{}); },
       "提案过大，请拆分输入"},
      {"20 creations pass the limit",
       [](Fixture& f) { f.proposal.entities_to_create = copies(20, capture::ProposedEntity{}); }, "新实体缺少 ref"},
      {"21 updates", [](Fixture& f) { f.proposal.entities_to_update = copies(21, capture::ProposedEntity{}); },
       "提案过大，请拆分输入"},
      {"51 relations", [](Fixture& f) { f.proposal.relations_to_create = copies(51, capture::ProposedRelation{}); },
       "提案过大，请拆分输入"},
      {"31 events", [](Fixture& f) { f.proposal.events_to_create = copies(31, capture::ProposedEvent{}); },
       "提案过大，请拆分输入"},
      {"31 uncertainties", [](Fixture& f) { f.proposal.uncertainty = copies<std::string>(31, "?"); },
       "提案过大，请拆分输入"},
      {"21 entity removals",
       [](Fixture& f) { f.proposal.entities_to_delete = copies(21, capture::ProposedRemoval{}); },
       "提案过大，请拆分输入"},
      {"51 relation removals",
       [](Fixture& f) { f.proposal.relations_to_delete = copies(51, capture::ProposedRemoval{}); },
       "提案过大，请拆分输入"},
      {"31 event removals", [](Fixture& f) { f.proposal.events_to_delete = copies(31, capture::ProposedRemoval{}); },
       "提案过大，请拆分输入"},
      {"nothing at all", [](Fixture&) {}, "提案没有可保存的记忆"},
      {"only an uncertainty", [](Fixture& f) { f.proposal.uncertainty = {"哪个 NAS？"}; }, ""},
      {"only an empty finance list is still empty", [](Fixture& f) { f.proposal.finance_actions.clear(); },
       "提案没有可保存的记忆"},
  };
  // The cases get a factory instead of one shared Fixture, so the edits of one case cannot leak
  // into the next.
  test_support::run_change_cases(
      cases, [] { return Fixture{}; }, answer);
}

// Apart from the last case, which has two faults to show order, a refused case holds one fault.
// The cases expecting "" are near misses that mark where a rule stops.
TEST_F(ApplyProposal, CreationRefusalsInOrder) {
  const std::vector<test_support::ChangeCase<Fixture>> cases = {
      {"no ref",
       [](Fixture& f) {
         f.proposal.entities_to_create = {backup()};
         // An absent ref and a blank one are refused with different messages: absence is tested
         // first, then the text itself.
         f.proposal.entities_to_create[0].ref.reset();
       },
       "新实体缺少 ref"},
      {"a blank ref",
       [](Fixture& f) {
         f.proposal.entities_to_create = {backup()};
         f.proposal.entities_to_create[0].ref = " ";
       },
       "提案内容缺失或过长"},
      {"a ref over 200 characters",
       [](Fixture& f) {
         f.proposal.entities_to_create = {backup()};
         // One character past the limit of 200. The letters are ASCII, so counting bytes or
         // characters gives the same 201.
         f.proposal.entities_to_create[0].ref = std::string(201, 'r');
       },
       "提案内容缺失或过长"},
      {"an id",
       [](Fixture& f) {
         f.proposal.entities_to_create = {backup()};
         // A creation is known only by its ref and gets its id when applied, so one that brings an
         // id is refused, as is one that brings a version.
         f.proposal.entities_to_create[0].id = "x";
       },
       "新实体引用无效或重复"},
      {"a version",
       [](Fixture& f) {
         f.proposal.entities_to_create = {backup()};
         f.proposal.entities_to_create[0].expected_updated_at = kVersion;
       },
       "新实体引用无效或重复"},
      {"a ref that is a stored id",
       [](Fixture& f) {
         f.proposal.entities_to_create = {backup()};
         // If a stored id were accepted as a ref, a relation naming "nas" could mean either the
         // old entity or the new one.
         f.proposal.entities_to_create[0].ref = "nas";
       },
       "新实体引用无效或重复"},
      {"a ref that is a SECRET id",
       [](Fixture& f) {
         f.proposal.entities_to_create = {backup()};
         // Unlike a visible stored id, the id of a SECRET entity does not block a ref.
         // RefOfASecretOrDeletedIdNamesTheNewEntity checks what such a ref then points to.
         f.proposal.entities_to_create[0].ref = "hidden";
       },
       ""},
      {"a ref used twice",
       [](Fixture& f) {
         // The second creation has another name, so only the repeated ref can cause the refusal.
         f.proposal.entities_to_create = {backup(), creation("b", "Other", "Server", "新建 Backup 服务器")};
       },
       "新实体引用无效或重复"},
      {"a stored name with blanks and another case",
       [](Fixture& f) { f.proposal.entities_to_create = {creation("g", "gmail", "Email", "NAS")}; },
       "同名同类实体已存在，请重新解析或修改名称"},
      {"a stored name whose category normalises to the type",
       [](Fixture& f) { f.proposal.entities_to_create = {creation("w", "Work", "Account", "NAS")}; },
       "同名同类实体已存在，请重新解析或修改名称"},
      {"the same name of another type",
       [](Fixture& f) { f.proposal.entities_to_create = {creation("w", "Work", "Project", "NAS")}; }, ""},
      {"a SECRET namesake counts",
       [](Fixture& f) { f.proposal.entities_to_create = {creation("v", "vault BOX", "Server", "NAS")}; },
       "同名同类实体已存在，请重新解析或修改名称"},
      {"two creations of one name and type",
       [](Fixture& f) {
         // The refs differ, but " backup" equals "Backup" once outer blanks and case are ignored,
         // and both are of type Server.
         f.proposal.entities_to_create = {backup(), creation("c", " backup", "Server", "新建 Backup 服务器")};
       },
       "同名同类实体已存在，请重新解析或修改名称"},
      {"a namesake that this proposal deletes still counts",
       [](Fixture& f) {
         // The text is replaced because both the deletion and the creation must find their
         // evidence in it; otherwise the case would stop before the name check.
         f.snapshot.captures[0].raw_text = "删除路由器，新建路由器";
         f.proposal.entities_to_delete = {removal("router", kVersion, "删除路由器")};
         // Names are compared with the vault as it was before the deletions. This differs from
         // refs, where the id of an entity deleted by the same proposal is free again.
         f.proposal.entities_to_create = {creation("r", "路由器", "Server", "新建路由器")};
       },
       "同名同类实体已存在，请重新解析或修改名称"},
      {"evidence not in the text",
       [](Fixture& f) { f.proposal.entities_to_create = {creation("b", "Backup", "Server", "新建备份")}; },
       "提案缺少原文依据"},
      {"blank evidence",
       [](Fixture& f) { f.proposal.entities_to_create = {creation("b", "Backup", "Server", " ")}; },
       "提案缺少原文依据"},
      {"a blank name", [](Fixture& f) { f.proposal.entities_to_create = {creation("b", " ", "Server", "NAS")}; },
       "提案内容缺失或过长"},
      {"an unknown type",
       [](Fixture& f) { f.proposal.entities_to_create = {creation("b", "Backup", "Machine", "NAS")}; },
       "实体类型或属性无效"},
      {"notes over 5000 characters",
       [](Fixture& f) {
         f.proposal.entities_to_create = {backup()};
         f.proposal.entities_to_create[0].notes = std::string(5001, 'n');
       },
       "实体类型或属性无效"},
      {"attribute removals on a creation",
       [](Fixture& f) {
         // The entity does not exist yet, so it has no attribute that could be removed, whatever
         // the text says.
         f.proposal.entities_to_create = {backup()};
         f.proposal.entities_to_create[0].attributes_to_remove = {"ip"};
       },
       "只有明确提出的已有属性才能删除"},
      {"a status the vault refuses",
       [](Fixture& f) {
         f.proposal.entities_to_create = {backup()};
         f.proposal.entities_to_create[0].status = "BOGUS";
       },
       "无效资产状态"},
      {"creations are checked before updates",
       [](Fixture& f) {
         // Both items are faulty: the type Machine is unknown and "nope" is not stored. The
         // creation's message coming back, not 更新实体不存在, shows which list is checked first.
         f.proposal.entities_to_create = {creation("b", "Backup", "Machine", "NAS")};
         f.proposal.entities_to_update = {update("nope", kVersion, "x", "Server", "NAS")};
       },
       "实体类型或属性无效"},
  };
  test_support::run_change_cases(
      cases, [] { return Fixture{}; }, answer);
}

TEST_F(ApplyProposal, UpdateAndAttributeRefusalsInOrder) {
  // Builds a case from one change to an otherwise accepted update. The change is captured by value
  // because the returned lambda runs after this call's parameter is gone.
  auto with_update = [](std::function<void(capture::ProposedEntity&)> change) {
    return [change](Fixture& f) {
      f.proposal.entities_to_update = {nas_update()};
      change(f.proposal.entities_to_update[0]);
    };
  };
  // Adds one attribute under a key of no special meaning, so that only the shape of the JSON value
  // decides. Capturing the bare pointer works because the callers pass string literals.
  auto attribute = [](const char* json) {
    return [json](capture::ProposedEntity& p) { p.attributes.insert("extra", json_of(json)); };
  };
  const std::vector<test_support::ChangeCase<Fixture>> cases = {
      {"no id", with_update([](capture::ProposedEntity& p) { p.id.reset(); }), "更新缺少实体 ID"},
      {"a ref", with_update([](capture::ProposedEntity& p) { p.ref = "n"; }), "重复或无效实体更新"},
      {"one entity twice",
       [](Fixture& f) {
         // Either update would be accepted alone; the second is refused because its id has already
         // been used in this proposal.
         f.proposal.entities_to_update = {nas_update(), nas_update()};
       },
       "重复或无效实体更新"},
      {"a SECRET entity", with_update([](capture::ProposedEntity& p) { p.id = "hidden"; }), "更新实体不存在"},
      {"an unknown entity", with_update([](capture::ProposedEntity& p) { p.id = "nope"; }), "更新实体不存在"},
      {"no version", with_update([](capture::ProposedEntity& p) { p.expected_updated_at.reset(); }),
       "记忆已变化，请重新解析后确认"},
      {"a stale version", with_update([](capture::ProposedEntity& p) { p.expected_updated_at = kVersion; }),
       "记忆已变化，请重新解析后确认"},
      {"a type change", with_update([](capture::ProposedEntity& p) { p.type = "Service"; }),
       "更新不可静默改变实体类型，请修改提案或重新说明"},
      {"51 attributes", with_update([](capture::ProposedEntity& p) {
         // The keys a0 to a50 are distinct, so none replaces another and the object really holds
         // 51 attributes.
         for (int i = 0; i < 51; ++i) p.attributes.insert("a" + std::to_string(i), json::Value("v"));
       }),
       "实体类型或属性无效"},
      {"51 attribute removals",
       with_update([](capture::ProposedEntity& p) { p.attributes_to_remove = copies<std::string>(51, "ip"); }),
       "待删除属性过多"},
      {"a removal the text does not ask for",
       with_update([](capture::ProposedEntity& p) { p.attributes_to_remove = {"ip"}; }),
       "只有明确提出的已有属性才能删除"},
      {"null", with_update(attribute("null")), "属性必须是简单文本、数字、布尔或文本列表"},
      {"an object that is not money", with_update(attribute(R"({"a":1})")),
       "属性必须是简单文本、数字、布尔或文本列表"},
      {"money with a bad amount", with_update(attribute(R"({"amount":"1.234","asset":"CNY"})")),
       "属性必须是简单文本、数字、布尔或文本列表"},
      {"a list holding a number", with_update(attribute(R"(["a",1])")), "属性必须是简单文本、数字、布尔或文本列表"},
      {"a list of 21 texts", with_update([](capture::ProposedEntity& p) {
         // One text more than a list may hold. BuildsRecordsWithOneApplicationTime has the
         // accepted side, with a list of 20.
         p.attributes.insert("extra", json::Value(json::Array(21, json::Value("t"))));
       }),
       "属性必须是简单文本、数字、布尔或文本列表"},
      {"a plain text attribute", with_update(attribute(R"("x")")), ""},
      {"a password key",
       with_update([](capture::ProposedEntity& p) { p.attributes.insert("password", json::Value("x")); }),
       "凭据请保存在 Vaultwarden；Tarnu 仅接受引用"},
      {"a SECRET field",
       [](Fixture& f) {
         // The text has to name this entity for the evidence to be found, and kRaw does not.
         f.snapshot.captures[0].raw_text = "Home NAS 01 在阁楼";
         f.proposal.entities_to_update = {update("home", kVersion, "Home NAS 01", "Server", "Home NAS 01 在阁楼")};
         // The entity itself may be updated; the refusal comes from location, which is stored as a
         // SECRET field. One such attribute refuses the whole proposal.
         f.proposal.entities_to_update[0].attributes.insert("location", json::Value("阁楼"));
       },
       "AI 提案不可覆盖秘密字段"},
  };
  test_support::run_change_cases(
      cases, [] { return Fixture{}; }, answer);
}

// Ends of relations and owners of events are looked up by stored id or by a ref of this proposal,
// never by name, and SECRET entities are not found. The order of checks shows only in cases with
// more than one fault.
TEST_F(ApplyProposal, RelationAndEventRefusalsInOrder) {
  const std::vector<test_support::ChangeCase<Fixture>> cases = {
      {"evidence not in the text",
       [](Fixture& f) { f.proposal.relations_to_create = {link("nas", "router", "USES", "nope")}; },
       "提案缺少原文依据"},
      {"a source named by its name",
       [](Fixture& f) { f.proposal.relations_to_create = {link("NAS", "router", "USES", "Backup 用 NAS")}; },
       "关系起点不存在"},
      {"a target named by its name",
       [](Fixture& f) { f.proposal.relations_to_create = {link("nas", "路由器", "USES", "Backup 用 NAS")}; },
       "关系终点不存在"},
      {"a SECRET target",
       [](Fixture& f) { f.proposal.relations_to_create = {link("nas", "hidden", "USES", "Backup 用 NAS")}; },
       "关系终点不存在"},
      {"a self link",
       [](Fixture& f) { f.proposal.relations_to_create = {link("nas", "nas", "USES", "Backup 用 NAS")}; },
       "重复或无效关系"},
      {"an unknown type",
       [](Fixture& f) { f.proposal.relations_to_create = {link("nas", "router", "uses", "Backup 用 NAS")}; },
       "重复或无效关系"},
      {"one link twice",
       [](Fixture& f) {
         // This link is not stored yet, so the second copy is refused as a repeat within the
         // proposal. A link that is already stored is skipped without an error, and two equal
         // events are merged.
         f.proposal.relations_to_create = {link("nas", "router", "USES", "Backup 用 NAS"),
                                           link("nas", "router", "USES", "Backup 用 NAS")};
       },
       "重复或无效关系"},
      {"an event without evidence",
       [](Fixture& f) { f.proposal.events_to_create = {event("nas", "CUSTOM", "", "unknown", "", "")}; },
       "提案缺少原文依据"},
      {"an event type that cannot be proposed",
       [](Fixture& f) {
         f.proposal.events_to_create = {event("nas", "PAYMENT_DUE", "", "unknown", "", "续费 Backup")};
       },
       "未知提案事件类型"},
      {"a due date of the wrong precision",
       [](Fixture& f) {
         // The date has the form of a month while the precision says day. The pair "2027-05" and
         // "month" is accepted further down.
         f.proposal.events_to_create = {event("nas", "RENEWAL", "2027-01", "day", "", "续费 Backup")};
       },
       "事件日期必须保留正确精度"},
      {"an unknown owner",
       [](Fixture& f) { f.proposal.events_to_create = {event("b", "RENEWAL", "", "unknown", "", "续费 Backup")}; },
       "事件实体不存在"},
      {"a policy the vault refuses",
       [](Fixture& f) {
         f.proposal.events_to_create = {event("nas", "RENEWAL", "", "unknown", "SOMETIMES", "续费 Backup")};
       },
       "未知续费策略"},
      {"relations are checked before events",
       [](Fixture& f) {
         // "x" is unknown to both items, so the message tells which was reached first: 关系起点不存在
         // comes from the relation, 事件实体不存在 would come from the event.
         f.proposal.relations_to_create = {link("x", "router", "USES", "Backup 用 NAS")};
         f.proposal.events_to_create = {event("x", "RENEWAL", "", "unknown", "", "续费 Backup")};
       },
       "关系起点不存在"},
      {"a new entity's ref resolves",
       [](Fixture& f) {
         // The same "b" is refused as an unknown owner above, where no creation defines it.
         // Creations are therefore in place before relations and events are resolved.
         f.proposal.entities_to_create = {backup()};
         f.proposal.relations_to_create = {link("b", "nas", "USES", "Backup 用 NAS")};
         f.proposal.events_to_create = {event("b", "RENEWAL", "2027-05", "month", "MANUAL", "续费 Backup")};
       },
       ""},
      {"a deleted entity no longer resolves",
       [](Fixture& f) {
         f.snapshot.captures[0].raw_text = "删除路由器，NAS 用路由器";
         f.proposal.entities_to_delete = {removal("router", kVersion, "删除路由器")};
         // The deletion has already taken effect when this link is resolved. The link is not
         // quietly dropped: the whole proposal is refused.
         f.proposal.relations_to_create = {link("nas", "router", "USES", "NAS 用路由器")};
       },
       "关系终点不存在"},
  };
  test_support::run_change_cases(
      cases, [] { return Fixture{}; }, answer);
}

TEST_F(ApplyProposal, BuildsRecordsWithOneApplicationTime) {
  Fixture f;
  capture::ProposedEntity b = backup();
  // The outer blanks must be gone from the stored name, which is expected to be "Backup".
  b.name = "  Backup  ";
  b.notes = "每周";
  // One attribute for each value type: boolean, number, money and json. The 20 texts are the
  // longest list accepted.
  b.attributes = json::Object::from_members({{"active", json::Value(true)},
                                             {"cores", json::Value(8)},
                                             {"price", json_of(R"({"amount":"12.5","asset":"CNY"})")},
                                             {"tags", json::Value(json::Array(20, json::Value("t")))}});
  f.proposal.entities_to_create = {b};
  f.proposal.entities_to_update = {nas_update()};
  f.proposal.relations_to_create = {link("b", "nas", "USES", "Backup 用 NAS")};
  // Two events of one owner, one with a date and one with precision "unknown", to show how the
  // missing date changes the stored status.
  f.proposal.events_to_create = {event("b", "RENEWAL", "2027-05-01", "day", "MANUAL", "续费 Backup"),
                                 event("b", "REVIEW", "", "unknown", "REVIEW", "续费 Backup")};
  Result<AppliedProposal> r = apply_proposal(f.snapshot, capture_of(f.snapshot), f.proposal);
  ASSERT_TRUE(r.ok()) << r.error();
  const Snapshot& s = r->snapshot;

  // New entities are appended, so the created one is last, while the updated NAS keeps its place
  // at the front.
  const domain::Entity& created = s.entities.back();
  EXPECT_EQ(created.name, "Backup");
  EXPECT_EQ(created.template_id, "server");
  EXPECT_EQ(created.category, "Server");
  EXPECT_EQ(created.privacy, "PRIVATE");
  EXPECT_TRUE(created.tags.empty());
  std::vector<std::pair<std::string, std::string>> kinds;
  for (const domain::Field& field : created.fields) {
    kinds.emplace_back(field.key, field.value_type);
    EXPECT_EQ(field.entity_id, created.id);
    EXPECT_EQ(field.privacy, "PRIVATE");
    EXPECT_TRUE(field.searchable);
  }
  // The notes text has become a field of its own and stands in key order among the attributes,
  // between cores and price.
  EXPECT_EQ(
      kinds,
      (std::vector<std::pair<std::string, std::string>>{
          {"active", "boolean"}, {"cores", "number"}, {"notes", "text"}, {"price", "money"}, {"tags", "json"}}));

  const domain::Relation& relation = s.relations.back();
  EXPECT_EQ(relation.source_id, created.id);
  EXPECT_EQ(relation.target_id, "nas");
  // The note is present but empty, not absent; comparing with an optional tells the two apart.
  EXPECT_EQ(relation.note, std::optional<std::string>(""));
  // Events are appended in the order proposed, so the dated one is second from the end and the
  // undated one last.
  const domain::Event& dated = s.events[s.events.size() - 2];
  EXPECT_EQ(dated.due_at, "2027-05-01");
  EXPECT_EQ(dated.due_precision, "day");
  EXPECT_EQ(dated.status, "UPCOMING");
  EXPECT_EQ(dated.policy, "MANUAL");
  const domain::Event& undated = s.events.back();
  // "unknown" is not stored as a precision: both date fields stay empty and the status is UNKNOWN
  // instead of UPCOMING.
  EXPECT_EQ(undated.due_at, std::nullopt);
  EXPECT_EQ(undated.due_precision, std::nullopt);
  EXPECT_EQ(undated.status, "UNKNOWN");
  EXPECT_EQ(undated.policy, "REVIEW");

  // The clock moves at every reading: equal stamps come from one reading.
  const domain::Entity& updated = s.entities.front();
  EXPECT_EQ(created.created_at, created.updated_at);
  EXPECT_EQ(updated.updated_at, created.created_at);
  EXPECT_EQ(relation.created_at, created.created_at);
  // An update moves updated_at only; the stored creation time stays.
  EXPECT_EQ(updated.created_at, kVersion);

  // The new id is not known in advance, so its place relative to "nas" has to be found by sorting.
  // Both entities are touched more than once here, yet each is listed once.
  std::vector<std::string> expected_ids = {created.id, "nas"};
  std::sort(expected_ids.begin(), expected_ids.end());
  EXPECT_EQ(r->entity_ids, expected_ids);
}

TEST_F(ApplyProposal, ExistingRecordsAreNotRepeatedButTheirEndsAreTouched) {
  Fixture f;
  f.snapshot.captures[0].raw_text = "NAS 经路由器联网，续费 NAS，提醒路由器";
  // The vault already holds this link. It is accepted and not added again, but both ends still
  // count as touched.
  f.proposal.relations_to_create = {link("nas", "router", "CONNECTED_VIA", "NAS 经路由器联网")};
  f.proposal.events_to_create = {
      event("nas", "RENEWAL", "2027-01-01", "day", "AUTO_RENEW", "续费 NAS"),  // stored with this policy
      event("router", "REMINDER", "", "unknown", "MANUAL", "提醒路由器"),      // stored without a policy
  };
  Result<AppliedProposal> r = apply_proposal(f.snapshot, capture_of(f.snapshot), f.proposal);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->snapshot.relations, f.snapshot.relations);
  // The vault starts with two events. The NAS renewal equals a stored one, policy included, and
  // adds nothing; the router reminder differs from its stored one by the policy and is added.
  ASSERT_EQ(r->snapshot.events.size(), 3u);
  EXPECT_EQ(r->snapshot.events.back().entity_id, "router");
  EXPECT_EQ(r->entity_ids, (std::vector<std::string>{"nas", "router"}));

  // Another policy is another event; two equal proposed events make one.
  f.proposal.relations_to_create.clear();
  // The first result was a separate snapshot, so f.snapshot still holds two events. The policy
  // MANUAL differs from the stored AUTO_RENEW, and the two equal proposals add one event, giving
  // three.
  f.proposal.events_to_create = {event("nas", "RENEWAL", "2027-01-01", "day", "MANUAL", "续费 NAS"),
                                 event("nas", "RENEWAL", "2027-01-01", "day", "MANUAL", "续费 NAS")};
  r = apply_proposal(f.snapshot, capture_of(f.snapshot), f.proposal);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->snapshot.events.size(), 3u);
  EXPECT_EQ(r->entity_ids, (std::vector<std::string>{"nas"}));
}

TEST_F(ApplyProposal, OnlyUncertaintyAnswersTheVaultUnchanged) {
  Fixture f;
  f.proposal.uncertainty = {"哪个 NAS？"};
  Result<AppliedProposal> r = apply_proposal(f.snapshot, capture_of(f.snapshot), f.proposal);
  ASSERT_TRUE(r.ok()) << r.error();
  // Whole snapshots are compared, so not even an update time may have changed.
  EXPECT_EQ(r->snapshot, f.snapshot);
  EXPECT_TRUE(r->entity_ids.empty());
}

TEST_F(ApplyProposal, RefOfASecretOrDeletedIdNamesTheNewEntity) {
  Fixture f;
  f.snapshot.captures[0].raw_text = "删除路由器，新建 Backup 服务器，Backup 用 NAS";
  f.proposal.entities_to_delete = {removal("router", kVersion, "删除路由器")};
  // The two creations share one piece of evidence, which is allowed: the phrase only has to occur
  // in the text.
  f.proposal.entities_to_create = {backup(), creation("hidden", "Mirror", "Server", "新建 Backup 服务器")};
  // "router" is still a stored id when the proposal arrives. It may serve as a ref only because
  // the same proposal deletes that entity.
  f.proposal.entities_to_create[0].ref = "router";
  f.proposal.relations_to_create = {link("router", "nas", "USES", "Backup 用 NAS"),
                                    link("hidden", "nas", "USES", "Backup 用 NAS")};
  Result<AppliedProposal> r = apply_proposal(f.snapshot, capture_of(f.snapshot), f.proposal);
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& relations = r->snapshot.relations;
  ASSERT_EQ(relations.size(), 2u);  // the stored one went with the router
  const size_t n = r->snapshot.entities.size();
  // Created entities are appended in proposal order: Backup, with ref "router", is second from the
  // end and Mirror, with ref "hidden", is last. The links must point to their new ids.
  EXPECT_EQ(relations[0].source_id, r->snapshot.entities[n - 2].id);
  EXPECT_EQ(relations[1].source_id, r->snapshot.entities[n - 1].id);
  EXPECT_NE(relations[1].source_id, "hidden");
  // The router is touched as deleted, and its relation's far end too.
  EXPECT_TRUE(std::binary_search(r->entity_ids.begin(), r->entity_ids.end(), std::string("router")));
  // binary_search needs a sorted range, so these checks also rely on entity_ids being returned in
  // order.
  EXPECT_TRUE(std::binary_search(r->entity_ids.begin(), r->entity_ids.end(), std::string("nas")));
}

TEST_F(ApplyProposal, NotesJoinTheStoredNotes) {
  struct Case {
    const char* what;
    // Without a value the entity has no notes field at all, which is a different case from a field
    // holding an empty text.
    std::optional<std::string> stored;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"already held", "xx abc yy", "xx abc yy"},
      {"joined on a new line", "xx", "xx\nabc"},
      {"an empty stored text", "", "abc"},
      {"no notes field", std::nullopt, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    // This relies on the base vault's order: the NAS is the first entity and notes is its first
    // field.
    domain::Entity& nas = f.snapshot.entities[0];
    if (c.stored) {
      nas.fields[0].value = json::Value(*c.stored);
    } else {
      nas.fields.erase(nas.fields.begin());
    }
    f.proposal.entities_to_update = {nas_update()};
    f.proposal.entities_to_update[0].notes = "abc";
    Result<AppliedProposal> r = apply_proposal(f.snapshot, capture_of(f.snapshot), f.proposal);
    ASSERT_TRUE(r.ok()) << r.error();
    const auto& fields = r->snapshot.entities[0].fields;
    auto notes = std::find_if(fields.begin(), fields.end(), [](const domain::Field& x) { return x.key == "notes"; });
    ASSERT_NE(notes, fields.end());
    // "abc" is added on a new line unless the stored text already contains it: "xx" becomes
    // "xx\nabc", "xx abc yy" stays as it is, and an empty text gets no leading line break.
    EXPECT_EQ(notes->value, json::Value(c.expected));
    EXPECT_EQ(notes->value_type, "text");
  }
}

TEST_F(ApplyProposal, AttributeRemovalsNeedAClauseNamingTheEntity) {
  struct Case {
    const char* what;
    std::string raw;
    std::vector<std::string> keys;
    std::string notes;
    std::string expected;
  };
  // The removal must be asked for in a clause that names the entity. In "删除路由器的备注，NAS 很好" the NAS
  // stands only in the other clause, so the target is unclear; the negated 别清空 does not count as a
  // request.
  const std::vector<Case> cases = {
      {"removed", "删除 NAS 的备注", {"notes"}, "", ""},
      {"notes given at once", "删除 NAS 的备注", {"notes"}, "new", "待删除属性重复、不可访问或与修改冲突"},
      {"a key twice", "删除 NAS 的备注", {"notes", "notes"}, "", "待删除属性重复、不可访问或与修改冲突"},
      {"no such key", "删除 NAS 的备注", {"owner"}, "", "待删除属性不存在"},
      {"another entity named", "删除路由器的备注，NAS 很好", {"notes"}, "", "待删除属性的对象不明确，请补充名称"},
      {"a negated clearing asks nothing", "别清空 NAS 的备注", {"notes"}, "", "只有明确提出的已有属性才能删除"},
      {"clearing asks", "清空 NAS 的备注", {"notes"}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.snapshot.captures[0].raw_text = c.raw;
    // The evidence "NAS" occurs in all the texts above, so it never decides a case; only the
    // wording of the removal does.
    f.proposal.entities_to_update = {update("nas", kNasVersion, "NAS", "Server", "NAS")};
    f.proposal.entities_to_update[0].attributes_to_remove = c.keys;
    f.proposal.entities_to_update[0].notes = c.notes;
    Result<AppliedProposal> r = apply_proposal(f.snapshot, capture_of(f.snapshot), f.proposal);
    EXPECT_EQ(r.ok() ? std::string() : r.error(), c.expected);
    if (r.ok()) {
      const auto& fields = r->snapshot.entities[0].fields;
      // The NAS starts with the fields notes and ip, so a granted removal leaves ip alone. The
      // size is asserted first because the next line indexes the list.
      ASSERT_EQ(fields.size(), 1u);
      EXPECT_EQ(fields[0].key, "ip");
    }
  }
}

}  // namespace
}  // namespace tarnu::vault::testing
