#include "ledger/ledger_merge.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <utility>
#include <string>

namespace tarnu::ledger {
namespace {

constexpr const char* kConflictingBooking = "同一幂等键包含不同流水，不能自动合并";

Result<void> fold(std::vector<Transaction>& transactions, const platform::FlatIdSet* stored_ids) {
  // Positions in id order: the walk and the final list follow it, and each
  // transaction is moved once, into its place in the result.
  std::vector<size_t> order(transactions.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return order_merged_transactions(transactions[a], transactions[b]);
  });

  // Each key's kept transaction, by position. The kept one may change while
  // the walk goes on (a stored copy met later replaces an imported one), so
  // a dropped copy is resolved to its key's final survivor at the end.
  platform::FlatIdMap<size_t> kept_by_key;
  kept_by_key.reserve(transactions.size());
  std::vector<bool> dropped(transactions.size(), false);
  size_t dropped_count = 0;
  const auto is_stored = [&](const Transaction& t) { return stored_ids != nullptr && stored_ids->contains(t.id); };

  for (size_t i : order) {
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

  // dropped id -> kept id, copied before the list is rebuilt (the tables
  // view the list's own texts).
  std::vector<std::pair<std::string, std::string>> alias;
  alias.reserve(dropped_count);
  for (size_t i = 0; i < transactions.size(); ++i) {
    if (!dropped[i]) continue;
    const size_t* survivor = kept_by_key.find(transactions[i].idempotency_key);
    alias.emplace_back(transactions[i].id, transactions[*survivor].id);
  }
  // Into id order in place, cycle by cycle (a second list of a vault's
  // size would be fresh memory on every call), then the dropped copies out.
  const size_t n = transactions.size();
  std::vector<bool> placed(n, false), drop_at(n, false);
  for (size_t k = 0; k < n; ++k) drop_at[k] = dropped[order[k]];
  for (size_t start = 0; start < n; ++start) {
    if (placed[start]) continue;
    placed[start] = true;
    if (order[start] == start) continue;
    Transaction first_of_cycle = std::move(transactions[start]);
    size_t k = start;
    for (;;) {
      const size_t from = order[k];
      if (from == start) {
        transactions[k] = std::move(first_of_cycle);
        break;
      }
      transactions[k] = std::move(transactions[from]);
      placed[from] = true;
      k = from;
    }
  }
  size_t kept_count = 0;
  for (size_t k = 0; k < n; ++k) {
    if (drop_at[k]) continue;
    if (kept_count != k) transactions[kept_count] = std::move(transactions[k]);
    ++kept_count;
  }
  transactions.erase(transactions.begin() + static_cast<std::ptrdiff_t>(kept_count), transactions.end());
  if (alias.empty()) return {};

  platform::FlatIdMap<const std::string*> survivor_of;
  survivor_of.reserve(alias.size());
  for (const auto& [from, to] : alias) survivor_of.try_emplace(from, &to);
  for (Transaction& t : transactions) {
    if (!t.reversal_of) continue;
    if (const std::string* const* to = survivor_of.find(*t.reversal_of)) t.reversal_of = **to;
  }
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
