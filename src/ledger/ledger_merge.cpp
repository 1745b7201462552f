#include "ledger/ledger_merge.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

namespace tarnu::ledger {
namespace {

constexpr const char* kConflictingBooking = "同一幂等键包含不同流水，不能自动合并";

Result<void> fold(std::vector<Transaction>& transactions, const platform::FlatIdSet* stored_ids) {
  std::stable_sort(transactions.begin(), transactions.end(), order_merged_transactions);

  // Each key's kept transaction, by position in the sorted list. The kept
  // one may change while the walk goes on (a stored copy met later
  // replaces an imported one), so a dropped copy is remembered by its key
  // and resolved to the key's final survivor at the end.
  platform::FlatIdMap<size_t> kept_by_key;
  kept_by_key.reserve(transactions.size());
  std::vector<bool> dropped(transactions.size(), false);
  size_t dropped_count = 0;
  const auto is_stored = [&](const Transaction& t) { return stored_ids != nullptr && stored_ids->contains(t.id); };

  for (size_t i = 0; i < transactions.size(); ++i) {
    const Transaction& t = transactions[i];
    auto [kept, added] = kept_by_key.try_emplace(t.idempotency_key, i);
    if (added) continue;
    const Transaction& first = transactions[*kept];
    if (!same_booking(first, t)) return fail(kConflictingBooking);
    size_t loser = i;
    if (is_stored(t) && !is_stored(first)) {
      loser = *kept;
      *kept = i;
    }
    dropped[loser] = true;
    ++dropped_count;
  }
  if (dropped_count == 0) return {};

  // The survivors' ids, copied before the list is compacted (the views in
  // the tables point into the list's own texts).
  std::vector<std::pair<std::string, std::string>> alias;  // dropped id -> kept id
  alias.reserve(dropped_count);
  for (size_t i = 0; i < transactions.size(); ++i) {
    if (!dropped[i]) continue;
    const size_t* survivor = kept_by_key.find(transactions[i].idempotency_key);
    alias.emplace_back(transactions[i].id, transactions[*survivor].id);
  }
  std::vector<Transaction> folded;
  folded.reserve(transactions.size() - alias.size());
  for (size_t i = 0; i < transactions.size(); ++i) {
    if (!dropped[i]) folded.push_back(std::move(transactions[i]));
  }
  platform::FlatIdMap<const std::string*> survivor_of;
  survivor_of.reserve(alias.size());
  for (const auto& [from, to] : alias) survivor_of.try_emplace(from, &to);
  for (Transaction& t : folded) {
    if (!t.reversal_of) continue;
    if (const std::string* const* to = survivor_of.find(*t.reversal_of)) t.reversal_of = **to;
  }
  transactions = std::move(folded);
  return {};
}

}  // namespace

bool order_merged_transactions(const Transaction& a, const Transaction& b) { return a.id < b.id; }

bool same_booking(const Transaction& a, const Transaction& b) {
  return a.occurred_at == b.occurred_at && a.precision == b.precision && a.kind == b.kind && a.legs == b.legs &&
         a.payee == b.payee && a.note == b.note && a.refs == b.refs && a.source == b.source &&
         a.idempotency_key == b.idempotency_key && a.reversal_of == b.reversal_of && a.privacy == b.privacy;
}

Result<void> merge_transaction_lists(std::vector<Transaction>& transactions) { return fold(transactions, nullptr); }

Result<void> merge_transaction_lists(std::vector<Transaction>& transactions, const platform::FlatIdSet& stored_ids) {
  return fold(transactions, &stored_ids);
}

}  // namespace tarnu::ledger
