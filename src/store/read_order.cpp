#include "store/read_order.hpp"

#include <algorithm>
#include <numeric>

namespace tarnu::store {
namespace {

// Walks the rows in the order encrypt_records wrote them, one list at a time.
class RowWalk {
 public:
  explicit RowWalk(const std::vector<EncryptedRecord>& rows) : rows_(rows) {}

  template <class T>
  void order(std::vector<T>& list) {
    if (next_ + list.size() > rows_.size()) {
      overrun_ = true;
      return;
    }
    std::vector<size_t> by_id(list.size());
    std::iota(by_id.begin(), by_id.end(), size_t{0});
    const size_t first = next_;
    std::sort(by_id.begin(), by_id.end(),
              [&](size_t a, size_t b) { return rows_[first + a].id < rows_[first + b].id; });
    std::vector<T> sorted;
    sorted.reserve(list.size());
    for (size_t i : by_id) sorted.push_back(std::move(list[i]));
    list = std::move(sorted);
    next_ += list.size();
  }
  // One row when the value is there.
  template <class T>
  void skip(const std::optional<T>& value) {
    if (value) ++next_;
  }
  // Every row walked but the manifest, which comes last.
  bool walked_all() const { return !overrun_ && next_ + 1 == rows_.size(); }

 private:
  const std::vector<EncryptedRecord>& rows_;
  size_t next_ = 0;
  bool overrun_ = false;
};

}  // namespace

std::optional<vault::Snapshot> in_read_order(const vault::Snapshot& saved, const std::vector<EncryptedRecord>& rows) {
  vault::Snapshot s = saved;
  RowWalk walk(rows);
  walk.order(s.entities);
  walk.order(s.relations);
  walk.order(s.events);
  walk.order(s.captures);
  walk.order(s.proposals);
  walk.skip(s.ai_config);
  walk.skip(s.cloud_session);
  walk.order(s.ledger_accounts);
  walk.order(s.transactions);
  walk.order(s.allocation_rules);
  walk.order(s.finance_records);
  walk.order(s.opaque_records);
  if (!walk.walked_all()) return std::nullopt;
  return s;
}

}  // namespace tarnu::store
