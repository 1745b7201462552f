// The three-way merge: the decision table, labels, number kinds and member
// order, the union of transactions and opaque records with the fold and
// the validation after it, the normalised snapshot sync compares, and the
// comparison by records that decides a run's local write.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "sync/sync_merge.hpp"
#include "sync/sync_run.hpp"
#include "sync/sync_snapshot.hpp"
#include "vault/vault_fixture.hpp"

namespace tarnu::sync {
namespace {

using namespace vault::test_vault;
using vault::Snapshot;

// Leaving the strategy empty merges like "local" in the table below. The conflicts are listed
// whichever of the three is used, so a filled list does not mean that the choice is still open.
const std::optional<std::string> kNoStrategy;
const std::optional<std::string> kTakeLocal = "local";
const std::optional<std::string> kTakeRemote = "remote";

// Takes the parsed value without testing for an error first, so it is only for literals known to
// be well formed. The malformed records in these tests are valid JSON with the wrong shape.
json::Value value_of(std::string_view text) { return json::Reader(text).read_value().value(); }

// The type is fixed, so two entities made here under one id differ by their name alone, and a
// merge that sees a change can only have seen the name.
domain::Entity named(std::string id, std::string name) {
  return make_entity(std::move(id), std::move(name), "Service");
}

Snapshot with_entities(std::vector<domain::Entity> entities) {
  Snapshot s;
  s.entities = std::move(entities);
  return s;
}

// Keeps the list's order, so comparing against its result checks the order of the merged entities
// as well as their ids and names.
std::vector<std::string> entity_names(const Snapshot& s) {
  std::vector<std::string> out;
  for (const domain::Entity& e : s.entities) out.push_back(e.id + "=" + e.name);
  return out;
}

// Each row: base, local and remote holding entity "a" under a name or not
// at all (""), and what each strategy makes of it.
struct TableRow {
  const char* what;
  const char* base;
  const char* local;
  const char* remote;
  // Holds for all three strategies: settling a conflict does not remove it from the list.
  bool conflict;
  // Also the expected name when no strategy is given.
  const char* with_local;  // the merged name, "" for no record
  const char* with_remote;
};

TEST(SyncMerge, ThreeWayTable) {
  // If one side still equals the base, the other side's version is taken, a deletion included. If
  // both sides are equal, that version is taken. Otherwise there is a conflict. For example x, L
  // and "" differ from one another, so the row is a conflict: "local" keeps L, while "remote"
  // applies the deletion and leaves no record.
  const TableRow rows[] = {
      {"absent everywhere after a base", "x", "", "", false, "", ""},
      {"added here", "", "L", "", false, "L", "L"},
      {"added there", "", "", "R", false, "R", "R"},
      {"added alike on both", "", "same", "same", false, "same", "same"},
      {"added differently on both", "", "L", "R", true, "L", "R"},
      {"unchanged", "x", "x", "x", false, "x", "x"},
      {"changed alike on both", "x", "y", "y", false, "y", "y"},
      {"changed there", "x", "x", "R", false, "R", "R"},
      {"changed here", "x", "L", "x", false, "L", "L"},
      {"changed differently on both", "x", "L", "R", true, "L", "R"},
      {"deleted there", "x", "x", "", false, "", ""},
      {"changed here, deleted there", "x", "L", "", true, "L", ""},
      {"deleted here", "x", "", "x", false, "", ""},
      {"deleted here, changed there", "x", "", "R", true, "", "R"},
  };
  // An empty name becomes a snapshot with no entity at all, not an entity with an empty name. This
  // is how a row expresses "never there" or "deleted".
  const auto side = [](const char* name) {
    return *name == '\0' ? with_entities({}) : with_entities({named("a", name)});
  };
  for (const TableRow& row : rows) {
    SCOPED_TRACE(row.what);
    // The three pairs must deduce to one type for the braced list to be iterable. That is why the
    // strategies are all declared as optionals, including the two that always hold a text.
    for (const auto& [strategy, expected] :
         {std::pair{kNoStrategy, row.with_local}, std::pair{kTakeLocal, row.with_local},
          std::pair{kTakeRemote, row.with_remote}}) {
      Result<MergeOutcome> out = merge_sync_snapshots(side(row.base), side(row.local), side(row.remote), strategy);
      // An ASSERT leaves the test at once, which matters because the next lines read through the
      // result and a failed merge has no outcome to read.
      ASSERT_TRUE(out.ok()) << out.error();
      EXPECT_EQ(out->conflicts.size(), row.conflict ? 1u : 0u);
      // The first character decides: an empty expected name means an empty list, since "a=" would
      // wrongly ask for a record without a name.
      EXPECT_EQ(entity_names(out->merged), *expected == '\0'
                                               ? std::vector<std::string>{}
                                               : std::vector<std::string>{std::string("a=") + expected});
    }
  }
}

// Three kinds of record show the three sources of a label: an entity gives its name, a capture its
// raw text, and a relation, which has neither, its id.
TEST(SyncMerge, LabelsTakeNameThenRawTextThenKey) {
  // A conflict's label comes from the local record when there is one.
  Result<MergeOutcome> entity = merge_sync_snapshots(with_entities({named("a", "base")}), with_entities({}),
                                                     with_entities({named("a", "remote name")}), kNoStrategy);
  ASSERT_TRUE(entity.ok());
  // The entity was deleted here, so there is no local name to show. The label then comes from the
  // remote record and not from the base, whose name was "base".
  EXPECT_EQ(entity->conflicts, (std::vector<std::string>{"remote name"}));

  std::string hundred_han;
  // Each of these characters takes three bytes in UTF-8, so the name is 300 bytes long. A limit of
  // 80 counted in bytes would cut inside the 27th character; counted in characters it ends cleanly
  // at byte 240.
  for (int i = 0; i < 100; ++i) hundred_han += "名";
  Result<MergeOutcome> long_name = merge_sync_snapshots(Snapshot{}, with_entities({named("a", hundred_han)}),
                                                        with_entities({named("a", "other")}), kNoStrategy);
  ASSERT_TRUE(long_name.ok());
  ASSERT_EQ(long_name->conflicts.size(), 1u);
  EXPECT_EQ(long_name->conflicts[0].size(), 240u) << "80 characters of three bytes each";
  EXPECT_EQ(long_name->conflicts[0], hundred_han.substr(0, 240));

  Snapshot local, remote;
  // The text has 91 characters and the last one is not ASCII. Cutting at 80 leaves only the letter
  // q, so the expected label is easy to state.
  local.captures = {capture::Capture{"c1", std::string(90, 'q') + "尾", "text", kTime, "PENDING"}};
  remote.captures = {capture::Capture{"c1", "other", "text", kTime, "PENDING"}};
  // Both sides hold the same two entities, so these add no conflict of their own, and the
  // relations below have both of their ends present when the merged result is validated.
  local.entities = remote.entities = {named("a", "A"), named("b", "B")};
  // The same id with its two ends exchanged. With an empty base this counts as added differently
  // on both sides, which makes it a conflict.
  local.relations = {make_relation("rel-1", "a", "USES", "b")};
  remote.relations = {make_relation("rel-1", "b", "USES", "a")};
  Result<MergeOutcome> mixed = merge_sync_snapshots(Snapshot{}, local, remote, kNoStrategy);
  ASSERT_TRUE(mixed.ok()) << mixed.error();
  // Collection order: relations before captures.
  EXPECT_EQ(mixed->conflicts, (std::vector<std::string>{"rel-1", std::string(80, 'q')}));
}

TEST(SyncMerge, NumbersKeepTheirKindAndMemberOrderIsFree) {
  // Builds the same entity each time except for the field's value, so any difference the merge
  // finds comes from the JSON number alone.
  const auto with_value = [](json::Value v) {
    domain::Entity e = named("a", "A");
    e.fields = {make_field("a", "size", "number", std::move(v))};
    return with_entities({e});
  };
  // 1.0 is not 1: the remote side changed it, so its version wins.
  Result<MergeOutcome> out =
      merge_sync_snapshots(with_value(json::Value(uint64_t{1})), with_value(json::Value(uint64_t{1})),
                           with_value(json::Value(1.0)), kNoStrategy);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(out->conflicts.empty());
  ASSERT_EQ(out->merged.entities.size(), 1u);
  // If numbers were compared by amount, 1.0 would look unchanged, the integer would stay, and this
  // check would fail.
  EXPECT_TRUE(out->merged.entities[0].fields[0].value.is_f64());

  // The same opaque record written with its members in another order is
  // the same record.
  Snapshot local, remote;
  // Both texts give the key "Future:o1". The union can keep one record under that key only if the
  // two are equal, so success here shows that member order was ignored.
  local.opaque_records = {value_of(R"({"kind":"Future","data":{"id":"o1","a":1,"z":[1,2]}})")};
  remote.opaque_records = {value_of(R"({"data":{"z":[1,2],"a":1,"id":"o1"},"kind":"Future"})")};
  Result<MergeOutcome> same = merge_sync_snapshots(Snapshot{}, local, remote, kNoStrategy);
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_EQ(same->merged.opaque_records.size(), 1u);
  // Array order counts.
  remote.opaque_records = {value_of(R"({"kind":"Future","data":{"id":"o1","a":1,"z":[2,1]}})")};
  // Asking for the remote side does not help: opaque records are not subject to the strategy, and
  // two unequal ones under one key fail the whole merge instead of being listed as a conflict.
  EXPECT_EQ(merge_sync_snapshots(Snapshot{}, local, remote, kTakeRemote).error(),
            "不可变流水或未知记录发生冲突，已保留两端数据");
}

// Replaces the small vault's transactions instead of adding to them, so the sizes checked in the
// tests count just the ones passed in. The other records of the vault stay.
Snapshot ledger_with(std::vector<ledger::Transaction> transactions) {
  Snapshot s = small_vault();
  s.transactions = std::move(transactions);
  return s;
}

TEST(SyncMerge, TransactionsAreAUnion) {
  // Deleted on both sides since the base: it comes back.
  Result<MergeOutcome> back =
      merge_sync_snapshots(ledger_with({make_lunch("tx-1"), make_lunch("tx-2", "3.00")}),
                           ledger_with({make_lunch("tx-1")}), ledger_with({make_lunch("tx-1")}), kNoStrategy);
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back->merged.transactions.size(), 2u);
  EXPECT_EQ(back->merged.transactions[1].id, "tx-2");

