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

vault::Snapshot ReadOrder::taken(const vault::Snapshot& saved, vault::Snapshot& kept,
                                 const ReusedPlaces& reused) const {
  vault::Snapshot read;
  read.revision = saved.revision;  // every other member is a collection
  size_t slot = 0;
  size_t index = 0;
  vault::for_each_collection([&](const auto& c) {
    if constexpr (std::remove_cvref_t<decltype(c)>::once) {
      read.*c.member = saved.*c.member;
    } else {
      const auto& from = saved.*c.member;
      auto& source = kept.*c.member;
      auto& list = read.*c.member;
      const std::vector<size_t>& by_id = lists_[index++];
      const std::vector<uint32_t> none;
      const std::vector<uint32_t>& places = slot < reused.size() ? reused[slot] : none;
      // Each kept record is taken once: a second saved record paired with
      // it (in a vault no validation lets through) is copied.
      std::vector<bool> taken(source.size());
      list.reserve(by_id.size());
      for (const size_t at : by_id) {
        const uint32_t place = at < places.size() ? places[at] : kNotReused;
        if (place < source.size() && !taken[place]) {
          taken[place] = true;
          list.push_back(std::move(source[place]));
        } else {
          list.push_back(from[at]);
        }
      }
    }
    ++slot;
  });
  return read;
}

void ReadOrder::apply_to_texts(KeptEncodings& encodings) const {
  size_t slot = 0;
  size_t index = 0;
  vault::for_each_collection([&](const auto& c) {
    if constexpr (!std::remove_cvref_t<decltype(c)>::once) encodings.reorder(slot, lists_[index++]);
    ++slot;
  });
}

}  // namespace tarnu::store
