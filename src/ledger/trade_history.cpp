#include "ledger/trade_history.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "ledger/amounts.hpp"
#include "platform/flat_id_set.hpp"
#include "platform/prefetch.hpp"
#include "platform/text_hash.hpp"

namespace tarnu::ledger {
namespace {

constexpr const char* kBadTradeLayout = "交易必须包含持仓、资金及逐币种清算分录";
constexpr const char* kMixedQuoteCurrency = "同一持仓账户需使用同一计价币种，请另建账户";
constexpr const char* kHoldingOverflow = "持仓超限";
constexpr const char* kOversold = "交易历史存在超卖，请检查日期或冲正";

// The replay order.
bool before(const TradeTime& a, const TradeTime& b) {
  if (a.occurred_at != b.occurred_at) return a.occurred_at < b.occurred_at;
  if (a.created_at != b.created_at) return a.created_at < b.created_at;
  return a.id < b.id;
}

// The first bytes of an order text, zero-padded, so that the sort compares
// within one compact array. Prefixes that differ order their texts as the
// texts themselves would: bytes compare unsigned, and a text that ends
// sorts before any longer one, as its padding does. Equal prefixes mean
// equal texts only when both texts are whole: at most kBytes long and free
// of zero bytes, which the padding would hide.
struct TextPrefix {
  static constexpr size_t kBytes = 16;
  std::array<unsigned char, kBytes> bytes{};
  bool whole = false;

  explicit TextPrefix(std::string_view text) {
    const size_t copied = std::min(text.size(), kBytes);
    std::memcpy(bytes.data(), text.data(), copied);
    whole = text.size() <= kBytes && text.find('\0') == std::string_view::npos;
  }
};

// One trade in the sort: the prefixes of its order texts and its place.
struct SortEntry {
  TextPrefix occurred_at;
  TextPrefix created_at;
  TextPrefix id;
  uint32_t trade;
};

struct HoldingState {
  MinorUnits quantity = 0;
  std::optional<uint32_t> quote;  // that of the holding's first trade
};

bool is_kind(const Account* account, std::string_view kind) { return account != nullptr && account->kind == kind; }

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

void order_trades(std::vector<Transaction>& trades) {
  std::stable_sort(trades.begin(), trades.end(), order_trades_by_time);
}

void order_transactions_by_id(std::vector<Transaction>& transactions) {
  std::stable_sort(transactions.begin(), transactions.end(),
                   [](const Transaction& a, const Transaction& b) { return a.id < b.id; });
}

Result<void> check_trade_history(const std::vector<Account>& accounts,
                                 const std::vector<Transaction>& transactions) {
  return check_trade_history(index_accounts(accounts), transactions);
}

Result<void> check_trade_history(const AccountsById& accounts, const std::vector<Transaction>& transactions) {
  // A reversed trade and its reversal both leave the replay, whatever kind
  // the reversal claims. Both passes walk the whole list, which a full
  // ledger makes larger than the cache, so they probe a few ahead.
  platform::FlatIdSet reversed;
  platform::walk_probing_ahead<Transaction>(
      transactions, 8,
      [&reversed](const Transaction& t) {
        if (t.reversal_of) reversed.prefetch(*t.reversal_of);
      },
      [&reversed](const Transaction& t) {
        if (t.reversal_of) reversed.insert(*t.reversal_of);
        return true;
      });

  TradeReplay replay(accounts);
  for (const Transaction& t : transactions) {
    if (t.kind == "TRADE" && !t.reversal_of) replay.add(t);
  }
  return replay.replay(reversed);
}

uint64_t TradeReplay::HoldingHash::operator()(const Holding& h) const {
  return platform::combine_hashes(platform::hash_text(h.first), platform::hash_text(h.second));
}

template <class Numbers, class Key, class Copy>
uint32_t TradeReplay::number_of(Numbers& numbers, const Key& key, Copy copy) {
  if (const uint32_t* held = numbers.find(key)) return *held;
  const auto next = static_cast<uint32_t>(numbers.size());
  numbers.try_emplace(copy(key), next);
  return next;
}

void TradeReplay::add(const Transaction& trade) {
  times_.push_back({texts_.keep(trade.occurred_at), texts_.keep(trade.created_at), texts_.keep(trade.id)});
  Step& step = steps_.emplace_back();
  // Leg 4 carries the quote currency, so a trade with fewer legs has no
  // layout to replay.
  step.has_layout = trade.legs.size() >= 4 && has_trade_layout(accounts_, trade);
  if (!step.has_layout) return;
  const Leg& holding_leg = trade.legs[0];
  step.holding = number_of(holding_numbers_, Holding{holding_leg.account_id, holding_leg.money.asset},
                           [this](const Holding& h) {
                             return Holding{texts_.keep(h.first), texts_.keep(h.second)};
                           });
  step.quote = number_of(quote_numbers_, std::string_view(trade.legs[3].money.asset),
                         [this](std::string_view text) { return texts_.keep(text); });
  step.amount = parse_amount(holding_leg.money);
}

Result<void> TradeReplay::replay(const platform::FlatIdSet& reversed) const {
  std::vector<SortEntry> order;
  order.reserve(times_.size());
  for (size_t i = 0; i < times_.size(); ++i) {
    const TradeTime& time = times_[i];
    if (reversed.contains(time.id)) continue;
    order.push_back(
        {TextPrefix(time.occurred_at), TextPrefix(time.created_at), TextPrefix(time.id), static_cast<uint32_t>(i)});
  }
  // By the prefixes, text by text; where a prefix cannot tell, the whole
  // texts decide (the earlier ones are equal then, so `before` agrees).
  std::stable_sort(order.begin(), order.end(), [this](const SortEntry& a, const SortEntry& b) {
    for (auto field : {&SortEntry::occurred_at, &SortEntry::created_at, &SortEntry::id}) {
      const TextPrefix& pa = a.*field;
      const TextPrefix& pb = b.*field;
      if (const int c = std::memcmp(pa.bytes.data(), pb.bytes.data(), TextPrefix::kBytes); c != 0) return c < 0;
      if (!pa.whole || !pb.whole) return before(times_[a.trade], times_[b.trade]);
    }
    return false;
  });

  std::vector<HoldingState> holdings(holding_numbers_.size());
  for (const SortEntry& entry : order) {
    const Step& step = steps_[entry.trade];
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
