// The vault as the life-cycle operations see it: one stored snapshot that
// can be read and replaced, behind the unlock state. The encrypted store
// implements it on disk; tests implement it in memory.
//
// The caller holds the one vault lock for the whole operation, so the three
// calls of one operation see no other writer. Not thread-safe by itself.
#pragma once

#include <string>
#include <vector>

#include "platform/result.hpp"
#include "vault/snapshot.hpp"

namespace tarnu::vault {

class VaultAccess {
 public:
  virtual ~VaultAccess() = default;

  // Nothing when the vault is unlocked (the idle lock applies first and the
  // activity time is refreshed); otherwise "Vault 已锁定，请重新解锁".
  virtual Result<void> require_unlocked() = 0;

  // The stored snapshot, decrypted and validated, or the store's message
  // ("Vault 已锁定" when locked; it neither locks nor refreshes activity).
  virtual Result<Snapshot> read_snapshot() = 0;

  // Saves `next` in place of the stored snapshot: require_unlocked, then
  // validate_snapshot, then read_snapshot and the save rules of
  // prepare_save (vault/save_rules.hpp), then the write. Answers the
  // snapshot as saved (revision raised by one) or the first message.
  virtual Result<Snapshot> write_snapshot(Snapshot next, const std::vector<std::string>& unlink_ids) = 0;
};

}  // namespace tarnu::vault
