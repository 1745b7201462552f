// The kinds of stored rows, as the record codec's three parts see them (the
// row encoder, the open path, the record reader): each row's "kind", the
// Snapshot member it fills and the record type of its "data", taken from
// the vault's table of its collections, and the reader that puts one
// record's plaintext into its member. A record's slot is its kind's place
// here; the opaque records take the slot after every kind.
// Internal to the store's codec. Pure; any thread.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/record.hpp"
#include "platform/result.hpp"
#include "store/cloud_session_form.hpp"
#include "store/kept_encodings.hpp"
#include "vault/collections.hpp"
#include "vault/snapshot.hpp"

namespace tarnu::store::codec {

inline constexpr const char* kSecondAiConfig = "重复模型配置";
inline constexpr const char* kSecondCloudSession = "重复云会话";

// One stored kind: the name its rows carry in "kind", the Snapshot member
// that holds its objects (a list, or at most one), and the type of each
// object, which says how its `data` is read and written (the record's key
// table; any JSON value for a finance record).
template <class T, class Member>
struct StoredKind {
  using type = T;
  using data_kind = std::conditional_t<std::is_same_v<T, json::Value>, json::AnyValue, json::RecordOf<T>>;
  std::string_view name;
  Member vault::Snapshot::*member;
  const char* repeated;  // held at most once: the refusal of a second row
};

// The refusal of a second row of a collection held at most once; none for
// a list. A collection held once without a refusal here does not build.
template <class T>
constexpr const char* second_row_refusal(std::vector<T> vault::Snapshot::*) {
  return nullptr;
}
constexpr const char* second_row_refusal(std::optional<ai::AiConfig> vault::Snapshot::*) { return kSecondAiConfig; }
constexpr const char* second_row_refusal(std::optional<domain::CloudSession> vault::Snapshot::*) {
  return kSecondCloudSession;
}

template <class C>
constexpr auto stored_kind(const C& collection) {
  using Member = typename C::member_type;
  return StoredKind<typename C::record_type, Member>{collection.kind, collection.member,
                                                     second_row_refusal(collection.member)};
}

// Every kind, in the order a save writes them: the vault's collections
// but the last, the records kept as read (opaque records, written after
// the kinds). A stored kind missing here is kept as an opaque record.
inline constexpr size_t kKindCount = vault::kCollectionCount - 1;

template <size_t... I>
constexpr auto stored_kinds(std::index_sequence<I...>) {
  return std::make_tuple(stored_kind(std::get<I>(vault::kCollections))...);
}
inline constexpr auto kStoredKinds = stored_kinds(std::make_index_sequence<kKindCount>{});
static_assert(std::get<kKindCount>(vault::kCollections).kind.empty(), "the opaque records come after every kind");

inline constexpr std::array<std::string_view, kKindCount> kKindNames = std::apply(
    [](const auto&... kind) { return std::array<std::string_view, kKindCount>{kind.name...}; }, kStoredKinds);

// The slot of the opaque records among the encodings, after every kind's.
inline constexpr size_t kOpaqueSlot = kKindCount;

// The kind's place in the table, or none for a name it does not hold.
inline std::optional<size_t> kind_index(std::string_view name) {
  const auto known = std::find(kKindNames.begin(), kKindNames.end(), name);
  if (known == kKindNames.end()) return std::nullopt;
  return static_cast<size_t>(known - kKindNames.begin());
}

// Calls `visit` with the table's row at `index` (below kKindCount).
template <class Visit>
void with_kind(size_t index, Visit&& visit) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    (void)((I == index ? (visit(std::get<I>(kStoredKinds)), true) : false) || ...);
  }
  (std::make_index_sequence<kKindCount>{});
}

// Calls `visit` with every row, in the table's order.
template <class Visit>
void for_each_kind(Visit&& visit) {
  std::apply([&](const auto&... kind) { (visit(kind), ...); }, kStoredKinds);
}

// The objects one member holds, as a list of none, one or many.
template <class T>
std::span<const T> held(const std::vector<T>& list) {
  return list;
}
template <class T>
std::span<const T> held(const std::optional<T>& one) {
  return one ? std::span<const T>(&*one, 1) : std::span<const T>();
}

// Every row a save of `s` writes: its records, its opaque records and the
// manifest.
inline size_t row_count(const vault::Snapshot& s) {
  size_t rows = s.opaque_records.size() + 1;  // and the manifest
  for_each_kind([&](const auto& kind) { rows += held(s.*kind.member).size(); });
  return rows;
}

template <class T>
concept HasId = requires(const T& object) {
  { object.id } -> std::convertible_to<std::string_view>;
};

// What ties a kept text to the record it was made from: its id's tag, or
// none for a record without an id (matched by its place alone).
template <class T>
KeptEncodings::IdTag id_tag(const T& object) {
  if constexpr (HasId<T>) {
    return KeptEncodings::tag_of(object.id);
  } else {
    return KeptEncodings::kNoId;
  }
}

// One record's plaintext read into its snapshot member, or into the opaque
// records for a kind this version does not know. Answers the slot it went
// to and the id tag of the record read. Messages: "加密记录结构损坏",
// "记录缺少类型", "重复模型配置", "重复云会话", and a record's own refusals.
struct ReadRecord {
  size_t slot = 0;
  KeptEncodings::IdTag id = KeptEncodings::kNoId;
};
Result<ReadRecord> add_record_text(vault::Snapshot& s, std::string_view text);

}  // namespace tarnu::store::codec
