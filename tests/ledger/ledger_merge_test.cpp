// The idempotency fold: one transaction per idempotency key survives, the
// list ends sorted by id, reversals of dropped copies follow the survivor,
// and two different bookings under one key are refused. With the stored
// ids given, a stored copy survives whatever its id.
#include "ledger/ledger_merge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "validation_fixture.hpp"

namespace tarnu::ledger {
namespace {

using testing::make_leg;
using testing::make_transaction;

const std::string kConflict = "同一幂等键包含不同流水，不能自动合并";

Transaction lunch(std::string id, std::string key = "lunch-key") {
  Transaction t = make_transaction(std::move(id), "SPEND", "2026-12-01",
                                   {make_leg("cash", "-12.50", "CNY"), make_leg("food", "12.50", "CNY")});
  t.idempotency_key = std::move(key);
  return t;
}

Transaction reversal(std::string id, std::string of) {
  Transaction t = make_transaction(std::move(id), "REVERSAL", "2026-12-02",
                                   {make_leg("cash", "12.50", "CNY"), make_leg("food", "-12.50", "CNY")});
  t.reversal_of = std::move(of);
  return t;
}

std::vector<std::string> ids(const std::vector<Transaction>& list) {
  std::vector<std::string> out;
  for (const Transaction& t : list) out.push_back(t.id);
  return out;
}

const Transaction* by_id(const std::vector<Transaction>& list, std::string_view id) {
  for (const Transaction& t : list) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

TEST(MergeTransactionLists, SortsByIdBytesWithPrefixFirst) {
  std::vector<Transaction> list = {lunch("b", "k1"), lunch("a1", "k2"), lunch("a", "k3"), lunch("B", "k4"),
                                   lunch("\xC3\xA9", "k5")};
  ASSERT_TRUE(merge_transaction_lists(list).ok());
  EXPECT_EQ(ids(list), (std::vector<std::string>{"B", "a", "a1", "b", "\xC3\xA9"}));
}

// The sort compares the first 16 bytes of the ids on their own, so the
// cases sit around that length: ids that agree in 16 bytes or more, one
// the prefix of another, a difference in the 16th byte, bytes above 0x7F,
// a zero byte, and ids of the system's own form.
TEST(MergeTransactionLists, SortsIdsAroundTheirSixteenthByte) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::vector<std::string> ids;  // in the order of the list
  };
  const std::vector<Case> cases = {
      {"agreeing in 16 bytes",
       {"0123456789abcdef-b", "0123456789abcdef-a", "0123456789abcdef", "0123456789abcdef-a0"}},
      {"agreeing in 24 bytes", {"tx-2026-12-01-000000012", "tx-2026-12-01-000000011", "tx-2026-12-01-00000001"}},
      {"the 16th byte", {"0123456789abcdez", "0123456789abcdea", "0123456789abcde", "0123456789abcde\xC3\xA9"}},
      {"the 8th and 9th bytes", {"0123456z", "0123456", "01234567a", "01234567", "0123456\x80"}},
      {"a zero byte", {"ab\0c"s, "ab", "ab\0"s, "a"}},
      {"identifiers",
       {"9b2f5c1e-4d3a-4f6b-8c7d-2e1f0a9b8c7d", "9b2f5c1e-4d3a-4f6b-8c7d-2e1f0a9b8c7c",
        "1c0e8a7b-6d5f-4e3d-9c2b-1a0f9e8d7c6b", "9b2f5c1e-4d3a-4f6b-8c7d-2e1f0a9b8c7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Transaction> list;
    for (size_t i = 0; i < c.ids.size(); ++i) list.push_back(lunch(c.ids[i], "k" + std::to_string(i)));
    ASSERT_TRUE(merge_transaction_lists(list).ok());
    std::vector<std::string> sorted = c.ids;
    std::sort(sorted.begin(), sorted.end());  // byte by byte, a prefix first
    EXPECT_EQ(ids(list), sorted);
  }

  // Copies under one id keep their order in the list.
  std::vector<Transaction> list = {lunch("0123456789abcdef-x", "k1"), lunch("0123456789abcdef", "k2"),
                                   lunch("0123456789abcdef-x", "k3")};
  ASSERT_TRUE(merge_transaction_lists(list).ok());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].idempotency_key, "k1");
  EXPECT_EQ(list[2].idempotency_key, "k3");
}

TEST(MergeTransactionLists, SmallestIdSurvivesAndReversalsFollowIt) {
  Transaction later = lunch("tx-2");
  later.created_at = "2026-12-05T00:00:00Z";  // a copy written elsewhere, at another time
  std::vector<Transaction> list = {reversal("rev", "tx-2"), later, lunch("tx-1"), lunch("tx-3")};
  ASSERT_TRUE(merge_transaction_lists(list).ok());
  EXPECT_EQ(ids(list), (std::vector<std::string>{"rev", "tx-1"}));
  EXPECT_EQ(by_id(list, "tx-1")->created_at, "2024-01-01T00:00:00Z");
  EXPECT_EQ(by_id(list, "rev")->reversal_of, "tx-1");
}

TEST(MergeTransactionLists, StoredCopySurvivesWhateverItsId) {
  // The stored booking has the larger id; a smaller-id copy from a file
  // must not replace it, or the save would drop a stored transaction.
  const std::vector<std::string> stored_ids = {"tx-9", "rev-9"};
  platform::FlatIdSet stored;
  for (const std::string& id : stored_ids) stored.insert(id);

  struct Case {
    const char* what;
    std::vector<Transaction> list;
    std::vector<std::string> kept;
    std::string reversal;  // a reversal in the list
    std::string reversed;  // what it reverses afterwards
  };
  const std::vector<Case> cases = {
      {"one imported copy with a smaller id",
       {lunch("tx-9"), lunch("tx-1"), reversal("rev-9", "tx-9")},
       {"rev-9", "tx-9"},
       "rev-9",
       "tx-9"},
      {"copies on both sides of the stored one",
       {lunch("tx-5"), lunch("tx-9"), lunch("tx-1"), lunch("tx-z"), reversal("rev-9", "tx-9")},
       {"rev-9", "tx-9"},
       "rev-9",
       "tx-9"},
      {"an imported reversal of the first copy met follows the stored survivor",
       {lunch("tx-1"), lunch("tx-9"), lunch("tx-5"), reversal("rev-1", "tx-1")},
       {"rev-1", "tx-9"},
       "rev-1",
       "tx-9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Transaction> list = c.list;
    ASSERT_TRUE(merge_transaction_lists(list, stored).ok());
    EXPECT_EQ(ids(list), c.kept);
    ASSERT_NE(by_id(list, c.reversal), nullptr);
    EXPECT_EQ(by_id(list, c.reversal)->reversal_of, c.reversed);
  }

  // Without the stored ids the same list keeps the smallest id (the sync
  // rule: both devices converge on one survivor).
  std::vector<Transaction> list = {lunch("tx-9"), lunch("tx-1"), reversal("rev-9", "tx-9")};
  ASSERT_TRUE(merge_transaction_lists(list).ok());
  EXPECT_EQ(ids(list), (std::vector<std::string>{"rev-9", "tx-1"}));
  EXPECT_EQ(by_id(list, "rev-9")->reversal_of, "tx-1");
}

TEST(MergeTransactionLists, CopiesOfAReversalNamingCopiesOfOneBookingFold) {
  // Two devices each booked the lunch and reversed it; their copies differ
  // only in ids, so each reversal names its own device's copy.
  const auto copy_of_reversal = [](std::string id, std::string of) {
    Transaction t = reversal(std::move(id), std::move(of));
    t.idempotency_key = "lunch-reversal";
    return t;
  };
  const std::vector<Transaction> list = {copy_of_reversal("rev-b", "tx-b"), lunch("tx-b"),
                                         copy_of_reversal("rev-a", "tx-a"), lunch("tx-a")};
  std::vector<Transaction> folded = list;
  ASSERT_TRUE(merge_transaction_lists(folded).ok());
  EXPECT_EQ(ids(folded), (std::vector<std::string>{"rev-a", "tx-a"}));
  EXPECT_EQ(by_id(folded, "rev-a")->reversal_of, "tx-a");

  // Stored copies survive; the reversal stays on the stored booking.
  platform::FlatIdSet stored;
  stored.insert("tx-b");
  stored.insert("rev-b");
  folded = list;
  ASSERT_TRUE(merge_transaction_lists(folded, stored).ok());
  EXPECT_EQ(ids(folded), (std::vector<std::string>{"rev-b", "tx-b"}));
  EXPECT_EQ(by_id(folded, "rev-b")->reversal_of, "tx-b");

  // Reversals of two different bookings under one key still conflict.
  std::vector<Transaction> different = {copy_of_reversal("rev-a", "tx-a"), copy_of_reversal("rev-b", "tx-b"),
                                        lunch("tx-a", "one"), lunch("tx-b", "other")};
  EXPECT_EQ(merge_transaction_lists(different).error(), kConflict);
}

TEST(MergeTransactionLists, EveryOtherFieldMustMatch) {
  struct Case {
    const char* what;
    std::function<void(Transaction&)> change;
    bool folds;
  };
  const std::vector<Case> cases = {
      {"only createdAt differs", [](Transaction& t) { t.created_at = "2030-01-01T00:00:00Z"; }, true},
      {"occurredAt", [](Transaction& t) { t.occurred_at = "2026-12-02"; }, false},
      {"precision present on one side", [](Transaction& t) { t.precision = "day"; }, false},
      {"kind", [](Transaction& t) { t.kind = "INCOME"; }, false},
      {"a leg's account", [](Transaction& t) { t.legs[1].account_id = "fun"; }, false},
      {"an amount written otherwise", [](Transaction& t) { t.legs[0].money.amount = "-12.5"; }, false},
      {"an asset", [](Transaction& t) { t.legs[0].money.asset = "USD"; }, false},
      {"a leg's project", [](Transaction& t) { t.legs[0].project_id = "p"; }, false},
      {"a leg's resource", [](Transaction& t) { t.legs[0].resource_id = "r"; }, false},
      {"legs in another order", [](Transaction& t) { std::swap(t.legs[0], t.legs[1]); }, false},
      {"payee", [](Transaction& t) { t.payee = "Cafe"; }, false},
      {"note", [](Transaction& t) { t.note = "n"; }, false},
      {"empty refs against none", [](Transaction& t) { t.refs = Refs{}; }, false},
      {"source", [](Transaction& t) { t.source.import = "file"; }, false},
      {"reversalOf", [](Transaction& t) { t.reversal_of = "x"; }, false},
      {"privacy", [](Transaction& t) { t.privacy = "PUBLIC"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Transaction other = lunch("tx-2");
    c.change(other);
    std::vector<Transaction> list = {other, lunch("tx-1")};
    const Result<void> r = merge_transaction_lists(list);
    if (c.folds) {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(ids(list), std::vector<std::string>{"tx-1"});
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), kConflict);
    }
  }
}

// One case per key of the stored record: a change of any key but the id and
// the creation time makes two bookings differ, nested members included. The
// cases are named by the record's own keys and must name every one, so a
// field added to Transaction without a case here fails this test.
TEST(SameBooking, EveryKeyButIdAndCreatedAtSeparatesTwoBookings) {
  struct Case {
    std::string_view key;
    std::function<void(Transaction&)> change;
    bool same;
  };
  const std::vector<Case> cases = {
      {"id", [](Transaction& t) { t.id = "tx-other"; }, true},
      {"createdAt", [](Transaction& t) { t.created_at = "2030-01-01T00:00:00Z"; }, true},
      {"occurredAt", [](Transaction& t) { t.occurred_at = "2026-12-02"; }, false},
      {"precision", [](Transaction& t) { t.precision = "day"; }, false},
      {"kind", [](Transaction& t) { t.kind = "INCOME"; }, false},
      {"legs", [](Transaction& t) { t.legs[1].money.asset = "USD"; }, false},
      {"payee", [](Transaction& t) { t.payee = "Cafe"; }, false},
      {"note", [](Transaction& t) { t.note = ""; }, false},
      {"refs",
       [](Transaction& t) {
         t.refs = Refs{std::nullopt, "sub-1"};
       },
       false},
      {"source", [](Transaction& t) { t.source.capture_id = "cap-1"; }, false},
      {"idempotencyKey", [](Transaction& t) { t.idempotency_key = "other-key"; }, false},
      {"reversalOf", [](Transaction& t) { t.reversal_of = "tx-0"; }, false},
      {"privacy", [](Transaction& t) { t.privacy = "SECRET"; }, false},
  };
  std::vector<std::string_view> covered;
  for (const Case& c : cases) {
    const Transaction base = lunch("tx-1");
    Transaction other = base;
    c.change(other);
    EXPECT_EQ(same_booking(base, other), c.same) << c.key;
    EXPECT_EQ(same_booking(other, base), c.same) << c.key << ", the other way round";
    covered.push_back(c.key);
  }
  const auto keys = json::table_of<Transaction>().names();
  std::vector<std::string_view> all(keys.begin(), keys.end());
  std::sort(all.begin(), all.end());
  std::sort(covered.begin(), covered.end());
  EXPECT_EQ(covered, all) << "every key of Transaction has its case";
}

}  // namespace
}  // namespace tarnu::ledger
