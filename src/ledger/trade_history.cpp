#include "ledger/trade_history.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "ledger/amounts.hpp"
#include "platform/flat_id_set.hpp"
#include "platform/text_hash.hpp"

namespace tarnu::ledger {
namespace {

constexpr const char* kBadTradeLayout = "交易必须包含持仓、资金及逐币种清算分录";
constexpr const char* kMixedQuoteCurrency = "同一持仓账户需使用同一计价币种，请另建账户";
constexpr const char* kHoldingOverflow = "持仓超限";
constexpr const char* kOversold = "交易历史存在超卖，请检查日期或冲正";

// A holding: the account of a trade's first leg and the asset it holds.
using Holding = std::pair<std::string_view, std::string_view>;

struct HoldingHash {
  uint64_t operator()(const Holding& h) const {
    return platform::combine_hashes(platform::hash_text(h.first), platform::hash_text(h.second));
  }
};

struct HoldingState {
  MinorUnits quantity = 0;
  std::string_view quote;  // the asset of leg 4 of the holding's first trade
};

bool is_kind(const Account* account, std::string_view kind) {
  return account != nullptr && account->kind == kind;
}

// True when `leg` carries `asset` and an amount that is exactly `negated`.
bool cancels(const Leg& leg, std::string_view asset, const Result<MinorUnits>& amount) {
  if (leg.money.asset != asset || !amount.ok()) return false;
  const Result<MinorUnits> own = parse_amount(leg.money);
  return own.ok() && *own == -*amount;
}

// The layout of the clearing legs: exactly two legs on EQUITY accounts, one
// of which cancels the holding leg in the traded asset, and not both in the
// traded asset (then the cash side would have no clearing entry).
bool has_trade_layout(const AccountsById& accounts, const Transaction& trade) {
  const Leg& holding = trade.legs.front();
  if (!is_kind(find_account(accounts, holding.account_id), "ASSET")) return false;
  const Leg* clearing[2] = {nullptr, nullptr};
  size_t count = 0;
  for (const Leg& leg : trade.legs) {
    if (!is_kind(find_account(accounts, leg.account_id), "EQUITY")) continue;
    if (count < 2) clearing[count] = &leg;
    ++count;
  }
  if (count != 2) return false;
  const Result<MinorUnits> amount = parse_amount(holding.money);
  const std::string_view asset = holding.money.asset;
  if (!cancels(*clearing[0], asset, amount) && !cancels(*clearing[1], asset, amount)) return false;
  if (clearing[0]->money.asset == asset && clearing[1]->money.asset == asset) return false;
  return true;
}

}  // namespace

bool order_trades_by_time(const Transaction& a, const Transaction& b) {
  if (a.occurred_at != b.occurred_at) return a.occurred_at < b.occurred_at;
  if (a.created_at != b.created_at) return a.created_at < b.created_at;
  return a.id < b.id;
}

Result<void> check_trade_history(const std::vector<Account>& accounts,
                                 const std::vector<Transaction>& transactions) {
  return check_trade_history(index_accounts(accounts), transactions);
}

Result<void> check_trade_history(const AccountsById& accounts,
                                 const std::vector<Transaction>& transactions) {
  // A reversed trade and its reversal both leave the replay, whatever kind
  // the reversal claims.
  platform::FlatIdSet reversed;
  for (const Transaction& t : transactions) {
    if (t.reversal_of) reversed.insert(*t.reversal_of);
  }

  std::vector<const Transaction*> trades;
  for (const Transaction& t : transactions) {
    if (t.kind == "TRADE" && !t.reversal_of && !reversed.contains(t.id)) trades.push_back(&t);
  }
  if (trades.empty()) return {};
  std::stable_sort(trades.begin(), trades.end(), [](const Transaction* a, const Transaction* b) {
    return order_trades_by_time(*a, *b);
  });

  platform::FlatMap<Holding, HoldingState, HoldingHash> holdings;
  for (const Transaction* trade : trades) {
    // Leg 4 carries the quote currency, so a trade with fewer legs has no
    // layout to replay.
    if (trade->legs.size() < 4 || !has_trade_layout(accounts, *trade)) return fail(kBadTradeLayout);
    const Leg& holding_leg = trade->legs[0];
    const std::string_view quote = trade->legs[3].money.asset;

    auto [entry, first_trade] = holdings.try_emplace(Holding{holding_leg.account_id, holding_leg.money.asset});
    HoldingState& state = *entry;
    if (first_trade) {
      state.quote = quote;
    } else if (state.quote != quote) {
      return fail(kMixedQuoteCurrency);
    }

    Result<MinorUnits> amount = parse_amount(holding_leg.money);
    if (!amount) return amount.take_error();
    MinorUnits sum;
    if (__builtin_add_overflow(state.quantity, *amount, &sum)) return fail(kHoldingOverflow);
    state.quantity = sum;
    if (sum < 0) return fail(kOversold);
  }
  return {};
}

}  // namespace tarnu::ledger
