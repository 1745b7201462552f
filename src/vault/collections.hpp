// The collections of a snapshot, in one table: for each, the Snapshot
// member that holds it, the kind its records carry as stored rows, the key
// a merge matches its records by, and whether an import merges it. The
// store's rows and its read order, the sync run's comparison of two
// snapshots and the import's ledger merge all walk this table, and the
// build fails while a member of Snapshot is missing from it, so a
// collection added to the vault reaches every one of them.
// Pure data; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "vault/snapshot.hpp"

namespace tarnu::vault {

// What a merge matches two records of one collection by.
enum class MergeKey {
  kNone,           // held at most once: there is nothing to match
  kId,             // the record's id
  kKindAndDataId,  // an opaque record's kind and the id in its data
};

// One collection: `Member` is a list of records or at most one record
// (std::vector or std::optional of record_type).
template <class Member, MergeKey Key, bool Imported>
struct Collection {
  using member_type = Member;
  using record_type = typename Member::value_type;
  static constexpr bool once = std::is_same_v<Member, std::optional<record_type>>;
  static constexpr MergeKey key = Key;
  // An import adds the file's records to the vault's; otherwise the
  // current vault's collection stays as it is.
  static constexpr bool imported = Imported;
  static_assert(once || std::is_same_v<Member, std::vector<record_type>>, "a collection is a list or one record");
  static_assert(once == (Key == MergeKey::kNone), "only a record held at most once has no merge key");
  static_assert(!(once && Imported), "an import merges lists only");

  Member Snapshot::*member;
  // The name its stored rows carry in "kind"; empty for records kept as
  // read, each naming its own kind.
  std::string_view kind;
};

template <MergeKey Key>
inline constexpr std::integral_constant<MergeKey, Key> kMergedBy{};
inline constexpr std::true_type kImportMerges{};
inline constexpr std::false_type kImportKeeps{};

template <class Member, MergeKey Key, bool Imported>
constexpr Collection<Member, Key, Imported> collection(Member Snapshot::*member, std::string_view kind,
                                                       std::integral_constant<MergeKey, Key>,
                                                       std::bool_constant<Imported>) {
  return {member, kind};
}

// Every collection, in the order a save writes their rows (the records
// kept as read come last). The kind names are part of the vault format.
inline constexpr auto kCollections = std::make_tuple(
    collection(&Snapshot::entities, "Entity", kMergedBy<MergeKey::kId>, kImportMerges),
    collection(&Snapshot::relations, "Relation", kMergedBy<MergeKey::kId>, kImportMerges),
    collection(&Snapshot::events, "Event", kMergedBy<MergeKey::kId>, kImportMerges),
    collection(&Snapshot::captures, "Capture", kMergedBy<MergeKey::kId>, kImportKeeps),
    collection(&Snapshot::proposals, "Proposal", kMergedBy<MergeKey::kId>, kImportKeeps),
    collection(&Snapshot::ai_config, "AiConfig", kMergedBy<MergeKey::kNone>, kImportKeeps),
    collection(&Snapshot::cloud_session, "CloudSession", kMergedBy<MergeKey::kNone>, kImportKeeps),
    collection(&Snapshot::ledger_accounts, "LedgerAccount", kMergedBy<MergeKey::kId>, kImportMerges),
    collection(&Snapshot::transactions, "Transaction", kMergedBy<MergeKey::kId>, kImportMerges),
    collection(&Snapshot::allocation_rules, "AllocationRule", kMergedBy<MergeKey::kId>, kImportMerges),
    collection(&Snapshot::finance_records, "FinanceRecord", kMergedBy<MergeKey::kId>, kImportMerges),
    collection(&Snapshot::opaque_records, "", kMergedBy<MergeKey::kKindAndDataId>, kImportMerges));

inline constexpr size_t kCollectionCount = std::tuple_size_v<decltype(kCollections)>;

// Calls `visit` with every collection, in the table's order.
template <class Visit>
constexpr void for_each_collection(Visit&& visit) {
  std::apply([&](const auto&... c) { (visit(c), ...); }, kCollections);
}

// Whether `test` holds for every collection; the first that fails ends the
// walk.
template <class Test>
constexpr bool all_collections(Test&& test) {
  return std::apply([&](const auto&... c) { return (test(c) && ...); }, kCollections);
}

// Whether two member pointers name the same member of Snapshot.
template <class A, class B>
constexpr bool same_member(A Snapshot::*a, B Snapshot::*b) {
  if constexpr (std::is_same_v<A, B>) {
    return a == b;
  } else {
    return false;
  }
}

// The key of a collection in the snapshot's JSON form, by the snapshot's
// record key table; empty for a member it does not write (the cloud
// session).
template <class Member>
constexpr std::string_view value_key_of(Member Snapshot::*member) {
  std::string_view name;
  std::apply([&](const auto&... key) { ((name = same_member(key.member, member) ? key.name : name), ...); },
             json::table_of<Snapshot>().keys);
  return name;
}

namespace collections_check {

// Converts to any member's type, so that Snapshot{AnyMember...} is
// well-formed exactly while there are no more initialisers than members.
// Never defined: it appears only where nothing is evaluated.
struct AnyMember {
  template <class T>
  operator T() const;
};
template <size_t>
using Any = AnyMember;

template <size_t... I>
constexpr bool braces_with(std::index_sequence<I...>) {
  return requires { Snapshot{Any<I>{}...}; };
}

// Snapshot's members, counted by the longest brace initialiser it takes.
template <size_t N>
constexpr bool has_members() {
  return braces_with(std::make_index_sequence<N>{}) && !braces_with(std::make_index_sequence<N + 1>{});
}

constexpr bool members_distinct() {
  bool distinct = true;
  for_each_collection([&](const auto& a) {
    size_t same = 0;
    for_each_collection([&](const auto& b) { same += same_member(a.member, b.member) ? 1 : 0; });
    distinct = distinct && same == 1;
  });
  return distinct;
}

// The records kept as read are the one collection without a kind, and
// come last (the store writes and reads them apart from the kinds).
constexpr bool kept_as_read_last() {
  size_t at = 0;
  bool last = true;
  for_each_collection([&](const auto& c) {
    ++at;
    last = last && (c.kind.empty() == (at == kCollectionCount)) &&
           (c.kind.empty() == same_member(c.member, &Snapshot::opaque_records));
  });
  return last;
}

}  // namespace collections_check

// Every member of Snapshot is a collection of the table but the revision
// counter. A member added to Snapshot fails here until the table lists it.
static_assert(collections_check::has_members<kCollectionCount + 1>(),
              "every member of Snapshot but the revision is a collection of kCollections");
static_assert(collections_check::members_distinct(), "each member of Snapshot is listed once");
static_assert(collections_check::kept_as_read_last(), "only the opaque records, last, have no kind");

}  // namespace tarnu::vault
