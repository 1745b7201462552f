// The ledger history guard: what a save may not do to the ledger it
// replaces. Booked transactions stay exactly as they were (a correction is
// a reversal), accounts that carry stored transactions keep their kind and
// asset, and allocation rules stay, changed at most by an end date that
// does not lie before today.
//
// The store runs it on every save, after the new vault has passed
// validation, with the stored vault as the previous state. A pure check over
// borrowed lists; its look-up tables live for one call. Any thread.
#pragma once

#include <vector>

#include "ledger/account.hpp"
#include "ledger/allocation.hpp"
#include "ledger/transaction.hpp"
#include "platform/result.hpp"

namespace tarnu::ledger {

// The ledger lists of one vault, borrowed.
struct LedgerHistory {
  const std::vector<Account>& accounts;
  const std::vector<Transaction>& transactions;
  const std::vector<Allocation>& allocation_rules;
};

// Nothing when `next` keeps the history of `previous`; otherwise, checked in
// this order: "流水不可修改或删除，请冲正", "已有流水的账户不能改变类型或币种",
// "历史分摊不能删除" or "历史分摊不能改写，请创建新生效版本". Today's local date,
// for the end dates, is read once per call from the system clock.
Result<void> check_ledger_history(const LedgerHistory& previous, const LedgerHistory& next);

}  // namespace tarnu::ledger
