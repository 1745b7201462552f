// The snapshot as sync compares, merges, uploads and keeps it as baseline:
// revision 0, no AI settings, no cloud session, and no proposal undo data
// (an undo and its base revision count the local revision, which stays on
// this machine; offered elsewhere, they would restore stale records over
// newer ones). Pure; any thread.
#pragma once

#include "platform/result.hpp"
#include "vault/snapshot.hpp"

namespace tarnu::sync {

vault::Snapshot normalise_sync_snapshot(vault::Snapshot snapshot);

// Both normalised, then compared as JSON values: kinds and values count
// (1 is not 1.0), member order does not, record order inside a collection
// does. "同步编码失败" is kept for a snapshot that cannot be encoded.
Result<bool> snapshots_equal_for_sync(const vault::Snapshot& a, const vault::Snapshot& b);

}  // namespace tarnu::sync
