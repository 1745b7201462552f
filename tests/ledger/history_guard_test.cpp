// The ledger history guard: a save may append to the ledger but never edit
// or drop what was booked, change the kind or asset of an account that
// carries stored transactions, or rewrite an allocation rule other than by
// an end date from today on. Each case changes a stored ledger in one way.
#include "ledger/history_guard.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "validation_fixture.hpp"

namespace tarnu::ledger {
namespace {

using testing::make_account;
using testing::make_leg;
using testing::make_transaction;

// Stands for a passed check, so that answer() can give both outcomes as one string.
const std::string kOk;
const std::string kBooked = "流水不可修改或删除，请冲正";
const std::string kUsedAccount = "已有流水的账户不能改变类型或币种";
const std::string kRuleRemoved = "历史分摊不能删除";
const std::string kRuleRewritten = "历史分摊不能改写，请创建新生效版本";

// Owns the three lists so that a case can edit them in place; view() bundles them in the form the
// guard takes.
struct Ledger {
  std::vector<Account> accounts;
  std::vector<Transaction> transactions;
  std::vector<Allocation> rules;
  LedgerHistory view() const { return LedgerHistory{accounts, transactions, rules}; }
};

// Resource and shares are the same for every rule built here, so a case that alters a weight or
// the resource departs from the stored rule in that one point.
Allocation rule(std::string id, std::string from, std::optional<std::string> to) {
  Allocation a;
  a.id = std::move(id);
  a.resource_id = "server";
  a.effective_from = std::move(from);
  a.effective_to = std::move(to);
  a.shares = {Share{"project-a", 0.5}, Share{"project-b", 0.5}};
  return a;
}

// Stored: cash and food carry one lunch; "spare" carries nothing; a rule
// in effect, one starting next year and one that already ended.
Ledger stored_ledger() {
  Ledger l;
  // The cases rely on this order: erasing the first account removes the used "cash", and pop_back
  // removes the unused "spare".
  l.accounts = {make_account("cash", "ASSET", "CNY"), make_account("food", "EXPENSE", "CNY"),
                make_account("spare", "ASSET", "CNY")};
  l.transactions = {make_transaction("lunch", "SPEND", "2026-12-01",
                                     {make_leg("cash", "-12.50", "CNY"), make_leg("food", "12.50", "CNY")})};
  // Cases address these rules by index: 0 is open-ended, 1 has not started yet and 2 ended on
  // 2025-12-31.
  l.rules = {rule("current", "2026-01-01", std::nullopt), rule("next-year", "2027-06-01", std::nullopt),
             rule("ended", "2025-01-01", "2025-12-31")};
  return l;
}

// Returns a reference, so callers edit the ledger itself. An unknown id yields the first account,
// so a case must use an id that stored_ledger() creates, and the list must not be empty.
Account& account(Ledger& l, std::string_view id) {
  for (Account& a : l.accounts) {
    if (a.id == id) return a;
  }
  return l.accounts.front();
}

struct Case {
  const char* name;
  std::function<void(Ledger&)> change;
  std::string expected;
};

// The guard measures a rule's new end date against today's local date, so both the clock and the
// time zone are fixed before each test; otherwise the results would depend on the day and the
// machine.
class HistoryGuard : public ::testing::Test {
 protected:
  // Today is 2026-12-16 in the local zone of the test (UTC).
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the changed TZ; setenv alone need not affect later local-time
    // conversions.
    tzset();
    platform::set_clock_for_testing([] { return platform::UtcTime{1'797'379'200, 0}; });  // 2026-12-16T00:00:00Z
  }
  // Takes the fixed clock out again, so that it does not reach tests outside this fixture.
  void TearDown() override { platform::set_clock_for_testing(nullptr); }

  // The argument order matters: going from previous to next, an added transaction passes, but with
  // the two swapped the same pair would read as a removal.
  static std::string answer(const Ledger& previous, const Ledger& next) {
    Result<void> r = check_ledger_history(previous.view(), next.view());
    return r.ok() ? kOk : r.error();
  }
};

// With today at 2026-12-16, an open rule may end on the 16th or later but not on the 15th. The
// rule that ended on 2025-12-31 may keep that date or move to 2026-12-17, but not back to
// 2025-06-30, and its end may not be cleared. Stored transactions are compared as written, so
// "-12.5" in place of "-12.50" counts as an edit although the value is equal.
TEST_F(HistoryGuard, ChangesOfOneKindAgainstTheStoredLedger) {
  const std::vector<Case> cases = {
      {"unchanged", [](Ledger&) {}, kOk},
      {"a transaction appended",
       [](Ledger& l) {
         l.transactions.push_back(
             make_transaction("dinner", "SPEND", "2026-12-02",
                              {make_leg("cash", "-30.00", "CNY"), make_leg("food", "30.00", "CNY")}));
       },
       kOk},
      {"a reversal added beside the stored transaction",
       [](Ledger& l) {
         Transaction reversal =
             make_transaction("undo-lunch", "SPEND", "2026-12-01",
                              {make_leg("cash", "12.50", "CNY"), make_leg("food", "-12.50", "CNY")});
         // The link sits on the new transaction; "lunch" itself stays as stored, which is why the
         // guard lets this through.
         reversal.reversal_of = "lunch";
         l.transactions.push_back(reversal);
       },
       kOk},
      {"the same transactions in another order",
       [](Ledger& l) {
         // Inserting in front moves "lunch" to index 1, so this passes only if stored transactions
         // are not matched by their place in the list.
         l.transactions.insert(l.transactions.begin(), make_transaction("dinner", "SPEND", "2026-12-02",
                                                                        {make_leg("cash", "-1.00", "CNY"),
                                                                         make_leg("food", "1.00", "CNY")}));
       },
       kOk},
      {"a stored transaction removed", [](Ledger& l) { l.transactions.clear(); }, kBooked},
      {"only its note changed", [](Ledger& l) { l.transactions[0].note = "with tea"; }, kBooked},
      {"12.50 written as 12.5", [](Ledger& l) { l.transactions[0].legs[0].money.amount = "-12.5"; }, kBooked},
      {"a leg's project set", [](Ledger& l) { l.transactions[0].legs[1].project_id = "project-a"; }, kBooked},
      {"its source capture set", [](Ledger& l) { l.transactions[0].source.capture_id = "c1"; }, kBooked},
      {"its privacy changed", [](Ledger& l) { l.transactions[0].privacy = "SECRET"; }, kBooked},
      {"a used account renamed and archived",
       [](Ledger& l) {
         // Name and archived flag stay free on a used account; its kind, its asset and its
         // presence are what the guard holds fixed.
         account(l, "cash").name = "Wallet";
         account(l, "cash").archived = true;
       },
       kOk},
      {"a used account's kind changed", [](Ledger& l) { account(l, "cash").kind = "LIABILITY"; }, kUsedAccount},
      {"a used account's asset changed", [](Ledger& l) { account(l, "food").asset = "USD"; }, kUsedAccount},
      {"a used account's asset cleared", [](Ledger& l) { account(l, "food").asset.reset(); }, kUsedAccount},
      {"a used account removed", [](Ledger& l) { l.accounts.erase(l.accounts.begin()); }, kUsedAccount},
      {"an unused account changes kind and goes",
       [](Ledger& l) {
         // No stored leg names "spare", so neither its new kind nor its removal is refused.
         account(l, "spare").kind = "EXPENSE";
         l.accounts.pop_back();
       },
       kOk},
      {"a rule starting next year removed", [](Ledger& l) { l.rules.erase(l.rules.begin() + 1); }, kRuleRemoved},
      {"all rules removed", [](Ledger& l) { l.rules.clear(); }, kRuleRemoved},
      {"a weight changed from 0.5 to 0.6", [](Ledger& l) { l.rules[0].shares[0].weight = 0.6; }, kRuleRewritten},
      {"a share's project changed", [](Ledger& l) { l.rules[0].shares[1].project_id = "project-c"; },
       kRuleRewritten},
      {"a share added",
       [](Ledger& l) {
         // A weight of 0.0 leaves the sum at 1 and the two old shares as they were, yet the longer
         // list still counts as a rewrite.
         l.rules[0].shares.push_back(Share{"project-c", 0.0});
       },
       kRuleRewritten},
      {"the start moved", [](Ledger& l) { l.rules[0].effective_from = "2026-02-01"; }, kRuleRewritten},
      {"the resource changed", [](Ledger& l) { l.rules[0].resource_id = "nas"; }, kRuleRewritten},
      {"an end date of today added", [](Ledger& l) { l.rules[0].effective_to = "2026-12-16"; }, kOk},
      {"an end date next month added", [](Ledger& l) { l.rules[0].effective_to = "2027-01-16"; }, kOk},
      {"an end date of yesterday added", [](Ledger& l) { l.rules[0].effective_to = "2026-12-15"; }, kRuleRewritten},
      {"a past end date kept", [](Ledger&) {}, kOk},
      {"a past end date moved to tomorrow", [](Ledger& l) { l.rules[2].effective_to = "2026-12-17"; }, kOk},
      {"a past end date moved further back", [](Ledger& l) { l.rules[2].effective_to = "2025-06-30"; },
       kRuleRewritten},
      {"an end date removed", [](Ledger& l) { l.rules[2].effective_to.reset(); }, kRuleRewritten},
      {"a new rule added", [](Ledger& l) { l.rules.push_back(rule("new", "2026-12-01", std::nullopt)); }, kOk},
      // The three steps run in order: an edited transaction answers before
      // a changed account and a removed rule.
      {"transaction, account and rule all broken",
       [](Ledger& l) {
         l.rules.clear();
         account(l, "cash").kind = "LIABILITY";
         l.transactions[0].note = "x";
       },
       kBooked},
      {"account and rule broken",
       [](Ledger& l) {
         l.rules.clear();
         account(l, "cash").kind = "LIABILITY";
       },
       kUsedAccount},
  };
  const Ledger previous = stored_ledger();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so changes do not add up from one case to the next.
    Ledger next = stored_ledger();
    c.change(next);
    EXPECT_EQ(answer(previous, next), c.expected);
  }
}

TEST_F(HistoryGuard, AFirstSaveAlwaysPasses) {
  Ledger next = stored_ledger();
  // This kind change on a used account would be refused against the stored ledger; with an empty
  // previous ledger there is nothing to hold it to.
  next.accounts[0].kind = "LIABILITY";
  EXPECT_EQ(answer(Ledger{}, next), kOk);
}

TEST_F(HistoryGuard, AccountsNeedNoCheckWhenNoStoredTransactionHasLegs) {
  Ledger previous = stored_ledger();
  // Used accounts are found through the legs of stored transactions. The legs go before next is
  // copied, so both sides hold the same transaction and its comparison passes; without legs no
  // account counts as used, and all of them may go.
  previous.transactions[0].legs.clear();
  Ledger next = previous;
  next.accounts.clear();
  EXPECT_EQ(answer(previous, next), kOk);
}

TEST_F(HistoryGuard, TodayIsTheLocalDate) {
  // At 2026-12-16T00:00Z it is still the 15th five hours west of UTC, so
  // an end date of the 15th is not in the past there.
  setenv("TZ", "UTC+5", 1);
  tzset();
  Ledger next = stored_ledger();
  next.rules[0].effective_to = "2026-12-15";
  // The same end date is refused under UTC in the table above. EXPECT rather than ASSERT lets a
  // failure carry on to the lines that put the zone back.
  EXPECT_EQ(answer(stored_ledger(), next), kOk);
  setenv("TZ", "UTC", 1);
  tzset();
}

}  // namespace
}  // namespace tarnu::ledger
