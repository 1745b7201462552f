// The redacted export: what it leaves out (the ledger, captures, settings,
// SECRET records and fields, sensitive and money fields, sources of truth,
// notes), what masking hides (names, tags and values of what is not PUBLIC,
// every event), and the fresh ids with the links between records kept.
#include "vault/redacted_export.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ai/ai_config.hpp"
#include "json/record.hpp"
#include "vault/validation.hpp"
#include "vault_fixture.hpp"

namespace tarnu::vault {
namespace {

using namespace test_vault;
using domain::Entity;
using domain::Field;

// An object rather than a scalar, for the meta field: an unmasked copy writes it as {"a":1}, a
// masked one as null, so a blank of the wrong kind would show.
json::Value json_of_object() { return ledger::testing::json_of(R"({"a":1})"); }

// pub (PUBLIC), priv (PRIVATE), sec (SECRET), priv2 (PRIVATE), in that
// order; links priv -> sec, pub -> priv2 (SECRET), priv -> priv2 and
// pub -> priv (with a note); an event on sec and one on priv.
Snapshot graph() {
  // Entities, relations and events are replaced below, while accounts and captures are appended to
  // what small_vault holds. The tests address records by index and compare whole text, so adding
  // or reordering one here changes their expected values.
  Snapshot s = small_vault();
  s.revision = 12;
  Entity pub = make_entity("pub", "Public Site", "Service", "PUBLIC");
  pub.tags = {"web"};
  // Each field is PUBLIC, so privacy cannot be why one is dropped: Price and Monthly_Cost go by
  // key, plan by its money type. price_note stays because only a whole key counts.
  pub.fields = {make_field("pub", "site", "text", json::Value("example.org"), "PUBLIC"),
                make_field("pub", "Price", "text", json::Value("9"), "PUBLIC"),
                make_field("pub", "plan", "money", json::Value("9"), "PUBLIC"),
                make_field("pub", "Monthly_Cost", "text", json::Value("9"), "PUBLIC"),
                make_field("pub", "price_note", "text", json::Value("kept"), "PUBLIC")};
  // Set on site, which stays in the copy; on a dropped field the clearing would go unseen.
  pub.fields[0].source_of_truth = domain::SourceOfTruth{"vaultwarden", "bw", "item-1"};
  Entity priv = make_entity("priv", "My Box", "Server");
  priv.tags = {"home"};
  // The value types call for different blanks under masking: 0, false, null, and an empty string
  // for date and url. region is PUBLIC inside a PRIVATE entity, which shows that a value is masked
  // by its field's privacy, not its owner's. pin hint is SECRET and goes in both modes.
  priv.fields = {make_field("priv", "cores", "number", json::Value(uint64_t{8})),
                 make_field("priv", "backup", "boolean", json::Value(true)),
                 make_field("priv", "meta", "json", json_of_object()),
                 make_field("priv", "since", "date", json::Value("2026-01-01")),
                 make_field("priv", "panel", "url", json::Value("https://panel.example.org")),
                 make_field("priv", "region", "text", json::Value("eu"), "PUBLIC"),
                 make_field("priv", "pin hint", "text", json::Value("x"), "SECRET")};
  Entity sec = make_entity("sec", "Hidden", "Service", "SECRET");
  Entity priv2 = make_entity("priv2", "Other", "Service");
  priv2.tags = {"x"};
  s.entities = {pub, priv, sec, priv2};
  // Each relation that goes has one reason only: l-1 is not SECRET itself but ends at sec, while
  // l-2 is SECRET between two entities that stay. l-3 and l-4 survive, in this order.
  s.relations = {make_relation("l-1", "priv", "USES", "sec"), make_relation("l-2", "pub", "USES", "priv2", "SECRET"),
                 make_relation("l-3", "priv", "DEPENDS_ON", "priv2"), make_relation("l-4", "pub", "USES", "priv")};
  // Index 3 is l-4, which survives, so the test can see its note cleared.
  s.relations[3].note = "why";
  // e-1 falls with its SECRET entity. e-2 is dropped only by masking, so it tells the two modes
  // apart.
  s.events = {make_event("e-1", "sec"), make_event("e-2", "priv")};
  s.ledger_accounts.push_back(ledger::testing::make_account("bank", "ASSET", "CNY"));
  s.finance_records = {ledger::testing::json_of(R"({"id":"f-1","type":"rate"})")};
  s.opaque_records = {ledger::testing::json_of(R"({"kind":"Widget","data":{"id":"w"}})")};
  s.captures.push_back(capture::Capture{"cap-1", "raw", "text", "2026-01-31", "PENDING"});
  s.ai_config = ai::default_ai_config();
  s.cloud_session = domain::CloudSession{std::string(24, 't'), "me@example.com", 99};
  return s;
}

std::vector<std::string> field_keys(const Entity& e) {
  std::vector<std::string> keys;
  for (const Field& f : e.fields) keys.push_back(f.key);
  return keys;
}

// The reference points into s, so s must outlive it. The first match wins if two entities share a
// name.
const Entity& named(const Snapshot& s, std::string_view name) {
  for (const Entity& e : s.entities) {
    if (e.name == name) return e;
  }
  // ADD_FAILURE marks the test failed but lets it run on, so something must still be returned.
  // front() needs at least one entity, which the caller ensures by asserting the count first.
  ADD_FAILURE() << "no entity named " << name;
  return s.entities.front();
}

// The links by entity names, which stay while the ids change.
std::set<std::string> links_by_name(const Snapshot& s) {
  // Indexing this map with an unknown id yields an empty name, so a link to an entity outside the
  // copy loses one of its names and fails the comparison.
  std::map<std::string, std::string> name_of;
  for (const Entity& e : s.entities) name_of[e.id] = e.name;
  std::set<std::string> links;
  for (const domain::Relation& r : s.relations)
    links.insert(name_of[r.source_id] + " " + r.type + " " + name_of[r.target_id]);
  return links;
}

std::set<std::string> all_ids(const Snapshot& s) {
  // One set for all kinds of record: an id shared by, say, an entity and a field counts once and
  // makes the total fall short.
  std::set<std::string> ids;
  for (const Entity& e : s.entities) {
    ids.insert(e.id);
    for (const Field& f : e.fields) ids.insert(f.id);
  }
  for (const domain::Relation& r : s.relations) ids.insert(r.id);
  for (const domain::Event& ev : s.events) ids.insert(ev.id);
  return ids;
}

TEST(IsExportableField, SecretMoneyAndSensitiveKeys) {
  struct Case {
    const char* key;
    const char* value_type;
    const char* privacy;
    bool exportable;
  };
  // The two login rows differ only in privacy, and that alone decides. Keys match whatever their
  // ASCII case, so NOTE is held back, but a space, a missing underscore or a suffix makes another
  // key. The İ literal is split in two because a hex escape takes in every hex digit after it, and
  // C and E are hex digits.
  const std::vector<Case> cases = {
      {"login", "text", "PRIVATE", true},
      {"login", "text", "SECRET", false},
      {"plan", "money", "PUBLIC", false},
      {"Price", "text", "PUBLIC", false},
      {"NOTE", "text", "PUBLIC", false},
      {"Monthly_Cost", "text", "PUBLIC", false},
      {"AVOIDABLE_PROJECT", "text", "PUBLIC", false},
      {"description", "text", "PUBLIC", false},
      {"monthly cost", "text", "PUBLIC", true},  // exact match only: no other normalisation
      {"MonthlyCost", "text", "PUBLIC", true},
      {"price_note", "text", "PUBLIC", true},
      {" price", "text", "PUBLIC", true},
      {"PR\xC4\xB0"
       "CE",
       "text", "PUBLIC", true},           // İ lower-cases to i with a dot above, not i
      {"money", "text", "PUBLIC", true},  // the key is not the value type
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The value is the same in every row, even for money, so only key, type and privacy can make
    // the difference.
    Field f = make_field("e", c.key, c.value_type, json::Value("v"), c.privacy);
    EXPECT_EQ(is_exportable_field(f), c.exportable);
  }
}

TEST(KeepExportedRelation, SecretAndRemovedEnds) {
  // Stands for the entities left out of the copy. The id is tried as source and as target, since a
  // link with either end missing would dangle.
  platform::FlatIdSet removed;
  removed.insert("gone");
  EXPECT_TRUE(keep_exported_relation(removed, make_relation("r", "a", "USES", "b")));
  EXPECT_FALSE(keep_exported_relation(removed, make_relation("r", "a", "USES", "b", "SECRET")));
  EXPECT_FALSE(keep_exported_relation(removed, make_relation("r", "gone", "USES", "b")));
  EXPECT_FALSE(keep_exported_relation(removed, make_relation("r", "a", "USES", "gone")));
  // With nothing removed, SECRET alone drops the link: the two conditions work independently.
  EXPECT_FALSE(keep_exported_relation(platform::FlatIdSet{}, make_relation("r", "a", "USES", "b", "SECRET")));
}

TEST(RedactedExport, WithoutMaskingLeavesOutWhatMayNotLeave) {
  const Snapshot in = graph();
  const Snapshot out = build_redacted_export(in, false);
  // Stops with the validator's message if the copy is not a valid snapshot in itself, since the
  // checks below index into it.
  ASSERT_TRUE(validate_snapshot(out).ok()) << validate_snapshot(out).error();

  EXPECT_EQ(out.revision, 12u);
  EXPECT_TRUE(out.ledger_accounts.empty());
  EXPECT_TRUE(out.transactions.empty());
  EXPECT_TRUE(out.allocation_rules.empty());
  EXPECT_TRUE(out.finance_records.empty());
  EXPECT_TRUE(out.opaque_records.empty());
  EXPECT_TRUE(out.captures.empty());
  EXPECT_TRUE(out.proposals.empty());
  EXPECT_FALSE(out.ai_config.has_value());
  EXPECT_FALSE(out.cloud_session.has_value());

  ASSERT_EQ(out.entities.size(), 3u);  // the SECRET entity is gone
  const Entity& pub = named(out, "Public Site");
  // Three of the five fields are gone, and the two left keep their order.
  EXPECT_EQ(field_keys(pub), (std::vector<std::string>{"site", "price_note"}));
  EXPECT_FALSE(pub.fields[0].source_of_truth.has_value());
  const Entity& priv = named(out, "My Box");  // PRIVATE keeps name, tags and values unmasked
  EXPECT_EQ(priv.tags, std::vector<std::string>{"home"});
  // Six of seven: pin hint goes although its entity stays.
  EXPECT_EQ(field_keys(priv), (std::vector<std::string>{"cores", "backup", "meta", "since", "panel", "region"}));
  EXPECT_EQ(priv.fields[0].value, json::Value(uint64_t{8}));
  for (const Entity& e : out.entities) {
    // Entities get new ids, so each field must point at its owner's new one; a field that kept the
    // old id fails here.
    for (const Field& f : e.fields) EXPECT_EQ(f.entity_id, e.id);
  }

  // These are l-3 and l-4. Had l-2 slipped through, "Public Site USES Other" would appear as well.
  EXPECT_EQ(links_by_name(out), (std::set<std::string>{"My Box DEPENDS_ON Other", "Public Site USES My Box"}));
  for (const domain::Relation& r : out.relations) EXPECT_FALSE(r.note.has_value());
  ASSERT_EQ(out.events.size(), 1u);  // the SECRET entity's event is gone, the other stays
  EXPECT_EQ(out.events[0].entity_id, priv.id);
  EXPECT_FALSE(out.events[0].note.has_value());
  // This is e-2, at index 1 in the input and 0 here because e-1 before it was dropped.
  EXPECT_EQ(out.events[0].due_at, in.events[1].due_at);
  EXPECT_EQ(out.events[0].recurrence, in.events[1].recurrence);
}

TEST(RedactedExport, MaskingHidesWhatIsNotPublic) {
  const Snapshot out = build_redacted_export(graph(), true);
  ASSERT_TRUE(validate_snapshot(out).ok()) << validate_snapshot(out).error();
  ASSERT_EQ(out.entities.size(), 3u);
  // Positions count every remaining entity, masked or not.
  EXPECT_EQ(out.entities[0].name, "Public Site");
  EXPECT_EQ(out.entities[0].tags, std::vector<std::string>{"web"});
  // My Box is the second entity left, so it becomes Asset 2; Public Site uses up number 1 without
  // showing it. Other was fourth in the input, but the removed sec is not counted, so it becomes
  // Asset 3.
  EXPECT_EQ(out.entities[1].name, "Asset 2");
  EXPECT_TRUE(out.entities[1].tags.empty());
  EXPECT_EQ(out.entities[2].name, "Asset 3");
  EXPECT_TRUE(out.entities[2].tags.empty());

  std::vector<json::Value> values;
  for (const Field& f : out.entities[1].fields) values.push_back(f.value);
  // In field order, each blank keeps to its value type: cores goes from 8 to 0, backup from true
  // to false, meta to null, since and panel to an empty string. region keeps eu.
  EXPECT_EQ(values, (std::vector<json::Value>{json::Value(uint64_t{0}), json::Value(false), json::Value(),
                                              json::Value(""), json::Value(""), json::Value("eu")}));
  EXPECT_EQ(out.entities[0].fields[0].value, json::Value("example.org"));  // PUBLIC keeps its value

  // e-2 goes though its entity My Box stays: masking drops events whole rather than blanking them.
  EXPECT_TRUE(out.events.empty());
  EXPECT_EQ(links_by_name(out), (std::set<std::string>{"Asset 2 DEPENDS_ON Asset 3", "Public Site USES Asset 2"}));
}

// The copy as written, each fresh id shown as #1, #2, ... in the order it
// first appears: every record, field and link in its place, byte for byte.
std::string written_with_ids_numbered(const Snapshot& s) {
  std::string text;
  // text must not change after this, since the matches and the position at are iterators into it.
  json::write_record(text, s);
  // A version 4 UUID in lower-case hex: the third group starts with 4, the fourth with 8, 9, a or
  // b. An id of another form is not replaced and so fails the comparison. It is static so that the
  // regex is built only once.
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::map<std::string, size_t> number;
  std::string out;
  auto at = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), uuid), end; it != end; ++it) {
    out.append(at, (*it)[0].first);
    // try_emplace inserts only a new id and otherwise keeps the number already given. The size is
    // read before the insertion, so the first id gets 0 + 1 = 1. The third id written is the first
    // field's entityId, which shows as #1 again, its owner's number.
    const size_t n = number.try_emplace(it->str(), number.size() + 1).first->second;
    out += "#" + std::to_string(n);
    at = (*it)[0].second;
  }
  // The tail after the last id; with no match at all this copies the whole text.
  out.append(at, text.cend());
  return out;
}

