#include "ledger/ledger_merge.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <string>

#include "platform/prefetch.hpp"

namespace tarnu::ledger {
namespace {

constexpr const char* kConflictingBooking = "同一幂等键包含不同流水，不能自动合并";

// How many records ahead the walks in id order start loading one.
constexpr int kLoadAhead = 8;

// A transaction's place in the sort: the first 16 bytes of its id (zero
// past its end) as two big-endian words, which order as the ids do wherever
// they differ, and its position in the list. The sort compares these keys,
// one small array, instead of reaching into records spread over the whole
// list for every comparison (a memory round trip each once the list is
// larger than the cache); only ids that agree in 16 bytes are compared in
// full.
struct SortKey {
  uint64_t high, low;
  size_t position;
};

uint64_t big_endian_word(const unsigned char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

SortKey sort_key(const std::string& id, size_t position) {
  unsigned char head[16] = {};
  std::memcpy(head, id.data(), std::min(id.size(), sizeof head));
  return SortKey{big_endian_word(head), big_endian_word(head + 8), position};
}

// Positions in the order of order_merged_transactions, equal ids in their
// order in the list (a stable sort).
std::vector<size_t> positions_in_id_order(const std::vector<Transaction>& transactions) {
  std::vector<SortKey> keys;
  keys.reserve(transactions.size());
  for (size_t i = 0; i < transactions.size(); ++i) keys.push_back(sort_key(transactions[i].id, i));
  std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    const Transaction& x = transactions[a.position];
    const Transaction& y = transactions[b.position];
    if (order_merged_transactions(x, y)) return true;
    if (order_merged_transactions(y, x)) return false;
    return a.position < b.position;
  });
  std::vector<size_t> order;
  order.reserve(keys.size());
  for (const SortKey& key : keys) order.push_back(key.position);
  return order;
}

// The copies a fold drops, by position in the list as given, and each
// dropped id with the id of the copy kept in its place, copied out of the
// list so that they outlive its moves.
struct DroppedCopies {
  std::vector<bool> marks;
  std::vector<std::pair<std::string, std::string>> aliases;
};

// The walks that find the copies. Each key's kept transaction, by position,
// may change while they go on (a stored copy met later replaces an imported
// one), so a dropped copy is resolved to its key's final survivor only at
// the end. The tables view the list's own texts: all is read before the
// list moves.
class CopyWalk {
 public:
  CopyWalk(const std::vector<Transaction>& transactions, const std::vector<size_t>& order,
           const platform::FlatIdSet* stored_ids)
      : transactions_(transactions), order_(order), stored_ids_(stored_ids), dropped_(transactions.size(), false) {
    kept_by_key_.reserve(transactions.size());
  }

  // Non-reversals are folded first; reversals then, each compared with the
  // reversal it duplicates through the survivors of the first walk, since
  // two copies of one reversal may name two copies of one booking.
  Result<DroppedCopies> run() {
    if (Result<void> bookings = walk(false); !bookings.ok()) return bookings.take_error();
    index_survivors();
    if (Result<void> reversals = walk(true); !reversals.ok()) return reversals.take_error();
    std::vector<std::pair<std::string, std::string>> kept_instead = aliases();
    return DroppedCopies{std::move(dropped_), std::move(kept_instead)};
  }

 private:
  // One walk in id order over the transactions that are reversals or not.
  Result<void> walk(bool reversals) {
    for (size_t k = 0; k < order_.size(); ++k) {
      if (k + kLoadAhead < order_.size()) {
        const Transaction& later = transactions_[order_[k + kLoadAhead]];
        platform::prefetch_text(later.idempotency_key);  // the key the walk looks up
        platform::prefetch_text(later.id);
      }
      const size_t i = order_[k];
      const Transaction& t = transactions_[i];
      if (t.reversal_of.has_value() != reversals) continue;
      auto [kept, added] = kept_by_key_.try_emplace(t.idempotency_key, i);
      if (added) continue;
      const Transaction& first = transactions_[*kept];
      if (!same_copy(first, t)) return fail(kConflictingBooking);
      size_t loser = i;
      if (is_stored(t) && !is_stored(first)) {
        loser = *kept;
        *kept = i;
      }
      dropped_[loser] = true;
      ++dropped_count_;
    }
    return {};
  }

  // Each dropped booking's final survivor, for the reversals' walk.
  void index_survivors() {
    survivor_by_id_.reserve(dropped_count_);
    for (size_t i = 0; i < transactions_.size(); ++i) {
      if (dropped_[i]) {
        survivor_by_id_.try_emplace(transactions_[i].id, *kept_by_key_.find(transactions_[i].idempotency_key));
      }
    }
  }

  std::vector<std::pair<std::string, std::string>> aliases() const {
    std::vector<std::pair<std::string, std::string>> alias;
    alias.reserve(dropped_count_);
    for (size_t i = 0; i < transactions_.size(); ++i) {
      if (!dropped_[i]) continue;
      const size_t* survivor = kept_by_key_.find(transactions_[i].idempotency_key);
      alias.emplace_back(transactions_[i].id, transactions_[*survivor].id);
    }
    return alias;
  }

