#include "ledger/trade_history.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "ledger/amounts.hpp"
#include "platform/flat_id_set.hpp"
#include "platform/prefetch.hpp"
#include "platform/text_arena.hpp"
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

// A trade's place in the replay order: copies of its three order texts.
struct TimeKey {
  std::string_view occurred_at;
  std::string_view created_at;
  std::string_view id;
};

bool before(const TimeKey& a, const TimeKey& b) {
  if (a.occurred_at != b.occurred_at) return a.occurred_at < b.occurred_at;
  if (a.created_at != b.created_at) return a.created_at < b.created_at;
  return a.id < b.id;
}

// What the replay needs of one trade, taken in list order (where reading
// the transactions is sequential) so that the replay in time order reads
// only these: whether it has the layout and, if so, its holding and quote
// currency as small numbers and its holding leg's amount.
struct ReplayStep {
  bool has_layout = false;
  uint32_t holding = 0;
  uint32_t quote = 0;
  Result<MinorUnits> amount = MinorUnits{0};
};

struct HoldingState {
  MinorUnits quantity = 0;
  std::optional<uint32_t> quote;  // that of the holding's first trade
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
  return before({a.occurred_at, a.created_at, a.id}, {b.occurred_at, b.created_at, b.id});
}

Result<void> check_trade_history(const std::vector<Account>& accounts,
                                 const std::vector<Transaction>& transactions) {
  return check_trade_history(index_accounts(accounts), transactions);
}

Result<void> check_trade_history(const AccountsById& accounts,
                                 const std::vector<Transaction>& transactions) {
  // A reversed trade and its reversal both leave the replay, whatever kind
  // the reversal claims. Both passes walk the whole list, which a full
  // ledger makes larger than the cache, so they probe a few ahead.
  platform::FlatIdSet reversed;
  platform::walk_probing_ahead<Transaction>(
      transactions, 8, [&reversed](const Transaction& t) {
        if (t.reversal_of) reversed.prefetch(*t.reversal_of);
      },
      [&reversed](const Transaction& t) {
        if (t.reversal_of) reversed.insert(*t.reversal_of);
        return true;
      });

  std::vector<const Transaction*> trades;
  platform::walk_probing_ahead<Transaction>(
      transactions, 8, [&reversed](const Transaction& t) { reversed.prefetch(t.id); },
      [&](const Transaction& t) {
        if (t.kind == "TRADE" && !t.reversal_of && !reversed.contains(t.id)) trades.push_back(&t);
        return true;
      });
  return replay_trades(accounts, std::move(trades));
}

Result<void> replay_trades(const AccountsById& accounts, std::vector<const Transaction*> trades) {
  const size_t count = trades.size();
  // The sort compares copies of the order texts packed in one arena, not
  // the texts inside the transactions: a full ledger is far larger than
  // the cache, and each comparison would reach into two of them.
  platform::TextArena texts;
  std::vector<TimeKey> keys;
  keys.reserve(count);
  std::vector<ReplayStep> steps(count);
  platform::FlatMap<Holding, uint32_t, HoldingHash> holding_numbers;
  platform::FlatIdMap<uint32_t> quote_numbers;
  for (size_t i = 0; i < count; ++i) {
    const Transaction& trade = *trades[i];
    keys.push_back({texts.keep(trade.occurred_at), texts.keep(trade.created_at), texts.keep(trade.id)});
    // Leg 4 carries the quote currency, so a trade with fewer legs has no
    // layout to replay.
    ReplayStep& step = steps[i];
    step.has_layout = trade.legs.size() >= 4 && has_trade_layout(accounts, trade);
    if (!step.has_layout) continue;
    const Leg& holding_leg = trade.legs[0];
    const auto next_holding = static_cast<uint32_t>(holding_numbers.size());
    step.holding = *holding_numbers.try_emplace(Holding{holding_leg.account_id, holding_leg.money.asset}, next_holding)
                        .first;
    const auto next_quote = static_cast<uint32_t>(quote_numbers.size());
    step.quote = *quote_numbers.try_emplace(trade.legs[3].money.asset, next_quote).first;
    step.amount = parse_amount(holding_leg.money);
  }

  std::vector<uint32_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = static_cast<uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), [&keys](uint32_t a, uint32_t b) { return before(keys[a], keys[b]); });

  std::vector<HoldingState> holdings(holding_numbers.size());
  for (uint32_t i : order) {
    const ReplayStep& step = steps[i];
    if (!step.has_layout) return fail(kBadTradeLayout);
    HoldingState& state = holdings[step.holding];
    if (!state.quote) {
      state.quote = step.quote;
    } else if (*state.quote != step.quote) {
      return fail(kMixedQuoteCurrency);
    }
    if (!step.amount) return fail(step.amount.error());
    MinorUnits sum;
    if (__builtin_add_overflow(state.quantity, *step.amount, &sum)) return fail(kHoldingOverflow);
    state.quantity = sum;
    if (sum < 0) return fail(kOversold);
  }
  return {};
}

}  // namespace tarnu::ledger
