/*
 * Books a proposal's ledger actions into a working vault and, separately, holds their amounts
 * against the capture's raw text. The first function appends accounts, transactions and reversals
 * in list order and validates the ledger once at the end. On a refusal it leaves behind what it
 * had appended, so the caller must drop the working copy. The second function changes nothing and
 * judges secrecy by the vault as it was before the proposal.
 */
#include "vault/finance_actions.hpp"

#include <array>
#include <string_view>
#include <type_traits>

#include "ledger/amounts.hpp"
#include "ledger/reversal.hpp"
#include "ledger/text_amounts.hpp"
#include "ledger/validation.hpp"
#include "platform/flat_id_set.hpp"
#include "platform/unicode.hpp"
#include "vault/validation.hpp"

namespace tarnu::vault {

namespace {

// Matched as substrings, so "大约" is caught by "约". The array size must equal the number of words:
// a spare slot would be an empty view, which is found in every text.
constexpr std::array<std::string_view, 10> kHedgeWords = {"左右", "大概", "约",   "差不多", "多元",
                                                          "多块", "几百", "几十", "不到",   "超过"};

// The first transaction of the working list with an id, the ones that
// earlier actions appended included. The index is built at the first
// reversal and then kept up to date; it views the list's id texts, so the
// list must not reallocate meanwhile (the caller reserves room for every
// action).
class TransactionFinder {
 public:
  explicit TransactionFinder(const std::vector<ledger::Transaction>& transactions) : transactions_(transactions) {}

  const ledger::Transaction* find(std::string_view id) {
    // Catches up with what was appended since the last call. With 5 transactions the first call
    // indexes positions 0 to 4; after one append the next call adds only position 5.
    for (; indexed_ < transactions_.size(); ++indexed_) by_id_.try_emplace(transactions_[indexed_].id, indexed_);
    const size_t* at = by_id_.find(id);
    return at != nullptr ? &transactions_[*at] : nullptr;
  }

 private:
  const std::vector<ledger::Transaction>& transactions_;
  platform::FlatIdMap<size_t> by_id_;
  size_t indexed_ = 0;
};

bool has_hedge_word(std::string_view text) {
  for (std::string_view word : kHedgeWords) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

Result<void> apply_finance_actions(Snapshot& working, const std::vector<ledger::Action>& actions,
                                   const capture::Capture& capture) {
  if (actions.size() > kMaxFinanceActions) return fail("一次最多 30 个账本动作");
  // Each action appends at most one transaction, so this room is enough for the whole loop.
  working.transactions.reserve(working.transactions.size() + actions.size());
  TransactionFinder finder(working.transactions);
  for (const ledger::Action& action : actions) {
    if (const auto* add = std::get_if<ledger::AccountAdd>(&action)) {
      working.ledger_accounts.push_back(add->account);
    } else if (const auto* booking = std::get_if<ledger::LedgerAdd>(&action)) {
      // The blank test is needed because an empty evidence text would be found in any raw text.
      if (platform::is_blank(booking->evidence) || capture.raw_text.find(booking->evidence) == std::string::npos) {
        return fail("流水缺少原文依据");
      }
      ledger::Transaction transaction = booking->transaction;
      // Overwrites whatever source capture the proposal named, so a booking is tied to the capture
      // it really came from.
      transaction.source.capture_id = capture.id;
      working.transactions.push_back(std::move(transaction));
    } else {
      // Takes the one alternative left; std::get would throw for an action type added later
      // without a branch of its own.
      const auto& reverse = std::get<ledger::LedgerReverse>(action);
      const ledger::Transaction* target = finder.find(reverse.transaction_id);
      if (target == nullptr) return fail("原流水不存在");
      Result<ledger::Transaction> reversal =
          ledger::build_reversal(*target, reverse.id, reverse.idempotency_key, reverse.occurred_at);
      if (!reversal) return reversal.take_error();
      working.transactions.push_back(std::move(*reversal));
    }
  }
  // Only the finished ledger is checked, so an account may stand after a booking that uses it in
  // the action list.
  return ledger::validate_ledger(ledger_parts(working));
}

Result<void> check_finance_amounts(const Snapshot& before, const capture::Capture& capture,
                                   const capture::Proposal& proposal) {
  // Without finance actions, open uncertainties and unreviewed numbers do not matter here.
  if (proposal.finance_actions.empty()) return {};
  if (!proposal.uncertainty.empty()) return fail("请先处理金额或账户待确认项");
  // Past this line, numbers that are not reviewed can only belong to typed text.
  if (capture.input_type != "text" && !proposal.numbers_reviewed) return fail("请核对语音或剪贴板中的金额");

  // The SECRET records of the vault before the proposal, found once.
  platform::FlatIdSet secret_accounts, secret_transactions;
  for (const ledger::Account& account : before.ledger_accounts) {
    if (account.privacy == "SECRET") secret_accounts.insert(account.id);
  }
  for (const ledger::Transaction& transaction : before.transactions) {
    if (transaction.privacy == "SECRET") secret_transactions.insert(transaction.id);
  }

  for (const ledger::Action& action : proposal.finance_actions) {
    if (const auto* booking = std::get_if<ledger::LedgerAdd>(&action)) {
      // A review replaces the comparison with the raw text, but not the secrecy checks below.
      if (!proposal.numbers_reviewed) {
        for (const ledger::Leg& leg : booking->transaction.legs) {
          Result<ledger::MinorUnits> units = ledger::parse_amount(leg.money);
          if (!units) return units.take_error();
          // Parsing comes first, so a malformed amount is refused even when it occurs in the text.
          // A zero leg need not be mentioned; every other leg must be.
          if (*units != 0 && !ledger::amount_in_text(leg.money.amount, capture.raw_text)) {
            return fail("金额不在原文中，请手动核对");
          }
        }
        // One such word anywhere in the text refuses the booking, even if it belongs to another
        // amount. Proposals that only add accounts or reverse transactions never get here.
        if (has_hedge_word(capture.raw_text)) return fail("原文金额不精确，请手动核对");
      }
      for (const ledger::Leg& leg : booking->transaction.legs) {
        if (secret_accounts.contains(leg.account_id)) return fail("提案不可使用秘密账户");
      }
    } else if (const auto* reverse = std::get_if<ledger::LedgerReverse>(&action)) {
      if (secret_transactions.contains(reverse->transaction_id)) return fail("提案不可访问秘密流水");
    }
  }
  return {};
}

}  // namespace tarnu::vault
