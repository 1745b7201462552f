// Finance actions: booking accounts, transactions and reversals into the
// working vault with the ledger's validation after them, and the amounts
// held against the raw text before a proposal is confirmed.
#include "vault/finance_actions.hpp"

#include "engine_fixture.hpp"
#include "support/change_cases.hpp"
#include "vault/application.hpp"

namespace tarnu::vault::testing {
namespace {

using ledger::AccountAdd;
using ledger::Action;
using ledger::LedgerAdd;
using ledger::LedgerReverse;

// The evidence in lunch() repeats this sentence character for character, so a booking finds its
// support in a vault built on it. The 30 in it is also what the amount check looks for.
const std::string kRaw = "午饭花了 30 元";

// The evidence stays fixed while id and amount vary, so a case with another amount, say 300, still
// quotes the text correctly and can fail on the amount alone.
LedgerAdd lunch(std::string id = "tx-lunch", std::string amount = "30") {
  return LedgerAdd{make_spend(std::move(id), std::move(amount)), "午饭花了 30 元"};
}

// The key follows from the id, rev-1 giving key-rev-1, so two reversals with different ids also
// differ in key. id is copied into its field, not moved, because the next initializer still reads
// it.
LedgerReverse reverse(std::string target, std::string id = "rev-1") {
  return LedgerReverse{std::move(target), id, "key-" + id, "2026-03-02"};
}

struct Fixture {
  Snapshot snapshot = base_vault(kRaw);
  std::vector<Action> actions;
};

// Books straight into f.snapshot, so a test can look at the resulting ledger in its fixture
// afterwards.
std::string apply_answer(Fixture& f) {
  Result<void> r = apply_finance_actions(f.snapshot, f.actions, capture_of(f.snapshot));
  return r.ok() ? std::string() : r.error();
}

class FinanceActions : public TickingClock {};

TEST_F(FinanceActions, RefusalsAndTheLedgerCheck) {
  const std::vector<test_support::ChangeCase<Fixture>> cases = {
      {"thirty actions",
       [](Fixture& f) {
         // Thirty is the most one list may hold, and the ids tx-10 to tx-39 stay clear of tx-1,
         // which the base vault has. The next case repeats one booking 31 times and is still
         // refused for its count, not for the repeated id.
         for (int i = 0; i < 30; ++i) f.actions.push_back(lunch("tx-" + std::to_string(i + 10)));
         for (int i = 0; i < 30; ++i) std::get<LedgerAdd>(f.actions[i]).transaction.idempotency_key += "x";
       },
       ""},
      {"thirty-one actions", [](Fixture& f) { f.actions = std::vector<Action>(31, lunch()); },
       "一次最多 30 个账本动作"},
      {"blank evidence",
       [](Fixture& f) {
         LedgerAdd a = lunch();
         // Two spaces are not an empty string, yet they count as no evidence.
         a.evidence = "  ";
         f.actions = {a};
       },
       "流水缺少原文依据"},
      {"full-width digits are other text",
       [](Fixture& f) {
         LedgerAdd a = lunch();
         a.evidence = "午饭花了 ３０ 元";
         f.actions = {a};
       },
       "流水缺少原文依据"},
      {"no such transaction", [](Fixture& f) { f.actions = {reverse("tx-x")}; }, "原流水不存在"},
      {"a reversal of a reversal",
       [](Fixture& f) {
         // The second action targets rev-1, which exists only because the first action has just
         // booked it: each action sees the work of those before it.
         f.actions = {reverse("tx-1"), reverse("rev-1", "rev-2")};
       },
       "不能冲正冲正记录"},
      {"a second reversal",
       [](Fixture& f) {
         // The second reversal has its own id and key, which leaves the repeated target tx-1 as
         // the reason for the refusal.
         f.actions = {reverse("tx-1"), reverse("tx-1", "rev-2")};
       },
       "重复或无效冲正"},
      {"a booking the ledger refuses",
       [](Fixture& f) {
         LedgerAdd a = lunch();
         // The evidence is in order here; the unknown account comes to light in the ledger's
         // validation after the booking.
         a.transaction.legs[0].account_id = "nope";
         f.actions = {a};
       },
       "流水账户不存在"},
      {"an empty list still validates the ledger",
       [](Fixture& f) { f.snapshot.transactions[0].legs[0].account_id = "nope"; }, "流水账户不存在"},
      {"an account and a booking on it",
       [](Fixture& f) {
         LedgerAdd a = lunch();
         // wallet is not in the base vault. It comes from the account action ahead of the booking
         // in the same list.
         a.transaction.legs[0].account_id = "wallet";
         f.actions = {AccountAdd{make_account("wallet", "ASSET")}, a};
       },
       ""},
      {"an account the ledger refuses",
       [](Fixture& f) { f.actions = {AccountAdd{make_account("wallet", "SAVINGS")}}; }, "账户类型无效"},
      {"a booking reversed in the same list",
       [](Fixture& f) {
         f.actions = {lunch(), reverse("tx-lunch")};
       },
       ""},
  };
  test_support::run_change_cases(
      cases, [] { return Fixture{}; }, apply_answer);
}

TEST_F(FinanceActions, BookingsNameTheCaptureAndReversalsNegate) {
  Fixture f;
  LedgerAdd a = lunch();
  // The booking arrives with a foreign capture id. Booking replaces it with the capture being
  // applied, cap-1, and leaves the import name as it was.
  a.transaction.source = ledger::Source{std::string("cap-other"), std::string("bank.csv")};
  f.actions = {a, reverse("tx-1")};
  ASSERT_EQ(apply_answer(f), "");
  // Two transactions come with the base vault, so the booking stands at index 2 and the reversal
  // at index 3.
  ASSERT_EQ(f.snapshot.transactions.size(), 4u);
  const ledger::Transaction& booked = f.snapshot.transactions[2];
  EXPECT_EQ(booked.source.capture_id, "cap-1");
  EXPECT_EQ(booked.source.import, "bank.csv");
  const ledger::Transaction& reversal = f.snapshot.transactions[3];
  EXPECT_EQ(reversal.reversal_of, "tx-1");
  // tx-1 carries -12.50 and 12.50 on these legs; the reversal keeps their order and flips each
  // sign.
  EXPECT_EQ(reversal.legs[0].money.amount, "12.50");
  EXPECT_EQ(reversal.legs[1].money.amount, "-12.50");
  EXPECT_EQ(reversal.source, ledger::Source{});
}

struct AmountFixture {
  Snapshot before = base_vault(kRaw);
  capture::Proposal proposal;
  // Replaces the text the amounts are searched in; the evidence inside the actions does not follow
  // it.
  void say(std::string raw) { before.captures[0].raw_text = std::move(raw); }
};

TEST(CheckFinanceAmounts, RulesInOrder) {
  const std::vector<test_support::ChangeCase<AmountFixture>> cases = {
      {"written in the text", [](AmountFixture& f) { f.proposal.finance_actions = {lunch()}; }, ""},
      {"no finance actions pass whatever is open", [](AmountFixture& f) { f.proposal.uncertainty = {"多少钱？"}; },
       ""},
      {"open questions",
       [](AmountFixture& f) {
         f.proposal.finance_actions = {lunch()};
         f.proposal.uncertainty = {"哪个账户？"};
       },
       "请先处理金额或账户待确认项"},
      {"a voice capture not reviewed",
       [](AmountFixture& f) {
         // The text still contains the 30, so the refusal comes from the input type and the
         // missing review.
         f.before.captures[0].input_type = "voice";
         f.proposal.finance_actions = {lunch()};
       },
       "请核对语音或剪贴板中的金额"},
      {"a reviewed voice capture skips amounts and hedges",
       [](AmountFixture& f) {
         f.before.captures[0].input_type = "clipboard";
         // This text has a hedge word, 大概, and no figure at all. Either would refuse an unreviewed
         // proposal.
         f.say("午饭大概花了不少");
         f.proposal.numbers_reviewed = true;
         f.proposal.finance_actions = {lunch()};
       },
       ""},
      {"reviewed numbers still keep SECRET accounts out",
       [](AmountFixture& f) {
         f.proposal.numbers_reviewed = true;
         LedgerAdd a = lunch();
         a.transaction.legs[0].account_id = "safe";
         f.proposal.finance_actions = {a};
       },
       "提案不可使用秘密账户"},
      {"reviewed numbers still keep SECRET transactions out",
       [](AmountFixture& f) {
         f.proposal.numbers_reviewed = true;
         f.proposal.finance_actions = {reverse("tx-secret")};
       },
       "提案不可访问秘密流水"},
      {"an amount that does not parse",
       [](AmountFixture& f) { f.proposal.finance_actions = {lunch("tx-9", "30.001")}; },
       "金额必须是符合币种精度的十进制字符串"},
      {"an amount not in the text", [](AmountFixture& f) { f.proposal.finance_actions = {lunch("tx-9", "300")}; },
       "金额不在原文中，请手动核对"},
      {"a zero amount is not looked for",
       [](AmountFixture& f) { f.proposal.finance_actions = {lunch("tx-9", "0")}; }, ""},
      {"a hedge word inside a longer word",
       [](AmountFixture& f) {
         // 约 (about) is found inside 合约 (contract), since hedge words are matched without regard
         // to word boundaries. The exact 30 later in the text does not help.
         f.say("合约到期，午饭花了 30 元");
         f.proposal.finance_actions = {lunch()};
       },
       "原文金额不精确，请手动核对"},
      {"colloquial Chinese is read as meant",
       [](AmountFixture& f) {
         // A last digit without a unit counts in the next lower unit: 两千五 is 2000 + 5 x 100 =
         // 2500. The next case holds the same words against 2005 and is refused.
         f.say("房租两千五");
         f.proposal.finance_actions = {lunch("tx-9", "2500")};
       },
       ""},
      {"a colloquial amount is not its digit-by-digit reading",
       [](AmountFixture& f) {
         f.say("房租两千五");
         f.proposal.finance_actions = {lunch("tx-9", "2005")};
       },
       "金额不在原文中，请手动核对"},
      {"an account made SECRET by the same proposal is not looked up",
       [](AmountFixture& f) {
         LedgerAdd a = lunch();
         // The check reads accounts from the vault as it was before the proposal, where new-safe
         // does not exist, so its SECRET mark goes unseen.
         a.transaction.legs[0].account_id = "new-safe";
         f.proposal.finance_actions = {AccountAdd{make_account("new-safe", "ASSET", "SECRET")}, a};
       },
       ""},
      {"actions are met in order",
       [](AmountFixture& f) {
         // Both actions would be refused; the answer is that of the first.
         f.proposal.finance_actions = {lunch("tx-9", "300"), reverse("tx-secret")};
       },
       "金额不在原文中，请手动核对"},
  };
  test_support::run_change_cases(
      cases, [] { return AmountFixture{}; },
      [](const AmountFixture& f) {
        const Result<void> r = check_finance_amounts(f.before, capture_of(f.before), f.proposal);
        return r.ok() ? std::string() : r.error();
      });
}

TEST_F(FinanceActions, ApplicationBooksAfterTheGraphAndValidatesOnce) {
  Snapshot s = base_vault(kRaw);
  capture::Proposal p;
  p.finance_actions = {lunch()};
  Result<AppliedProposal> r = apply_proposal(s, capture_of(s), p);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->snapshot.transactions.size(), 3u);
  EXPECT_TRUE(r->entity_ids.empty());  // finance actions touch no entity

  // Text, amount and evidence still agree, so the proposal gets as far as the ledger, which
  // refuses the repeated id.
  p.finance_actions = {lunch("tx-1")};  // an id the ledger holds already
  r = apply_proposal(s, capture_of(s), p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "重复账本记录 ID");
}

}  // namespace
}  // namespace tarnu::vault::testing
