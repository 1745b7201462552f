// The rules a save applies between the stored snapshot and the one about
// to replace it, once the new one has passed validation and the stored one
// has been read: the stored cloud session is carried over, the ledger
// history is kept, stored opaque records are never lost, the revision must
// match, and an entity that stored relations touch may only go with
// consent. Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/result.hpp"
#include "vault/snapshot.hpp"

namespace tarnu::vault {

// In order: `next` takes a copy of the stored cloud session;
// check_ledger_history (its message); every stored opaque record that
// `next` does not hold under the same (kind, data.id) is appended;
// "数据已在插件或其他入口更新；请刷新后重试" when the revisions differ;
// "实体仍有关系；需要明确确认解除关系后删除" when an entity that a stored
// relation names is gone and its id is not in `unlink_ids`; then the
// revision becomes the stored one plus one. Answers `next` so completed.
// Nothing else of `next` changes: a `next` that passed validate_snapshot
// needs only validate_snapshot_after_save_rules afterwards.
Result<Snapshot> prepare_save(const Snapshot& stored, Snapshot next, const std::vector<std::string>& unlink_ids);

// Whether two opaque records count as one: their members `kind` and the
// `id` inside their `data` are equal JSON values (a missing member, or a
// record that is no object, counts as null; numbers of different kinds
// differ, so 1 is not 1.0).
bool same_opaque_record(const json::Value& a, const json::Value& b);

// The two parts of an opaque record's key: its member `kind` and the `id`
// inside its `data`, each null where missing (or where the record or its
// data is no object). The references point into `record`, or to a static
// null.
struct OpaqueRecordKey {
  const json::Value& kind;
  const json::Value& data_id;
};
OpaqueRecordKey opaque_record_key(const json::Value& record);

}  // namespace tarnu::vault