TEST(RedactedExport, WritesTheSameCopyByteForByte) {
  struct Case {
    bool mask;
    const char* written;
  };
  // Adjacent raw strings join into one text, so where a literal breaks has no meaning, even inside
  // a timestamp. Both copies number alike up to #13, as masking removes no further entity, field
  // or link; #14 is the event, which only the unmasked copy has. The ledger, captures and settings
  // have no key at all, while events is still written as [] when masked.
  const Case cases[] = {
      {false, R"({"revision":12,"entities":[{"id":"#1","name":"Public Site","templateId":null,)"
              R"("category":"Service","status":"ACTIVE","privacy":"PUBLIC","tags":["web"],)"
              R"("fields":[{"id":"#2","entityId":"#1","key":"site","valueType":"text","value":"example.org",)"
              R"("privacy":"PUBLIC","searchable":true},{"id":"#3","entityId":"#1","key":"price_note",)"
              R"("valueType":"text","value":"kept","privacy":"PUBLIC","searchable":true}],)"
              R"("createdAt":"2026-01-01T00:00:00+00:00","updatedAt":"2026-01-01T00:00:00+00:00"},)"
              R"({"id":"#4","name":"My Box","templateId":null,"category":"Server","status":"ACTIVE",)"
              R"("privacy":"PRIVATE","tags":["home"],"fields":[{"id":"#5","entityId":"#4",)"
              R"("key":"cores","valueType":"number","value":8,"privacy":"PRIVATE","searchable":true},)"
              R"({"id":"#6","entityId":"#4","key":"backup","valueType":"boolean","value":true,)"
              R"("privacy":"PRIVATE","searchable":true},{"id":"#7","entityId":"#4","key":"meta",)"
              R"("valueType":"json","value":{"a":1},"privacy":"PRIVATE","searchable":true},)"
              R"({"id":"#8","entityId":"#4","key":"since","valueType":"date","value":"2026-01-01",)"
              R"("privacy":"PRIVATE","searchable":true},{"id":"#9","entityId":"#4","key":"panel",)"
              R"("valueType":"url","value":"https://panel.example.org","privacy":"PRIVATE",)"
              R"("searchable":true},{"id":"#10","entityId":"#4","key":"region","valueType":"text",)"
              R"("value":"eu","privacy":"PUBLIC","searchable":true}],"createdAt":"2026-01-01T00:00:00+00:00",)"
              R"("updatedAt":"2026-01-01T00:00:00+00:00"},{"id":"#11","name":"Other","templateId":null,)"
              R"("category":"Service","status":"ACTIVE","privacy":"PRIVATE","tags":["x"],)"
              R"("fields":[],"createdAt":"2026-01-01T00:00:00+00:00","updatedAt":"2026-01-01T00:00:00+00:00"}],)"
              R"("relations":[{"id":"#12","sourceId":"#4","type":"DEPENDS_ON","targetId":"#11",)"
              R"("note":null,"privacy":"PRIVATE","createdAt":"2026-01-31T08:05:09+00:00"},)"
              R"({"id":"#13","sourceId":"#1","type":"USES","targetId":"#4","note":null,)"
              R"("privacy":"PRIVATE","createdAt":"2026-01-31T08:05:09+00:00"}],"events":[{"id":"#14",)"
              R"("entityId":"#4","type":"RENEWAL","dueAt":"2027-08-01","recurrence":"yearly",)"
              R"("policy":null,"status":"UPCOMING","note":null}]})"},
      {true,
       R"({"revision":12,"entities":[{"id":"#1","name":"Public Site","templateId":null,)"
       R"("category":"Service","status":"ACTIVE","privacy":"PUBLIC","tags":["web"],)"
       R"("fields":[{"id":"#2","entityId":"#1","key":"site","valueType":"text","value":"example.org",)"
       R"("privacy":"PUBLIC","searchable":true},{"id":"#3","entityId":"#1","key":"price_note",)"
       R"("valueType":"text","value":"kept","privacy":"PUBLIC","searchable":true}],)"
       R"("createdAt":"2026-01-01T00:00:00+00:00","updatedAt":"2026-01-01T00:00:00+00:00"},)"
       R"({"id":"#4","name":"Asset 2","templateId":null,"category":"Server","status":"ACTIVE",)"
       R"("privacy":"PRIVATE","tags":[],"fields":[{"id":"#5","entityId":"#4","key":"cores",)"
       R"("valueType":"number","value":0,"privacy":"PRIVATE","searchable":true},)"
       R"({"id":"#6","entityId":"#4","key":"backup","valueType":"boolean","value":false,)"
       R"("privacy":"PRIVATE","searchable":true},{"id":"#7","entityId":"#4","key":"meta",)"
       R"("valueType":"json","value":null,"privacy":"PRIVATE","searchable":true},)"
       R"({"id":"#8","entityId":"#4","key":"since","valueType":"date","value":"",)"
       R"("privacy":"PRIVATE","searchable":true},{"id":"#9","entityId":"#4","key":"panel",)"
       R"("valueType":"url","value":"","privacy":"PRIVATE","searchable":true},{"id":"#10",)"
       R"("entityId":"#4","key":"region","valueType":"text","value":"eu","privacy":"PUBLIC",)"
       R"("searchable":true}],"createdAt":"2026-01-01T00:00:00+00:00","updatedAt":"2026-01-01T00:00:00+00:00"})"
       R"(,{"id":"#11","name":"Asset 3","templateId":null,"category":"Service","status":"ACTIVE",)"
       R"("privacy":"PRIVATE","tags":[],"fields":[],"createdAt":"2026-01-01T00:00:00+00:00",)"
       R"("updatedAt":"2026-01-01T00:00:00+00:00"}],"relations":[{"id":"#12","sourceId":"#4",)"
       R"("type":"DEPENDS_ON","targetId":"#11","note":null,"privacy":"PRIVATE","createdAt":"2026-01-31T08:05:0)"
       R"(9+00:00"},{"id":"#13","sourceId":"#1","type":"USES","targetId":"#4","note":null,)"
       R"("privacy":"PRIVATE","createdAt":"2026-01-31T08:05:09+00:00"}],"events":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask ? "masked" : "unmasked");
    // Fresh ids differ from one export to the next, so the text can be compared only once they are
    // numbered.
    EXPECT_EQ(written_with_ids_numbered(build_redacted_export(graph(), c.mask)), c.written);
  }
}

TEST(RedactedExport, EveryIdIsFreshEachTime) {
  const Snapshot in = graph();
  const Snapshot first = build_redacted_export(in, false);
  // Made from the same input as the first, so an id computed from the record itself would come out
  // equal and be caught below.
  const Snapshot second = build_redacted_export(in, false);
  const std::set<std::string> old_ids = all_ids(in), a = all_ids(first), b = all_ids(second);
  // Three entities, eight fields, two relations, one event, each its own id.
  EXPECT_EQ(a.size(), 14u);
  // 36 is 32 hex digits and four hyphens. Each id must be new against the input and against the
  // other copy, so records of two exports cannot be paired by id.
  for (const std::string& id : a) {
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(old_ids.count(id), 0u) << id;
    EXPECT_EQ(b.count(id), 0u) << id;
  }
  EXPECT_EQ(links_by_name(first), links_by_name(second));
}

}  // namespace
}  // namespace tarnu::vault
