// The snapshot as sync compares, merges, uploads and keeps it as baseline:
// revision 0, no AI settings, no cloud session, and no proposal undo data
// (an undo and its base revision count the local revision, which stays on
// this machine; offered elsewhere, they would restore stale records over
// newer ones). Pure; any thread.
#pragma once

#include "vault/snapshot.hpp"

namespace tarnu::sync {

vault::Snapshot normalise_sync_snapshot(vault::Snapshot snapshot);

}  // namespace tarnu::sync
