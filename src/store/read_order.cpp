#include "store/read_order.hpp"

#include <algorithm>
#include <numeric>
#include <type_traits>
#include <utility>

#include "vault/collections.hpp"

namespace tarnu::store {
namespace {

// Calls f on each list of a snapshot in the order encrypt_records writes
// them (the vault's table of its collections); a record held at most once
// (the settings, the cloud session) takes one row when present.
template <class S, class List, class One>
void each_list(S& s, List&& list, One&& one) {
  vault::for_each_collection([&](const auto& c) {
    if constexpr (std::remove_cvref_t<decltype(c)>::once) {
      one((s.*c.member).has_value());
    } else {
      list(s.*c.member);
    }
  });
}

}  // namespace

std::optional<ReadOrder> ReadOrder::of(const vault::Snapshot& saved, const std::vector<EncryptedRecord>& rows) {
  ReadOrder order;
  size_t next = 0;
  bool overrun = false;
  each_list(
      saved,
      [&](const auto& list) {
        std::vector<size_t> by_id(list.size());
        std::iota(by_id.begin(), by_id.end(), size_t{0});
        if (next + list.size() > rows.size()) {
          overrun = true;
        } else {
          const size_t first = next;
          std::sort(by_id.begin(), by_id.end(),
                    [&](size_t a, size_t b) { return rows[first + a].id < rows[first + b].id; });
        }
        next += list.size();
        order.lists_.push_back(std::move(by_id));
      },
      [&](bool present) { next += present ? 1 : 0; });
  // Every row but the manifest, which comes last.
  if (overrun || next + 1 != rows.size()) return std::nullopt;
  return order;
}

void ReadOrder::apply(vault::Snapshot& s) const {
  size_t index = 0;
  each_list(
      s,
      [&](auto& list) {
        const std::vector<size_t>& by_id = lists_[index++];
        std::remove_reference_t<decltype(list)> sorted;
        sorted.reserve(list.size());
        for (size_t from : by_id) sorted.push_back(std::move(list[from]));
        list = std::move(sorted);
      },
      [](bool) {});
}

void ReadOrder::apply(vault::Snapshot& s, KeptEncodings& encodings) const {
  apply(s);
  size_t slot = 0;
  size_t index = 0;
  each_list(
      s, [&](const auto&) { encodings.reorder(slot++, lists_[index++]); }, [&](bool) { ++slot; });
}

}  // namespace tarnu::store
