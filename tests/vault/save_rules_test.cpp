// The rules of a save between the stored vault and the one replacing it:
// the stored cloud session wins, the ledger history is kept, stored opaque
// records survive, the revision must match and rise by one, and entities
// that stored relations touch go only with consent.
#include "vault/save_rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "ledger/validation_fixture.hpp"

namespace tarnu::vault {
namespace {

// Expected outcome of a save that goes through. The loop below puts it in place of an error, so
// one comparison covers both outcomes.
const std::string kOk;
// In English: the data was updated in the plugin or elsewhere, refresh and retry. Refusals are
// told apart by their full text, so a reworded message must be changed here too.
const std::string kStale = "数据已在插件或其他入口更新；请刷新后重试";
// In English: the entity still has relations; deleting it needs explicit consent to undo them.
const std::string kConsent = "实体仍有关系；需要明确确认解除关系后删除";
// In English: booked entries cannot be changed or deleted; reverse them instead.
const std::string kBooked = "流水不可修改或删除，请冲正";

json::Value json_of(std::string_view text) { return ledger::testing::json_of(text); }

domain::Entity entity(std::string id) {
  domain::Entity e;
  e.id = std::move(id);
  // Built from e.id because id has already been moved from.
  e.name = "Entity " + e.id;
  return e;
}

domain::Relation relation(std::string id, std::string source, std::string target) {
  domain::Relation r;
  r.id = std::move(id);
  r.source_id = std::move(source);
  r.target_id = std::move(target);
  return r;
}

// Stored: A -> B and a lone C, one lunch booked, one opaque record, a
// cloud session, revision 7.
Snapshot stored_vault() {
  // Each call builds a fresh, equal vault, so a test can pass one as stored and alter another as
  // next; the two then differ in just that change.
  Snapshot s;
  s.revision = 7;
  s.entities = {entity("A"), entity("B"), entity("C")};
  s.relations = {relation("r1", "A", "B")};
  // The two legs cancel out: -12.50 + 12.50 = 0.
  s.transactions = {ledger::testing::make_transaction(
      "lunch", "SPEND", "2026-12-01",
      {ledger::testing::make_leg("cash", "-12.50", "CNY"), ledger::testing::make_leg("food", "12.50", "CNY")})};
  s.opaque_records = {json_of(R"({"kind":"Future","data":{"id":1,"v":"old"}})")};
  s.cloud_session = domain::CloudSession{"stored-token-0123456789", "me@example.com", 99};
  return s;
}

struct Case {
  const char* name;
  // Edits the incoming snapshot and the list of entity ids whose relations may be undone.
  std::function<void(Snapshot&, std::vector<std::string>&)> change;
  std::string expected;
};

TEST(PrepareSave, RefusalsInTheirOrder) {
  using Unlink = std::vector<std::string>;
  // r1 links A and B, so dropping either end needs consent, while C is free. The stored relations
  // count, not the incoming ones: clearing them along with A does not lift the rule. Consent must
  // name the deleted entity itself, so B does not cover A. The rows that break two rules at once
  // fix which refusal is given.
  const std::vector<Case> cases = {
      {"unchanged", [](Snapshot&, Unlink&) {}, kOk},
      {"a lower revision", [](Snapshot& s, Unlink&) { s.revision = 6; }, kStale},
      {"a higher revision", [](Snapshot& s, Unlink&) { s.revision = 8; }, kStale},
      {"A dropped without consent", [](Snapshot& s, Unlink&) { s.entities.erase(s.entities.begin()); }, kConsent},
      {"A dropped with its relation, without consent",
       [](Snapshot& s, Unlink&) {
         s.entities.erase(s.entities.begin());
         s.relations.clear();
       },
       kConsent},
      {"A dropped with consent for B only",
       [](Snapshot& s, Unlink& u) {
         s.entities.erase(s.entities.begin());
         u = {"B"};
       },
       kConsent},
      {"A dropped with consent",
       [](Snapshot& s, Unlink& u) {
         s.entities.erase(s.entities.begin());
         u = {"A"};
       },
       kOk},
      {"the target B dropped without consent",
       [](Snapshot& s, Unlink&) { s.entities.erase(s.entities.begin() + 1); }, kConsent},
      {"C, which no relation touches, dropped", [](Snapshot& s, Unlink&) { s.entities.pop_back(); }, kOk},
      {"consent naming nothing deleted is ignored", [](Snapshot&, Unlink& u) { u = {"nobody"}; }, kOk},
      {"a booked transaction edited", [](Snapshot& s, Unlink&) { s.transactions[0].note = "x"; }, kBooked},
      // The history guard answers before the revision test, and the
      // revision test before the consent rule.
      {"edited transaction and stale revision",
       [](Snapshot& s, Unlink&) {
         s.transactions[0].note = "x";
         s.revision = 1;
       },
       kBooked},
      {"stale revision and a dropped entity",
       [](Snapshot& s, Unlink&) {
         s.revision = 1;
         s.entities.erase(s.entities.begin());
       },
       kStale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Snapshot next = stored_vault();
    std::vector<std::string> unlink;
    c.change(next, unlink);
    Result<Snapshot> saved = prepare_save(stored_vault(), std::move(next), unlink);
    // error() is read only after a refused save.
    EXPECT_EQ(saved.ok() ? kOk : saved.error(), c.expected);
    if (saved.ok()) {
      // Stored and incoming both hold 7, and the saved vault gets 7 + 1 = 8.
      EXPECT_EQ(saved->revision, 8u);
    }
  }
}

TEST(PrepareSave, NoDeletionNeedsConsentWhenNothingIsRelated) {
  Snapshot stored = stored_vault();
  stored.relations.clear();
  Snapshot next = stored;
  // All three entities go with an empty consent list, which is enough once no stored relation
  // touches them.
  next.entities.clear();
  EXPECT_TRUE(prepare_save(stored, std::move(next), {}).ok());
}

TEST(PrepareSave, TheStoredCloudSessionReplacesTheCallers) {
  Snapshot next = stored_vault();
  // Differs from the stored session in every value given, so a partial merge of the two would
  // show.
  next.cloud_session = domain::CloudSession{"caller-token-0123456789", "x@example.com", 5};
  Result<Snapshot> saved = prepare_save(stored_vault(), std::move(next), {});
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->cloud_session, stored_vault().cloud_session);

  Snapshot without = stored_vault();
  // The absence of a stored session wins as well: the caller cannot bring one in. next was moved
  // from above, so it is filled anew before its reuse.
  without.cloud_session.reset();
  next = stored_vault();
  saved = prepare_save(without, std::move(next), {});
  ASSERT_TRUE(saved.ok());
  EXPECT_FALSE(saved->cloud_session.has_value());
}

TEST(PrepareSave, StoredOpaqueRecordsAreNeverLost) {
  const std::string stored_record = R"({"kind":"Future","data":{"id":1,"v":"old"}})";
  struct OpaqueCase {
    const char* name;
    std::vector<std::string> sent;
    std::vector<std::string> saved;
  };
  // A sent record takes the stored one's place only when kind and id are both equal; otherwise the
  // stored one is appended after those sent. Ids 1 and 1.0 count as different, so both records
  // stay.
  const std::vector<OpaqueCase> cases = {
      {"left out: back at the end", {}, {stored_record}},
      {"replaced under the same kind and id",
       {R"({"kind":"Future","data":{"id":1,"v":"new"}})"},
       {R"({"kind":"Future","data":{"id":1,"v":"new"}})"}},
      {"an id 1.0 is another record than 1",
       {R"({"kind":"Future","data":{"id":1.0}})"},
       {R"({"kind":"Future","data":{"id":1.0}})", stored_record}},
      {"another kind with the same id",
       {R"({"kind":"Past","data":{"id":1}})"},
       {R"({"kind":"Past","data":{"id":1}})", stored_record}},
      {"one added beside it",
       {stored_record, R"({"kind":"Future","data":{"id":2}})"},
       {stored_record, R"({"kind":"Future","data":{"id":2}})"}},
  };
  for (const OpaqueCase& c : cases) {
    SCOPED_TRACE(c.name);
    Snapshot next = stored_vault();
    // stored_vault already contains the record, so without this every case would send it.
    next.opaque_records.clear();
    for (const std::string& text : c.sent) next.opaque_records.push_back(json_of(text));
    Result<Snapshot> saved = prepare_save(stored_vault(), std::move(next), {});
    ASSERT_TRUE(saved.ok());
    std::vector<json::Value> expected;
    for (const std::string& text : c.saved) expected.push_back(json_of(text));
    // Compares order too: a record that is put back must come last.
    EXPECT_EQ(saved->opaque_records, expected);
  }
}

TEST(SameOpaqueRecord, KindAndDataIdWithMissingMembersAsNull) {
  struct SameCase {
    const char* a;
    const char* b;
    bool same;
  };
  // Members other than kind and the id inside data are ignored, so v 1 against v 2 is still the
  // same record. An array and a string match because both their kind and id read as null. Kind is
  // compared case-sensitively.
  const std::vector<SameCase> cases = {
      {R"({"kind":"K","data":{"id":"x","v":1}})", R"({"kind":"K","data":{"id":"x","v":2}})", true},
      {R"({"kind":"K","data":{"id":1}})", R"({"kind":"K","data":{"id":1.0}})", false},
      {R"({"kind":"K","data":{}})", R"({"kind":"K"})", true},  // no id on either side: null = null
      {R"({"kind":"K","data":{"id":null}})", R"({"kind":"K"})", true},
      {R"({"data":{"id":1}})", R"({"kind":null,"data":{"id":1}})", true},
      {R"([1,2])", R"("text")", true},  // neither is an object
      {R"({"kind":"K","data":{"id":1}})", R"({"kind":"k","data":{"id":1}})", false},
  };
  for (const SameCase& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " ~ " + c.b);
    EXPECT_EQ(same_opaque_record(json_of(c.a), json_of(c.b)), c.same);
  }
}

}  // namespace
}  // namespace tarnu::vault