  // One id, two amounts: refused whatever the strategy.
  for (const auto& strategy : {kNoStrategy, kTakeLocal, kTakeRemote}) {
    Result<MergeOutcome> refused = merge_sync_snapshots(Snapshot{}, ledger_with({make_lunch("tx-1")}),
                                                        ledger_with({make_lunch("tx-1", "13.00")}), strategy);
    EXPECT_EQ(refused.error(), "不可变流水或未知记录发生冲突，已保留两端数据");
  }

  // Two ids under one key: the fold keeps the smaller one if they are one
  // booking and refuses otherwise.
  ledger::Transaction here = make_lunch("tx-b");
  ledger::Transaction there = make_lunch("tx-a");
  // The ids differ, so the union by id lets both through. It is the shared key that makes the fold
  // compare them afterwards.
  here.idempotency_key = there.idempotency_key = "one-lunch";
  Result<MergeOutcome> folded =
      merge_sync_snapshots(Snapshot{}, ledger_with({here}), ledger_with({there}), kNoStrategy);
  ASSERT_TRUE(folded.ok()) << folded.error();
  ASSERT_EQ(folded->merged.transactions.size(), 1u);
  // The id kept is the remote one, which shows that the choice goes by the order of the ids and
  // not by which side a copy came from.
  EXPECT_EQ(folded->merged.transactions[0].id, "tx-a");
  // Again the ids differ, so the union has nothing to refuse. The fold finds two amounts under one
  // key and fails with its own message, different from the one for a single id with two contents.
  ledger::Transaction dearer = make_lunch("tx-a", "20.00");
  dearer.idempotency_key = "one-lunch";
  EXPECT_EQ(merge_sync_snapshots(Snapshot{}, ledger_with({here}), ledger_with({dearer}), kNoStrategy).error(),
            "同一幂等键包含不同流水，不能自动合并");
}

ledger::Transaction reversal_of(std::string id, std::string target) {
  ledger::Transaction t = ledger::testing::make_transaction(
      std::move(id), "SPEND", "2026-12-02",
      {ledger::testing::make_leg("cash", "12.50", "CNY"), ledger::testing::make_leg("food", "-12.50", "CNY")});
  // The key is the same for each reversal made here, whatever its id or target. Two of them with
  // different ids are therefore candidates for the fold, as rev-a and rev-b are further down.
  t.idempotency_key = "undo-lunch";
  t.reversal_of = std::move(target);
  return t;
}

// Each list under its own rule: a record that both sides deleted since the
// base is gone from a three-way list and back in a union.
TEST(SyncMerge, EachListKeepsItsRule) {
  struct Row {
    const char* what;
    // Plain function pointers, so the lambdas in the rows cannot capture anything. Each row has to
    // name the same list in add and in count, or the expected size means nothing.
    void (*add)(Snapshot&);
    size_t (*count)(const Snapshot&);
    bool back;
  };
  const Row rows[] = {
      {"entities are three-way", [](Snapshot& s) { s.entities.push_back(named("gone", "Gone")); },
       [](const Snapshot& s) { return s.entities.size(); }, false},
      {"finance records are three-way",
       [](Snapshot& s) { s.finance_records.push_back(value_of(R"({"id":"f-1","note":"a"})")); },
       [](const Snapshot& s) { return s.finance_records.size(); }, false},
      {"opaque records are a union",
       [](Snapshot& s) { s.opaque_records.push_back(value_of(R"({"kind":"Future","data":{"id":"o1"}})")); },
       [](const Snapshot& s) { return s.opaque_records.size(); }, true},
      {"transactions are a union", [](Snapshot& s) { s.transactions.push_back(make_lunch("tx-9", "3.00")); },
       [](const Snapshot& s) { return s.transactions.size(); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Only the base gets the extra record; the two sides are the plain vault, as if both had
    // deleted it.
    Snapshot base = small_vault();
    row.add(base);
    const Snapshot both = small_vault();
    Result<MergeOutcome> out = merge_sync_snapshots(base, both, both, kNoStrategy);
    ASSERT_TRUE(out.ok()) << out.error();
    // Counting from what the sides already hold keeps the check independent of the fixture's
    // contents. With n records on both sides, a three-way list must end with n and a union with n
    // + 1.
    EXPECT_EQ(row.count(out->merged), row.count(both) + (row.back ? 1 : 0));
    EXPECT_TRUE(out->conflicts.empty());
  }
}

TEST(SyncMerge, AReversalThatOneSideFoldedStillAgrees) {
  ledger::Transaction a = make_lunch("tx-a"), b = make_lunch("tx-b");
  a.idempotency_key = b.idempotency_key = "one-lunch";
  // Here the fold already kept tx-a and re-pointed the reversal to it;
  // there the reversal still names tx-b.
  Snapshot local = ledger_with({a, reversal_of("rev", "tx-a")});
  Snapshot remote = ledger_with({a, b, reversal_of("rev", "tx-b")});
  // The base equals the remote side. The two versions of "rev" share an id but name different
  // bookings, which would be refused as they stand; they agree because tx-a and tx-b are one
  // booking under one key.
  Result<MergeOutcome> out = merge_sync_snapshots(remote, local, remote, kNoStrategy);
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_EQ(out->merged.transactions.size(), 2u);
  // The result is sorted by id and "rev" comes before "tx-a". Of the three ids, tx-b has been
  // folded away, and the reversal names the copy that was kept.
  EXPECT_EQ(out->merged.transactions[0].id, "rev");
  EXPECT_EQ(out->merged.transactions[0].reversal_of, "tx-a");
  EXPECT_EQ(out->merged.transactions[1].id, "tx-a");

  // Copies of one reversal under their own ids, each naming its own copy
  // of the booking: the fold keeps one pair.
  Snapshot here = ledger_with({a, reversal_of("rev-a", "tx-a")});
  Snapshot there = ledger_with({b, reversal_of("rev-b", "tx-b")});
  // The union holds four transactions: rev-a, rev-b, tx-a and tx-b. The bookings share one key and
  // the reversals another, so each pair folds to one. The reversals differ in their target as
  // written, and count as equal only because both targets stand for the same booking.
  Result<MergeOutcome> pair = merge_sync_snapshots(Snapshot{}, here, there, kNoStrategy);
  ASSERT_TRUE(pair.ok()) << pair.error();
  ASSERT_EQ(pair->merged.transactions.size(), 2u);
  EXPECT_EQ(pair->merged.transactions[0].reversal_of, "tx-a");

  // A reversal that names another booking altogether still conflicts.
  ledger::Transaction other = make_lunch("tx-c", "99.00");
  Snapshot far = ledger_with({a, other, reversal_of("rev", "tx-c")});
  EXPECT_EQ(merge_sync_snapshots(Snapshot{}, local, far, kNoStrategy).error(),
            "不可变流水或未知记录发生冲突，已保留两端数据");
}

// Each side is consistent by itself and no single record is in conflict: r-3 is simply added and
// srv simply deleted. Only the combined result has a relation whose end is gone, so a check made
// on either input would not find it.
TEST(SyncMerge, ValidationComesAfterTheMerge) {
  Snapshot base = small_vault();
  Snapshot local = base;
  // Here a relation to the server is added; there the server is deleted.
  local.relations.push_back(make_relation("r-3", "mail", "USES", "srv"));
  Snapshot remote = base;
  // Relies on r-2 being second in the fixture. It has to go along with srv, or the remote side
  // would hold a broken relation itself and the failure would no longer be due to r-3.
  remote.relations.erase(remote.relations.begin() + 1);  // r-2 used srv
  std::erase_if(remote.entities, [](const domain::Entity& e) { return e.id == "srv"; });
  Result<MergeOutcome> out = merge_sync_snapshots(base, local, remote, kNoStrategy);
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(out.error().starts_with("合并需要先处理关联冲突：")) << out.error();
  EXPECT_TRUE(out.error().ends_with("。两端数据均未修改")) << out.error();
  // The two parts above would match even with nothing between them. Being longer than both
  // together means that the message also carries some detail of what clashed.
  EXPECT_GT(out.error().size(), std::string("合并需要先处理关联冲突：。两端数据均未修改").size());
}

TEST(SyncMerge, ResultIsInKeyOrderWithoutLocalState) {
  Snapshot local = small_vault();
  local.revision = 17;
  local.ai_config = ai::default_ai_config();
  local.cloud_session = domain::CloudSession{"token-0123456789abcdefghij", "me@example.com", 1};
  // Reversing one side shows that the merged order comes from the ids and not from the order in
  // either input.
  std::reverse(local.entities.begin(), local.entities.end());
  Snapshot remote = small_vault();
  Result<MergeOutcome> out = merge_sync_snapshots(Snapshot{}, local, remote, kNoStrategy);
  ASSERT_TRUE(out.ok()) << out.error();
  // Apart from order, revision, settings and session the two sides hold the same records. Neither
  // the reversed list nor the local state may count as a difference, even with an empty base.
  EXPECT_TRUE(out->conflicts.empty());
  EXPECT_EQ(entity_names(out->merged),
            (std::vector<std::string>{"github=GitHub", "mail=me@example.com", "srv=Box"}));
  EXPECT_EQ(out->merged.revision, 0u);
  EXPECT_FALSE(out->merged.ai_config.has_value());
  EXPECT_FALSE(out->merged.cloud_session.has_value());
}

TEST(SyncMergeIndex, KeysAndRepeats) {
  // The id "b" appears twice with different contents, to show which one stays. "relations" is an
  // object where a list is expected, and "events" is absent; both give an empty index and not an
  // error.
  json::Value snapshot =
      value_of(R"({"entities":[{"id":"b","n":1},{"id":"a"},{"id":"b","n":2},{"id":"ab"}],)"
               R"("opaqueRecords":[{"kind":"K","data":{"id":"x"}}],"relations":{"id":"not a list"}})");
  Result<KeyedRecords> entities = index_collection_by_id("entities", snapshot);
  ASSERT_TRUE(entities.ok());
  std::vector<std::string> keys;
  for (const auto& [key, record] : *entities) keys.push_back(key);
  // The repeated id gives one entry, and "a" comes before "ab" because a prefix sorts first.
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "ab", "b"}));
  EXPECT_EQ(entities->back().second, value_of(R"({"id":"b","n":2})")) << "the last of a repeated key";
  Result<KeyedRecords> opaque = index_collection_by_id("opaqueRecords", snapshot);
  ASSERT_TRUE(opaque.ok());
  // An opaque record's key joins its kind and the id inside its data, so equal ids under different
  // kinds do not collide.
  EXPECT_EQ(opaque->at(0).first, "K:x");
  EXPECT_TRUE(index_collection_by_id("relations", snapshot)->empty());
  EXPECT_TRUE(index_collection_by_id("events", snapshot)->empty());

