// The two frames of the commands that use the vault's contents, each
// wholly inside one hold of the vault lock: a read that only looks, and a
// read, a change of the copy and its save. A refusal at any step is the
// answer and leaves the stored vault as it was. Internal to the commands.
#pragma once

#include <string>
#include <vector>

#include "commands/command_host.hpp"
#include "store/vault_session.hpp"

namespace tarnu::commands {

// What a change decided: save with these unlink ids, or answer the vault
// as read without saving.
struct VaultChange {
  bool save = true;
  std::vector<std::string> unlink_ids;
};

// Answers use(snapshot) for the stored snapshot.
template <class Use>
Answer with_snapshot(CommandHost& host, Use use) {
  return host.state.vault->with([&](store::VaultSession& session) -> Answer {
    Result<vault::Snapshot> snapshot = session.read_snapshot();
    if (!snapshot.ok()) return snapshot.take_error();
    return use(*snapshot);
  });
}

// Reads, lets change(snapshot) change the copy (answering a VaultChange or
// a refusal), saves, and answers the snapshot as saved.
template <class Change>
Answer change_vault(CommandHost& host, Change change) {
  return host.state.vault->with([&](store::VaultSession& session) -> Answer {
    Result<vault::Snapshot> snapshot = session.read_snapshot();
    if (!snapshot.ok()) return snapshot.take_error();
    Result<VaultChange> decided = change(*snapshot);
    if (!decided.ok()) return decided.take_error();
    if (!decided->save) return snapshot_answer(*snapshot);
    Result<vault::Snapshot> saved = session.write_snapshot(std::move(*snapshot), decided->unlink_ids);
    if (!saved.ok()) return saved.take_error();
    return snapshot_answer(*saved);
  });
}

}  // namespace tarnu::commands
