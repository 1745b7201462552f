// The two frames of the bodies that use the vault's contents, each wholly
// inside one hold of the vault lock: a read that only looks, and a read, a
// change of the copy and its save. A refusal at any step is the answer and
// leaves the stored vault as it was. Internal to the commands.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "commands/command_bodies.hpp"
#include "store/vault_session.hpp"

namespace tarnu::commands {

// What a change decided: save with these unlink ids, or answer the vault
// as read without saving.
struct VaultChange {
  bool save = true;
  std::vector<std::string> unlink_ids;
};

// Answers use(snapshot) (a Result) for the stored snapshot.
template <class Use>
auto with_snapshot(VaultHold& vault, Use use) -> std::invoke_result_t<Use, vault::Snapshot&> {
  return vault.with([&](store::VaultSession& session) -> std::invoke_result_t<Use, vault::Snapshot&> {
    Result<vault::Snapshot> snapshot = session.read_snapshot();
    if (!snapshot.ok()) return snapshot.take_error();
    return use(*snapshot);
  });
}

// Reads, lets change(snapshot) change the copy (answering a VaultChange or
// a refusal), saves, and answers the snapshot as saved. The vault is read
// once, inside the save (VaultSession::edit_snapshot).
template <class Change>
Result<vault::Snapshot> change_vault(VaultHold& vault, Change change) {
  return vault.with([&](store::VaultSession& session) -> Result<vault::Snapshot> {
    return session.edit_snapshot([&](vault::Snapshot& snapshot) -> Result<store::VaultSession::UnlinkIds> {
      Result<VaultChange> decided = change(snapshot);
      if (!decided.ok()) return decided.take_error();
      if (!decided->save) return store::VaultSession::UnlinkIds();
      return store::VaultSession::UnlinkIds(std::move(decided->unlink_ids));
    });
  });
}

}  // namespace tarnu::commands
