#include "ledger/history_guard.hpp"

#include <string>
#include <string_view>

#include "platform/flat_id_set.hpp"
#include "platform/time.hpp"

namespace tarnu::ledger {
namespace {

constexpr const char* kTransactionChanged = "流水不可修改或删除，请冲正";
constexpr const char* kUsedAccountChanged = "已有流水的账户不能改变类型或币种";
constexpr const char* kRuleRemoved = "历史分摊不能删除";
constexpr const char* kRuleRewritten = "历史分摊不能改写，请创建新生效版本";

// The first record of `records` under each id: where a list holds an id
// twice (refused by validation anyway), the earlier one is the match.
template <class Record>
platform::FlatIdMap<const Record*> first_by_id(const std::vector<Record>& records) {
  platform::FlatIdMap<const Record*> table;
  table.reserve(records.size());
  for (const Record& record : records) table.try_emplace(record.id, &record);
  return table;
}

template <class Record>
const Record* find_in(const platform::FlatIdMap<const Record*>& table, std::string_view id) {
  const Record* const* found = table.find(id);
  return found == nullptr ? nullptr : *found;
}

// Every field of a transaction is compared as written: texts byte by byte
// (an amount "1.0" is not "1.00"), an absent value equal only to an absent
// one.
Result<void> keep_transactions(const LedgerHistory& previous, const LedgerHistory& next) {
  const auto next_by_id = first_by_id(next.transactions);
  for (const Transaction& stored : previous.transactions) {
    const Transaction* now = find_in(next_by_id, stored.id);
    if (now == nullptr || !(*now == stored)) return fail(kTransactionChanged);
  }
  return {};
}

Result<void> keep_used_accounts(const LedgerHistory& previous, const LedgerHistory& next) {
  platform::FlatIdSet used;
  for (const Transaction& transaction : previous.transactions) {
    for (const Leg& leg : transaction.legs) used.insert(leg.account_id);
  }
  if (used.empty()) return {};
  const auto next_by_id = first_by_id(next.accounts);
  for (const Account& stored : previous.accounts) {
    if (!used.contains(stored.id)) continue;
    const Account* now = find_in(next_by_id, stored.id);
    if (now == nullptr || now->kind != stored.kind || now->asset != stored.asset) return fail(kUsedAccountChanged);
  }
  return {};
}

// A rule may only gain an end date, or have it moved, to a day that is not
// before today; everything else about it is history.
Result<void> keep_allocation_rules(const LedgerHistory& previous, const LedgerHistory& next) {
  const std::string today = platform::format_ymd_date(platform::local_today());
  const auto next_by_id = first_by_id(next.allocation_rules);
  for (const Allocation& stored : previous.allocation_rules) {
    const Allocation* now = find_in(next_by_id, stored.id);
    if (now == nullptr) return fail(kRuleRemoved);
    // Shares compare their weights as numbers: 0.5 written 0.50 is the same
    // rule, and a weight that is not a number never matches.
    if (now->resource_id != stored.resource_id || now->effective_from != stored.effective_from ||
        now->shares != stored.shares) {
      return fail(kRuleRewritten);
    }
    if (now->effective_to == stored.effective_to) continue;
    if (!now->effective_to) return fail(kRuleRewritten);
    if (*now->effective_to < today) return fail(kRuleRewritten);
  }
  return {};
}

}  // namespace

Result<void> check_ledger_history(const LedgerHistory& previous, const LedgerHistory& next) {
  if (auto r = keep_transactions(previous, next); !r) return r;
  if (auto r = keep_used_accounts(previous, next); !r) return r;
  return keep_allocation_rules(previous, next);
}

}  // namespace tarnu::ledger
