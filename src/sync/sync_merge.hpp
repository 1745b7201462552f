// The three-way merge of sync: base (the last agreed snapshot, or an empty
// one), local and remote, record by record on their JSON forms. A change
// on one side wins; a record changed differently on both sides, or changed
// on one and deleted on the other, is a conflict, labelled and decided by
// the strategy ("remote" takes the remote version, else the local one).
// Transactions and opaque records are a union that never changes or
// deletes. The result passes the ledger's idempotency fold and the full
// validation, or the merge fails whole. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "platform/result.hpp"
#include "vault/snapshot.hpp"

namespace tarnu::sync {

struct MergeOutcome {
  vault::Snapshot merged;              // revision 0, no AI settings, no cloud session
  std::vector<std::string> conflicts;  // labels in collection order, then key order
};

// Takes the three snapshots over (their records are moved, not copied).
Result<MergeOutcome> merge_sync_snapshots(vault::Snapshot base, vault::Snapshot local, vault::Snapshot remote,
                                          const std::optional<std::string>& strategy);

// A record's key across the three snapshots: "kind:id" (the id inside its
// "data") for opaque records, its "id" otherwise; "合并结构无效" when the
// parts are not texts.
Result<std::string> sync_record_key(std::string_view collection, const json::Value& record);

// The collection's records by key, ascending byte order, the last of a
// repeated key kept; a missing or non-array member gives none. The records
// are moved out of `snapshot`.
using KeyedRecords = std::vector<std::pair<std::string, json::Value>>;
Result<KeyedRecords> index_collection_by_id(std::string_view collection, json::Value& snapshot);

}  // namespace tarnu::sync