  // In order: an id that is a number, no id, an opaque id that is a number, and an opaque record
  // without a kind. No substitute key is made up for any of them.
  const char* bad[] = {R"({"id":1})", R"({"name":"no id"})", R"({"kind":"K","data":{"id":2}})",
                       R"({"data":{"id":"x"}})"};
  EXPECT_EQ(sync_record_key("entities", value_of(bad[0])).error(), "合并结构无效");
  EXPECT_EQ(sync_record_key("entities", value_of(bad[1])).error(), "合并结构无效");
  EXPECT_EQ(sync_record_key("opaqueRecords", value_of(bad[2])).error(), "合并结构无效");
  EXPECT_EQ(sync_record_key("opaqueRecords", value_of(bad[3])).error(), "合并结构无效");
}

TEST(SyncSnapshot, NormalisedAndCompared) {
  Snapshot a = small_vault();
  a.revision = 9;
  a.ai_config = ai::default_ai_config();
  capture::ProposalRecord proposal;
  proposal.id = "p1";
  proposal.capture_id = "c1";
  proposal.status = "CONFIRMED";
  proposal.provider = "rules";
  proposal.created_at = kTime;
  proposal.base_revision = 8;
  proposal.undo = capture::ProposalUndo{};
  a.proposals = {proposal};
  Snapshot n = normalise_sync_snapshot(a);
  EXPECT_EQ(n.revision, 0u);
  EXPECT_FALSE(n.ai_config.has_value());
  EXPECT_FALSE(n.proposals[0].base_revision.has_value());
  EXPECT_FALSE(n.proposals[0].undo.has_value()) << "an undo counts the local revision";

  // What normalising drops no longer tells two vaults apart; their records
  // still do.
  Snapshot b = a;
  b.revision = 3;
  b.ai_config.reset();
  EXPECT_FALSE(same_records(a, b)) << "the revision and the settings differ";
  EXPECT_TRUE(same_records(normalise_sync_snapshot(a), normalise_sync_snapshot(b)));
  b.entities[0].name = "Another name";
  EXPECT_FALSE(same_records(normalise_sync_snapshot(a), normalise_sync_snapshot(b)));
}


