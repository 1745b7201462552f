// The trade history check: every effective TRADE of the ledger replayed in
// time order with a running quantity per holding (account, traded asset),
// so that no history sells more than it bought and each holding is priced
// in one quote currency.
//
// It expects transactions that already passed the per-transaction rules of
// validate_ledger (four or six legs in the fixed trade layout, amounts that
// parse, every asset balanced), but stays safe on any input. Pure; any thread.
#pragma once

#include <vector>

#include "ledger/account.hpp"
#include "ledger/ledger_tables.hpp"
#include "ledger/transaction.hpp"
#include "platform/result.hpp"

namespace tarnu::ledger {

// Replay order: occurredAt, then createdAt, then id, each compared byte by
// byte as texts (not as parsed times).
bool order_trades_by_time(const Transaction& a, const Transaction& b);

// Nothing when the history holds; otherwise the first failing trade's
// message: "交易必须包含持仓、资金及逐币种清算分录",
// "同一持仓账户需使用同一计价币种，请另建账户", parse_amount's message,
// "持仓超限" or "交易历史存在超卖，请检查日期或冲正".
Result<void> check_trade_history(const std::vector<Account>& accounts,
                                 const std::vector<Transaction>& transactions);

// The same over an accounts table the caller already built for `accounts`.
Result<void> check_trade_history(const AccountsById& accounts,
                                 const std::vector<Transaction>& transactions);

// The replay alone, for a caller that has picked out the effective trades
// (kind TRADE, neither a reversal nor reversed) in list order.
Result<void> replay_trades(const AccountsById& accounts, std::vector<const Transaction*> trades);

}  // namespace tarnu::ledger