  bool is_stored(const Transaction& t) const { return stored_ids_ != nullptr && stored_ids_->contains(t.id); }

  std::string_view target_of(const std::optional<std::string>& reversal_of) const {
    if (!reversal_of) return {};
    const size_t* survivor = survivor_by_id_.find(*reversal_of);
    return survivor != nullptr ? std::string_view(transactions_[*survivor].id) : std::string_view(*reversal_of);
  }

  bool same_copy(const Transaction& first, const Transaction& t) const {
    if (!first.reversal_of) return same_booking(first, t);
    if (!t.reversal_of || target_of(first.reversal_of) != target_of(t.reversal_of)) return false;
    Transaction retargeted = t;  // only for a repeated key
    retargeted.reversal_of = first.reversal_of;
    return same_booking(first, retargeted);
  }

  const std::vector<Transaction>& transactions_;
  const std::vector<size_t>& order_;
  const platform::FlatIdSet* stored_ids_;
  platform::FlatIdMap<size_t> kept_by_key_;
  platform::FlatIdMap<size_t> survivor_by_id_;
  std::vector<bool> dropped_;
  size_t dropped_count_ = 0;
};

// Into id order in place, cycle by cycle: a second list of a vault's size
// would double the memory of the fold.
void move_into_order(std::vector<Transaction>& transactions, const std::vector<size_t>& order) {
  const size_t n = transactions.size();
  std::vector<bool> placed(n, false);
  for (size_t start = 0; start < n; ++start) {
    if (placed[start]) continue;
    placed[start] = true;
    if (order[start] == start) continue;
    Transaction first_of_cycle = std::move(transactions[start]);
    size_t k = start;
    // The records of a cycle lie anywhere in the list: loading the one a
    // few steps ahead overlaps its memory round trip with the moves before.
    size_t ahead = start;
    for (int step = 0; step < kLoadAhead && order[ahead] != start; ++step) ahead = order[ahead];
    for (;;) {
      if (order[ahead] != start) {
        ahead = order[ahead];
        platform::prefetch_object(transactions[ahead]);
      }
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
}

// The list in id order without the dropped copies (marked by their
// position before the move into order).
void erase_dropped(std::vector<Transaction>& transactions, const std::vector<size_t>& order,
                   const std::vector<bool>& dropped) {
  size_t kept_count = 0;
  for (size_t k = 0; k < transactions.size(); ++k) {
    if (dropped[order[k]]) continue;
    if (kept_count != k) transactions[kept_count] = std::move(transactions[k]);
    ++kept_count;
  }
  transactions.erase(transactions.begin() + static_cast<std::ptrdiff_t>(kept_count), transactions.end());
}

// Each reversal of a dropped copy names the copy kept instead.
void repoint_reversals(std::vector<Transaction>& transactions,
                       const std::vector<std::pair<std::string, std::string>>& aliases) {
  if (aliases.empty()) return;
  platform::FlatIdMap<const std::string*> survivor_of;
  survivor_of.reserve(aliases.size());
  for (const auto& [from, to] : aliases) survivor_of.try_emplace(from, &to);
  for (Transaction& t : transactions) {
    if (!t.reversal_of) continue;
    if (const std::string* const* to = survivor_of.find(*t.reversal_of)) t.reversal_of = **to;
  }
}

Result<void> fold(std::vector<Transaction>& transactions, const platform::FlatIdSet* stored_ids) {
  // Positions in id order: the walks and the final list follow it, and
  // each transaction is moved once, into its place in the result.
  const std::vector<size_t> order = positions_in_id_order(transactions);
  Result<DroppedCopies> dropped = CopyWalk(transactions, order, stored_ids).run();
  if (!dropped.ok()) return dropped.take_error();
  move_into_order(transactions, order);
  erase_dropped(transactions, order, dropped->marks);
  repoint_reversals(transactions, dropped->aliases);
  return {};
}

}  // namespace

bool order_merged_transactions(const Transaction& a, const Transaction& b) { return a.id < b.id; }

// Whole records compared through their own equality, so a field added to
// Transaction is compared without a change here. Blanking one copy's id and
// creation time to the other's is the same as blanking both, with one copy.
bool same_booking(const Transaction& a, const Transaction& b) {
  Transaction b_as_a = b;
  b_as_a.id = a.id;
  b_as_a.created_at = a.created_at;
  return b_as_a == a;
}

Result<void> merge_transaction_lists(std::vector<Transaction>& transactions) { return fold(transactions, nullptr); }

Result<void> merge_transaction_lists(std::vector<Transaction>& transactions, const platform::FlatIdSet& stored_ids) {
  return fold(transactions, &stored_ids);
}

}  // namespace tarnu::ledger
