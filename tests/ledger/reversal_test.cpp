// Reversals: every leg booked again with the opposite sign in its asset's
// canonical form, the target's references kept and its source dropped.
#include "ledger/reversal.hpp"

#include <gtest/gtest.h>

#include "platform/clock.hpp"

namespace tarnu::ledger {
namespace {

// Builds a valid transaction that the tests then change one field at a time. The two legs cancel
// out, and both amounts have one decimal, so the canonical form with two is visible in the result.
// Only the second leg carries a project and a resource.
Transaction spend() {
  Transaction t;
  t.id = "tx-1";
  t.occurred_at = "2026-03-01";
  t.precision = "day";
  t.kind = "SPEND";
  t.legs = {{"cash", {"-12.5", "CNY"}, std::nullopt, std::nullopt},
            {"food", {"12.5", "CNY"}, std::string("proj"), std::string("res")}};
  t.payee = "Shop";
  t.note = "午饭";
  t.refs = Refs{std::string("order-1"), std::nullopt};
  t.source = Source{std::string("cap-1"), std::string("bank.csv")};
  t.idempotency_key = "k1";
  t.created_at = "2026-03-01T10:00:00+00:00";
  t.privacy = "PRIVATE";
  return t;
}

// The reversal takes its creation time from the platform clock, so the clock is fixed for each
// test. GoogleTest calls TearDown even after a failed ASSERT, so the fixed time does not reach
// later tests.
class ReversalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_clock_for_testing([] { return platform::UtcTime{1767225600, 0}; });  // 2026-01-01
  }
  void TearDown() override { platform::set_clock_for_testing(nullptr); }
};

TEST_F(ReversalTest, NegatesEveryLegCanonicallyAndKeepsTheRest) {
  Result<Transaction> r = build_reversal(spend(), "rev-1", "rk", "2026-03-02");
  ASSERT_TRUE(r.ok()) << r.error();
  // Starting from a fresh spend() means that fields not reassigned below, such as payee, refs and
  // privacy, must be carried over unchanged.
  Transaction expected = spend();
  expected.id = "rev-1";
  expected.idempotency_key = "rk";
  expected.occurred_at = "2026-03-02";
  expected.reversal_of = "tx-1";
  expected.created_at = "2026-01-01T00:00:00+00:00";
  expected.source = Source{};
  expected.note = "冲正：午饭";
  // The sign flips and the text is padded to two decimals for CNY: -12.5 becomes 12.50, and 12.5
  // becomes -12.50.
  expected.legs[0].money = {"12.50", "CNY"};
  expected.legs[1].money = {"-12.50", "CNY"};
  EXPECT_EQ(*r, expected);
}

TEST_F(ReversalTest, RefusalsAndTheBareNote) {
  Transaction no_note = spend();
  no_note.note.reset();
  // Without a note the prefix stands alone, so a reversal still has a note.
  EXPECT_EQ(build_reversal(no_note, "r", "k", "2026-03-02")->note, std::optional<std::string>("冲正："));

  Transaction reversal = spend();
  reversal.reversal_of = "tx-0";
  EXPECT_EQ(build_reversal(reversal, "r", "k", "2026-03-02").error(), "不能冲正冲正记录");

  Transaction bad_amount = spend();
  // Three decimals are more than CNY allows, and the amount is refused rather than rounded. The
  // fault sits in the second leg, so checking only the first would miss it.
  bad_amount.legs[1].money.amount = "12.505";
  EXPECT_EQ(build_reversal(bad_amount, "r", "k", "2026-03-02").error(), "金额必须是符合币种精度的十进制字符串");

  Transaction bad_asset = spend();
  bad_asset.legs[0].money.asset = "XXX";
  EXPECT_EQ(build_reversal(bad_asset, "r", "k", "2026-03-02").error(), "未知币种");
}

}  // namespace
}  // namespace tarnu::ledger