// The texts are pasted into the JSON without escaping, so an id or note must not contain a quote
// or a backslash.
json::Value finance_record(const char* id, const char* note) {
  return value_of(std::string(R"({"id":")") + id + R"(","note":")" + note + R"("})");
}

// Each row: a change to a copy of a small vault, and whether the copy
// still holds the same records. The snapshots' values must answer alike.
TEST(SyncSnapshot, SameRecordsInAnyOrder) {
  struct Row {
    const char* what;
    void (*change)(Snapshot&);
    bool same;
  };
  const Row rows[] = {
      {"unchanged", [](Snapshot&) {}, true},
      {"entities in another order", [](Snapshot& s) { std::reverse(s.entities.begin(), s.entities.end()); }, true},
      {"relations and transactions in another order",
       [](Snapshot& s) {
         std::reverse(s.relations.begin(), s.relations.end());
         std::reverse(s.transactions.begin(), s.transactions.end());
       },
       true},
      {"finance records in another order",
       [](Snapshot& s) {
         s.finance_records = {finance_record("f-2", "b"), finance_record("f-1", "a")};
       },
       true},
      {"a finance record changed",
       [](Snapshot& s) {
         s.finance_records = {finance_record("f-1", "a"), finance_record("f-2", "c")};
       },
       false},
      {"an entity renamed", [](Snapshot& s) { s.entities[2].name = "Other box"; }, false},
      {"an entity renamed and the order changed",
       [](Snapshot& s) {
         // The rename comes first because it goes by position, and the reversal then moves the
         // entity to the other end. The comparison has to match records by id and still notice the
         // new content.
         s.entities[0].name = "you@example.com";
         std::reverse(s.entities.begin(), s.entities.end());
       },
       false},
      {"an event fewer", [](Snapshot& s) { s.events.clear(); }, false},
      {"another record under the same id",
       [](Snapshot& s) { s.entities[1] = make_entity("github", "GitLab", "Service"); }, false},
      {"another revision", [](Snapshot& s) { s.revision = 6; }, false},
  };
  Snapshot base = small_vault();
  base.transactions.push_back(make_lunch("tx-2", "3.00"));
  // A change of order needs at least two records in a list, hence the second finance record.
  base.finance_records = {finance_record("f-1", "a"), finance_record("f-2", "b")};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Snapshot other = base;
    row.change(other);
    EXPECT_EQ(same_records(base, other), row.same);
    // Asked both ways, because a comparison that only looked up the first side's records in the
    // second would overlook extra ones there. The row with an event fewer is such a case in one of
    // the two directions.
    EXPECT_EQ(same_records(other, base), row.same);
    EXPECT_EQ(same_records(json::record_to_value(base), json::record_to_value(other)), row.same);
  }
}

}  // namespace
}  // namespace tarnu::sync
