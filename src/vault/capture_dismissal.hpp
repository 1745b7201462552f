// Dismissing a capture: the user sets a PENDING capture aside, and with it
// every proposal still PENDING for it. Confirmed and already dismissed
// proposal records stay as they are.
//
// Reads and saves through the vault; the caller holds the vault lock for
// the whole call. Any thread.
#pragma once

#include <string_view>

#include "platform/result.hpp"
#include "vault/snapshot.hpp"
#include "vault/vault_access.hpp"

namespace tarnu::vault {

// The dismissal itself, on a snapshot in memory: the first PENDING capture
// with this id and its PENDING proposal records become DISMISSED. False, and
// nothing changed, when no PENDING capture has the id.
bool mark_capture_dismissed(Snapshot& snapshot, std::string_view capture_id);

// The vault as saved after the first PENDING capture with this id and its
// PENDING proposal records became DISMISSED; read_snapshot's message, then
// "原文不存在或已处理" when no PENDING capture has the id, then write_snapshot's.
Result<Snapshot> dismiss_capture(VaultAccess& vault, std::string_view capture_id);

}  // namespace tarnu::vault
