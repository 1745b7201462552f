// The trade history check: every effective TRADE of the ledger replayed in
// time order with a running quantity per holding (account, traded asset),
// so that no history sells more than it bought and each holding is priced
// in one quote currency.
//
// It expects transactions that already passed the per-transaction rules of
// validate_ledger (four or six legs in the fixed trade layout, amounts that
// parse, every asset balanced), but stays safe on any input. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ledger/account.hpp"
#include "ledger/amounts.hpp"
#include "ledger/ledger_tables.hpp"
#include "ledger/transaction.hpp"
#include "platform/flat_id_set.hpp"
#include "platform/result.hpp"
#include "platform/text_arena.hpp"

namespace tarnu::ledger {

// Replay order: occurredAt, then createdAt, then id, each compared byte by
// byte as texts (not as parsed times).
bool order_trades_by_time(const Transaction& a, const Transaction& b);

// Sorts TRADE transactions into replay order; stable.
void order_trades(std::vector<Transaction>& trades);

// Sorts transactions by id, byte by byte; stable.
void order_transactions_by_id(std::vector<Transaction>& transactions);

// Nothing when the history holds; otherwise the first failing trade's
// message: "交易必须包含持仓、资金及逐币种清算分录",
// "同一持仓账户需使用同一计价币种，请另建账户", parse_amount's message,
// "持仓超限" or "交易历史存在超卖，请检查日期或冲正".
Result<void> check_trade_history(const std::vector<Account>& accounts, const std::vector<Transaction>& transactions);

// The same over an accounts table the caller already built for `accounts`.
Result<void> check_trade_history(const AccountsById& accounts, const std::vector<Transaction>& transactions);

// The three texts that order trades in time, by that precedence.
struct TradeTime {
  std::string_view occurred_at;
  std::string_view created_at;
  std::string_view id;
};

// The replay taken in two steps, for a walk over the transactions that
// meets the trades anyway (validate_ledger): add() takes what the replay
// needs of each trade while the walk has it in cache, and replay() runs
// the history once the walk knows every reversed id.
class TradeReplay {
 public:
  // `accounts` must outlive the replay.
  explicit TradeReplay(const AccountsById& accounts) : accounts_(accounts) {}

  // Takes a trade: kind TRADE and not a reversal, in list order. Nothing
  // of the transaction is kept: the replay holds copies of its texts.
  void add(const Transaction& trade);

  // Replays the trades taken but those whose ids `reversed` holds, with the
  // answers of check_trade_history.
  Result<void> replay(const platform::FlatIdSet& reversed) const;

 private:
  // Whether a trade has the layout and, if so, its holding and quote
  // currency as small numbers and its holding leg's amount.
  struct Step {
    bool has_layout = false;
    uint32_t holding = 0;
    uint32_t quote = 0;
    Result<MinorUnits> amount = MinorUnits{0};
  };
  // A holding: the account of a trade's first leg and the asset it holds.
  using Holding = std::pair<std::string_view, std::string_view>;
  struct HoldingHash {
    uint64_t operator()(const Holding& h) const;
  };

  // The number of `key`'s entry in `numbers`, adding copy(key) under the
  // next number when the key is new.
  template <class Numbers, class Key, class Copy>
  static uint32_t number_of(Numbers& numbers, const Key& key, Copy copy);

  const AccountsById& accounts_;
  // Copies of the order texts, packed in one arena: the sort compares
  // their first bytes and, where those cannot tell, the copies, never the
  // texts inside the transactions (a full ledger is far larger than the
  // cache, and each comparison would reach into two of them).
  platform::TextArena texts_;
  std::vector<TradeTime> times_;  // copies in texts_
  std::vector<Step> steps_;
  platform::FlatMap<Holding, uint32_t, HoldingHash> holding_numbers_;  // keys in texts_
  platform::FlatIdMap<uint32_t> quote_numbers_;                        // keys in texts_
};

}  // namespace tarnu::ledger
