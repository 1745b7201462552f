// The import of a plain vault file: identical records are skipped, new ones
// appended, a record under a held id with other content refuses the whole
// import, the ledger is merged in its JSON form and folded by idempotency
// key with the stored copy surviving, and nothing of the file but its graph
// and ledger is taken over.
#include "vault/import_merge.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ai/ai_config.hpp"
#include "vault/save_rules.hpp"
#include "vault/validation.hpp"
#include "vault_fixture.hpp"

namespace tarnu::vault {
namespace {

using namespace test_vault;
using ledger::testing::json_of;

const std::string kOk;
const std::string kEntityConflict = "导入 ID 与现有数据冲突；请先备份或导入空库";
const std::string kRelationConflict = "导入关系 ID 冲突";
const std::string kEventConflict = "导入事件 ID 冲突";
const std::string kLedgerConflict = "导入财务 ID 冲突";
const std::string kLedgerUnreadable = "导入财务结构无效";
const std::string kBookingConflict = "同一幂等键包含不同流水，不能自动合并";
const std::string kDangling = "关系引用了不存在的实体";
const std::string kRepeatedId = "缺失或重复 ID";

// Both sides start out equal, so whatever a case changes is the one difference the merge can trip
// over.
struct Pair {
  Snapshot current = small_vault();
  Snapshot imported = small_vault();
};

std::string answer(const Pair& p) {
  const Result<Snapshot> r = merge_import_snapshot(p.current, p.imported);
  return r.ok() ? std::string() : r.error();
}

// Keeps the order of the list, so comparing the result checks where each record stands as well as
// which ones are there.
template <class Record>
std::vector<std::string> ids_of(const std::vector<Record>& records) {
  std::vector<std::string> out;
  for (const Record& r : records) out.push_back(r.id);
  return out;
}

TEST(ImportMerge, RefusalsAndTheirOrder) {
  test_support::run_change_cases<Pair, std::string>(
      {
          {"the vault's own file", [](Pair&) {}, kOk},
          {"an entity with another updatedAt",
           [](Pair& p) { p.imported.entities[0].updated_at = "2026-02-01T00:00:00+00:00"; }, kEntityConflict},
          {"an entity with one more tag", [](Pair& p) { p.imported.entities[0].tags.push_back("x"); },
           kEntityConflict},
          {"an entity whose field value is 1.0 where the vault holds 1",
           [](Pair& p) {
             // Both sides get the same field under the same id, and the values differ in number
             // kind alone: an unsigned 1 against a double 1.0. Records are compared without
             // converting numbers, so the import is refused, not skipped.
             p.current.entities[0].fields = {make_field("mail", "n", "number", json::Value(uint64_t{1}))};
             p.imported.entities[0].fields = {make_field("mail", "n", "number", json::Value(1.0))};
           },
           kEntityConflict},
          {"a relation under a held id with another type", [](Pair& p) { p.imported.relations[0].type = "USES"; },
           kRelationConflict},
          {"an event under a held id with another date", [](Pair& p) { p.imported.events[0].due_at = "2027-09-01"; },
           kEventConflict},
          {"the file's relation names an entity only the vault has",
           [](Pair& p) { p.imported.entities.erase(p.imported.entities.begin()); }, kDangling},
          {"a new entity under the id of a held field",
           [](Pair& p) {
             // The file is reduced to one entity whose id no held entity has, so the lookup by
             // entity id finds no conflict. The id belongs to a field of the vault, though, and
             // entities and fields share one id space, which is why the answer is the repeated-id
             // text and not the entity conflict.
             p.imported = Snapshot{};
             p.imported.entities = {make_entity("github-login", "Clash", "Service")};
           },
           kRepeatedId},
          {"an account under a held id with another name",
           [](Pair& p) { p.imported.ledger_accounts[0].name = "Wallet"; }, kLedgerConflict},
          {"a transaction under a held id with other content",
           [](Pair& p) { p.imported.transactions[0].note = "changed"; }, kLedgerConflict},
          {"a new transaction under a held idempotency key with another amount",
           [](Pair& p) {
             // tx-0 is a new id, so the comparison by id lets it through. The clash appears when
             // transactions are folded by key: key-tx-1 already stands for a booking with another
             // amount, and neither of the two can be chosen.
             p.imported.transactions = {make_lunch("tx-0", "13.00")};
             p.imported.transactions[0].idempotency_key = "key-tx-1";
           },
           kBookingConflict},
          {"the graph is judged before the ledger",
           [](Pair& p) {
             // Either change alone refuses the import; with both present the answer must be the
             // entity's.
             p.imported.entities[0].tags.push_back("x");
             p.imported.ledger_accounts[0].name = "Wallet";
           },
           kEntityConflict},
      },
      [] { return Pair{}; }, answer);
}

TEST(ImportMerge, OwnFileAddsNothingAndNothingButGraphAndLedgerIsTaken) {
  Pair p;
  // The vault gets settings, a session, a capture and a finance record that the file lacks, while
  // the file gets a revision and a capture of its own. Comparing the whole snapshot with p.current
  // below then shows both directions at once: nothing held is lost and nothing of the file's leaks
  // in.
  p.current.ai_config = ai::default_ai_config();
  p.current.cloud_session = domain::CloudSession{std::string(24, 't'), "me@example.com", 99};
  p.current.captures.push_back(capture::Capture{"cap-0", "held", "text", "2026-01-30", "PENDING"});
  p.current.finance_records = {ledger::testing::json_of(
      R"({"id":"f-rate","type":"rate","asset":"USD","value":{"amount":"7.10","asset":"CNY"},"date":"2024-05-01"})")};
  p.imported.revision = 77;
  p.imported.captures.push_back(capture::Capture{"cap-1", "raw", "text", "2026-01-31", "PENDING"});
  Result<Snapshot> merged = merge_import_snapshot(p.current, p.imported);
  ASSERT_TRUE(merged.ok()) << merged.error();
  EXPECT_EQ(*merged, p.current);

  // A vault without model settings stays without them.
  Pair q;
  q.imported.ai_config = ai::default_ai_config();
  merged = merge_import_snapshot(q.current, q.imported);
  ASSERT_TRUE(merged.ok()) << merged.error();
  EXPECT_FALSE(merged->ai_config.has_value());
}

TEST(ImportMerge, NewRecordsAreAppendedInImportedOrder) {
  Pair p;
  // The file holds none of the vault's records, so nothing in it is skipped as identical. Each
  // list names its z record ahead of its a record where order matters, which tells appending in
  // file order apart from sorting by id.
  p.imported = Snapshot{};
  p.imported.entities = {make_entity("z-new", "Zed", "Service"), make_entity("a-new", "Ay", "Service")};
  // A relation counts as a repeat when both ends and the type agree. r-12 joins the same two
  // entities as r-10 but with another type, so both are kept.
  p.imported.relations = {
      make_relation("r-10", "z-new", "USES", "a-new"),
      make_relation("r-12", "z-new", "DEPENDS_ON", "a-new"),  // same ends, another type
  };
  // Events have no such rule: two that agree in all but their ids are both appended.
  p.imported.events = {make_event("ev-1b", "a-new"), make_event("ev-1c", "a-new")};  // alike but for ids
  p.imported.ledger_accounts = {ledger::testing::make_account("wallet-z", "ASSET", "CNY"),
                                ledger::testing::make_account("wallet-a", "ASSET", "CNY")};

  Result<Snapshot> merged = merge_import_snapshot(p.current, p.imported);
  ASSERT_TRUE(merged.ok()) << merged.error();
  EXPECT_EQ(ids_of(merged->entities), (std::vector<std::string>{"mail", "github", "srv", "z-new", "a-new"}));
  EXPECT_EQ(ids_of(merged->relations), (std::vector<std::string>{"r-1", "r-2", "r-10", "r-12"}));
  EXPECT_EQ(ids_of(merged->events), (std::vector<std::string>{"ev-1", "ev-1b", "ev-1c"}));
  EXPECT_EQ(ids_of(merged->ledger_accounts), (std::vector<std::string>{"cash", "food", "wallet-z", "wallet-a"}));
}

TEST(ImportMerge, RelationRepeatingAHeldLinkIsDropped) {
  Pair p;
  // The new id passes the id check, so the relation is recognised by its ends and type. It is left
  // out without an error, and r-1 keeps its id.
  p.imported.relations[0].id = "r-new";  // the link of r-1 under a new id
  Result<Snapshot> merged = merge_import_snapshot(p.current, p.imported);
  ASSERT_TRUE(merged.ok()) << merged.error();
  EXPECT_EQ(ids_of(merged->relations), (std::vector<std::string>{"r-1", "r-2"}));
}

// A list that must grow for the new records moves the held ones (their
// short ids with them); one with room to spare, or an import that brings
// nothing new, does not. Either way every held record must still be found
// afterwards: a shared record is skipped, one changed under a held id is
// refused, and a new id repeating a held link is dropped.
TEST(ImportMerge, HeldRecordsAreFoundWhetherTheListGrowsOrNot) {
  struct Case {
    const char* what;
    size_t spare;                                // room beyond the held records in the vault's lists
    bool changed_after_new;                      // the file changes a held relation after its new records
    std::vector<std::string> relations, events;  // afterwards; none on a refusal
  };
  const std::vector<Case> cases = {
      {"lists at their size", 0, false, {"r-1", "r-2", "r-3"}, {"ev-1", "ev-2"}},
      {"lists with room", 8, false, {"r-1", "r-2", "r-3"}, {"ev-1", "ev-2"}},
      {"lists at their size, a changed relation", 0, true, {}, {}},
      {"lists with room, a changed relation", 8, true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair p;
    // Rebuilds a list with a chosen capacity. The contents are copied aside first, because
    // clearing destroys them, and shrink_to_fit comes before reserve because reserve does not
    // lower a capacity that is already larger.
    const auto room = [&c](auto& list) {
      auto held = list;
      list.clear();
      list.shrink_to_fit();
      list.reserve(held.size() + c.spare);
      list.insert(list.end(), held.begin(), held.end());
    };
    room(p.current.relations);
    room(p.current.events);
    // The order matters: r-3 is new and is appended first, which may move the held relations. The
    // link of r-2 and the record r-1 are looked up after that, so a lookup that still pointed at
    // the old storage would show here.
    p.imported.relations = {make_relation("r-3", "mail", "USES", "srv"),
                            make_relation("r-4", "srv", "USES", "github"),  // the link of r-2
                            p.current.relations[0]};
    // The last relation is the copy of r-1, so this turns a record to be skipped into a conflict
    // under a held id, found after the append of r-3.
    if (c.changed_after_new) p.imported.relations.back().type = "DEPENDS_ON";
    // The same order for events: the new ev-2 is appended before the held ev-1 is looked up.
    p.imported.events = {make_event("ev-2", "srv"), p.current.events[0]};

    Result<Snapshot> merged = merge_import_snapshot(p.current, p.imported);
    if (c.changed_after_new) {
      ASSERT_FALSE(merged.ok());
      EXPECT_EQ(merged.error(), kRelationConflict);
      // A refusal yields no snapshot, so there are no lists to compare and nothing to import a
      // second time.
      continue;
    }
    ASSERT_TRUE(merged.ok()) << merged.error();
    EXPECT_EQ(ids_of(merged->relations), c.relations);
    EXPECT_EQ(ids_of(merged->events), c.events);

    // The merged vault imported again adds nothing and still finds all.
    Result<Snapshot> again = merge_import_snapshot(*merged, p.imported);
    // r-3 and ev-2 are now held and identical, so they are skipped, and r-4 is dropped again
    // because r-2 still has its link.
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, *merged);
  }
}

TEST(ImportMerge, IntoAnEmptyVault) {
  Snapshot empty;
  // A revision set apart from the file's, so that the check below can tell whose number the merged
  // vault carries.
  empty.revision = 3;
  Snapshot file = small_vault();
  file.ai_config = ai::default_ai_config();
  file.captures.push_back(capture::Capture{"cap-1", "raw", "text", "2026-01-31", "PENDING"});
  Result<Snapshot> merged = merge_import_snapshot(empty, file);
  ASSERT_TRUE(merged.ok()) << merged.error();
  EXPECT_EQ(merged->entities, file.entities);
  EXPECT_EQ(merged->relations, file.relations);
  EXPECT_EQ(merged->events, file.events);
  EXPECT_EQ(merged->transactions, file.transactions);
  EXPECT_EQ(merged->revision, 3u);
  // The file has a capture and model settings, and an empty vault is no reason to take them: the
  // rule is the same as for a full one.
  EXPECT_TRUE(merged->captures.empty());
  EXPECT_FALSE(merged->ai_config.has_value());
}

// The stored copy of a booking survives the fold, so the merged vault still
// saves: dropping it would be refused by the history guard.
TEST(ImportMerge, StoredCopyOfABookingSurvivesAndSaves) {
  Pair p;
  // The stored booking has the larger id on purpose. If the fold kept the smallest id, the file's
  // tx-1 would win and tx-9 would vanish from the vault.
  p.current.transactions = {make_lunch("tx-9")};
  p.current.transactions[0].idempotency_key = "lunch";
  ledger::Transaction copy = make_lunch("tx-1");
  copy.idempotency_key = "lunch";
  // Id and creation time are not part of what makes two bookings under one key the same, so this
  // copy folds instead of conflicting.
  copy.created_at = "2026-12-09T00:00:00Z";
  ledger::Transaction undo = ledger::testing::make_transaction(
      "tx-rev", "SPEND", "2026-12-02",
      {ledger::testing::make_leg("cash", "12.50", "CNY"), ledger::testing::make_leg("food", "-12.50", "CNY")});
  // The reversal names the file's copy, whose id disappears in the fold. The merge has to redirect
  // it to tx-9, or it would point at a transaction that no longer exists.
  undo.reversal_of = "tx-1";
  p.imported.transactions = {copy, undo};

  Result<Snapshot> merged = merge_import_snapshot(p.current, p.imported);
  ASSERT_TRUE(merged.ok()) << merged.error();
  EXPECT_EQ(ids_of(merged->transactions), (std::vector<std::string>{"tx-9", "tx-rev"}));
  EXPECT_EQ(merged->transactions[0], p.current.transactions[0]);
  EXPECT_EQ(merged->transactions[1].reversal_of, "tx-9");
  // The merged vault is saved over the one it came from, with no ids to unlink, as a real import
  // would be.
  const Result<Snapshot> saved = prepare_save(p.current, *merged, {});
  EXPECT_TRUE(saved.ok()) << saved.error();
}

TEST(ImportMerge, ReversalCopiesNamingBookingCopiesFoldOntoTheStoredPair) {
  // The vault and the file each hold the lunch and its reversal under the
  // same keys, with ids of their own: the file's reversal names the file's
  // booking, so it matches the stored reversal only through the fold.
  const auto booking = [](std::string id) {
    ledger::Transaction t = make_lunch(std::move(id));
    t.idempotency_key = "lunch";
    return t;
  };
  const auto reversal = [](std::string id, std::string of) {
    ledger::Transaction t = ledger::testing::make_transaction(
        std::move(id), "SPEND", "2026-12-02",
        {ledger::testing::make_leg("cash", "12.50", "CNY"), ledger::testing::make_leg("food", "-12.50", "CNY")});
    t.idempotency_key = "lunch-undo";
    t.reversal_of = std::move(of);
    return t;
  };
  Pair p;
  p.current.transactions = {booking("tx-9"), reversal("rev-9", "tx-9")};
  // Folding the bookings turns tx-1 into tx-9. With its reference redirected the same way, rev-1
  // says what rev-9 says and folds onto it. Compared before the redirection, the two would differ
  // in the transaction they reverse and look like a conflict under lunch-undo.
  p.imported.transactions = {booking("tx-1"), reversal("rev-1", "tx-1")};
  Result<Snapshot> merged = merge_import_snapshot(p.current, p.imported);
  ASSERT_TRUE(merged.ok()) << merged.error();
  // In id order: the stored reversal, then the stored booking.
  EXPECT_EQ(merged->transactions,
            (std::vector<ledger::Transaction>{p.current.transactions[1], p.current.transactions[0]}));
}

TEST(ImportMerge, TransactionsEndInIdOrder) {
  Pair p;
  p.current.transactions = {make_lunch("tx-5")};
  // Four bookings with different keys, so none folds into another. Unlike the other lists,
  // transactions are sorted after the merge, and by text: tx-10 comes before tx-5 because 1 sorts
  // before 5, and the held tx-5 ends up in third place.
  p.imported.transactions = {make_lunch("tx-7"), make_lunch("tx-10"), make_lunch("tx-1")};
  Result<Snapshot> merged = merge_import_snapshot(p.current, p.imported);
  ASSERT_TRUE(merged.ok()) << merged.error();
  EXPECT_EQ(ids_of(merged->transactions), (std::vector<std::string>{"tx-1", "tx-10", "tx-5", "tx-7"}));
}

TEST(ImportMergeLedger, CloudSessionOfTheCurrentVaultIsCarried) {
  Snapshot current = small_vault(), imported = small_vault();
  current.cloud_session = domain::CloudSession{std::string(24, 'c'), "me@example.com", 99};
  imported.cloud_session = domain::CloudSession{std::string(24, 'i'), "other@example.com", 5};
  Result<Snapshot> merged = merge_import_ledger(current, imported);
  ASSERT_TRUE(merged.ok()) << merged.error();
  EXPECT_EQ(merged->cloud_session, current.cloud_session);

  // With no session of its own the vault stays without one; the file's session does not fill the
  // gap.
  current.cloud_session.reset();
  merged = merge_import_ledger(current, imported);
  ASSERT_TRUE(merged.ok()) << merged.error();
  EXPECT_FALSE(merged->cloud_session.has_value());
}

// Record keys are JSON values: number kinds stay apart, a missing member is
// null, and an opaque record's key is its kind with the id in its data.
TEST(ImportMergeLedger, RecordKeysAndTheReadBack) {
  // Each case gives the two opaqueRecords lists as JSON text. The record count is looked at only
  // when the merge succeeds, so the refused cases carry a 0 that is not compared.
  struct Case {
    const char* what;
    const char* current;
    const char* imported;
    std::string expected;
    size_t opaque_records;
  };
  // A shared key does not yet mean a shared record. An empty data object and one with a null id
  // have the same key, X with null, but differ in content, so they conflict. With ids 1 and 1.0
  // the keys already differ, and both records are kept. In the last case the vault's list is
  // empty: the first imported record is held by the time the second is met.
  const std::vector<Case> cases = {
      {"same kind and data id, equal", R"([{"kind":"X","data":{"id":1,"v":1}}])",
       R"([{"kind":"X","data":{"id":1,"v":1}}])", kOk, 1},
      {"same kind and data id, other content", R"([{"kind":"X","data":{"id":1,"v":1}}])",
       R"([{"kind":"X","data":{"id":1,"v":2}}])", kLedgerConflict, 0},
      {"data id 1.0 is another key than 1", R"([{"kind":"X","data":{"id":1,"v":1}}])",
       R"([{"kind":"X","data":{"id":1.0,"v":2}}])", kOk, 2},
      {"another kind is another key", R"([{"kind":"X","data":{"id":1}}])", R"([{"kind":"Y","data":{"id":1}}])", kOk,
       2},
      {"a missing data id equals a null one", R"([{"kind":"X","data":{}}])", R"([{"kind":"X","data":{"id":null}}])",
       kLedgerConflict, 0},
      {"a record without data has a null id", R"([{"kind":"X"}])", R"([{"kind":"X","data":{"id":null}}])",
       kLedgerConflict, 0},
      {"records appended earlier in the import count", R"([])",
       R"([{"kind":"X","data":{"id":"a"}},{"kind":"X","data":{"id":"a","v":1}}])", kLedgerConflict, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json::Value current = json::record_to_value(small_vault());
    current.as_object().insert("opaqueRecords", json_of(c.current));
    // The imported value is an object with this one member. Collections it does not mention bring
    // nothing and are not an error.
    json::Object imported;
    imported.insert("opaqueRecords", json_of(c.imported));
    Result<Snapshot> merged = merge_import_ledger_values(std::move(current), json::Value(std::move(imported)));
    EXPECT_EQ(merged.ok() ? std::string() : merged.error(), c.expected);
    if (merged.ok()) {
      EXPECT_EQ(merged->opaque_records.size(), c.opaque_records);
    }
  }

  // An imported account that is no account: the merged value does not read.
  json::Object bad;
  // The account has an id, which is enough for the merge to key and append it. The failure comes
  // afterwards, when the merged value is read back as a snapshot and the remaining members are not
  // there.
  bad.insert("ledgerAccounts", json_of(R"([{"id":"wallet"}])"));
  Result<Snapshot> merged =
      merge_import_ledger_values(json::record_to_value(small_vault()), json::Value(std::move(bad)));
  ASSERT_FALSE(merged.ok());
  EXPECT_EQ(merged.error(), kLedgerUnreadable);
}

// The merge of typed records and the merge of the same ledgers as JSON
// values give one answer.
TEST(ImportMergeLedger, RecordsAndTheirValuesMergeAlike) {
  test_support::run_change_cases<Pair, std::string>(
      {
          {"the same ledger", [](Pair&) {}, kOk},
          {"new records of every kind",
           [](Pair& p) {
             p.imported.ledger_accounts.push_back(ledger::testing::make_account("wallet", "ASSET", "CNY"));
             // tx-0 sorts ahead of the held tx-1, so both ways of merging must also agree on the
             // final order of transactions.
             p.imported.transactions.push_back(make_lunch("tx-0"));
             p.imported.finance_records = {ledger::testing::json_of(R"({"id":"f-1","type":"rate"})")};
             p.imported.opaque_records = {ledger::testing::json_of(R"({"kind":"W","data":{"id":"w"}})")};
           },
           kOk},
          {"an account under a held id with another name",
           [](Pair& p) { p.imported.ledger_accounts[0].name = "Wallet"; }, kLedgerConflict},
          {"an account archived only on one side", [](Pair& p) { p.imported.ledger_accounts[0].archived = false; },
           kLedgerConflict},
          {"a stored booking copied under a smaller id",
           [](Pair& p) { p.current.transactions[0].id = "tx-9"; },  // the file's tx-1 is the same booking
           kOk},
      },
      [] { return Pair{}; },
      [](const Pair& p) {
        // One pair goes through both entry points: as typed records, and as the JSON values made
        // from the same snapshots.
        const Result<Snapshot> typed = merge_import_ledger(p.current, p.imported);
        const Result<Snapshot> values =
            merge_import_ledger_values(json::record_to_value(p.current), json::record_to_value(p.imported));
        EXPECT_EQ(typed.ok(), values.ok());
        // A refusal from either side ends the comparison, because the line below dereferences both
        // results. The text returned is checked against the case's expectation.
        if (!typed.ok() || !values.ok()) return typed.ok() ? values.error() : typed.error();
        EXPECT_EQ(*typed, *values);
        return std::string();
      });
}

TEST(ImportMergeLedger, ConflictsInEveryCollection) {
  const auto ledger_answer = [](const Pair& p) {
    const Result<Snapshot> r = merge_import_ledger(p.current, p.imported);
    return r.ok() ? std::string() : r.error();
  };
  // Both sides get a rule with the same id, service and share, so the end date is the sole thing a
  // case can make differ. A rule without an end differs from one that has an end.
  const auto with_rule = [](Snapshot& s, std::optional<std::string> end) {
    s.allocation_rules = {
        ledger::Allocation{"a-1", "srv", "2026-01-01", std::move(end), {ledger::Share{"github", 1.0}}}};
  };
  test_support::run_change_cases<Pair, std::string>(
      {
          {"equal ledgers", [](Pair&) {}, kOk},
          {"an allocation rule with another end",
           [&](Pair& p) {
             with_rule(p.current, std::nullopt);
             with_rule(p.imported, "2026-06-01");
           },
           kLedgerConflict},
          {"the same allocation rule",
           [&](Pair& p) {
             with_rule(p.current, std::nullopt);
             with_rule(p.imported, std::nullopt);
           },
           kOk},
          {"a finance record with another value",
           [](Pair& p) {
             // Finance records are compared as JSON, so v as 1 and v as 1.0 are different contents
             // under the held id f-1.
             p.current.finance_records = {json_of(R"({"id":"f-1","type":"rate","v":1})")};
             p.imported.finance_records = {json_of(R"({"id":"f-1","type":"rate","v":1.0})")};
           },
           kLedgerConflict},
      },
      [] { return Pair{}; }, ledger_answer);
}

}  // namespace
}  // namespace tarnu::vault
