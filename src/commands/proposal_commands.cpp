// The proposal bodies: staging, revising, confirming and undoing a
// capture's proposal, dismissing a capture. Each holds the vault lock from
// its read to the end of its save; the proposal rules are the proposal
// engine's, the texts for records no longer pending the entry's.

#include "commands/command_bodies.hpp"
#include "commands/vault_frame.hpp"
#include "vault/capture_dismissal.hpp"
#include "vault/confirmation.hpp"
#include "vault/staging.hpp"
#include "vault/undo.hpp"

namespace tarnu::commands {

Result<vault::Snapshot> stage_proposal(VaultHold& vault, const EntryRules& entry, std::string_view capture_id,
                                       capture::Proposal content, Later<std::string> provider) {
  return change_vault(vault, [&](vault::Snapshot& snapshot) -> Result<VaultChange> {
    if (vault::find_pending_capture(snapshot.captures, capture_id) == nullptr) {
      return fail(std::string(entry.stage_capture_not_pending));
    }
    // Binding, the dry run, the earlier records' dismissal and the new
    // record; a provider read late is read once all of that has passed.
    Result<std::string> staged = vault::stage_proposal(snapshot, capture_id, std::move(content), "");
    if (!staged.ok()) return staged.take_error();
    Result<std::string> given = provider.take();
    if (!given.ok()) return given.take_error();
    vault::find_proposal(snapshot.proposals, *staged)->provider = std::move(*given);
    return VaultChange{};
  });
}

Result<vault::Snapshot> revise_proposal(VaultHold& vault, const EntryRules& entry, std::string_view proposal_id,
                                        capture::Proposal content) {
  return change_vault(vault, [&](vault::Snapshot& snapshot) -> Result<VaultChange> {
    if (vault::find_pending_proposal(snapshot.proposals, proposal_id) == nullptr) {
      return fail(std::string(entry.revise_proposal_not_pending));
    }
    // The capture check, the target check, the dry run, then the new
    // content as given.
    if (Result<void> revised = vault::revise_proposal(snapshot, proposal_id, std::move(content)); !revised.ok()) {
      return revised.take_error();
    }
    return VaultChange{};
  });
}

Result<vault::Snapshot> confirm_proposal(VaultHold& vault, Later<std::string> proposal_id,
                                         Later<capture::Proposal> content) {
  return change_vault(vault, [&](vault::Snapshot& snapshot) -> Result<VaultChange> {
    Result<std::string> id = proposal_id.take();
    if (!id.ok()) return id.take_error();
    Result<vault::ConfirmedProposal> confirmed =
        vault::confirm_staged_proposal(snapshot, *id, [&] { return content.take(); });
    if (!confirmed.ok()) return confirmed.take_error();
    // Already confirmed: the vault as read, nothing saved.
    if (!confirmed->changed) return VaultChange{false, {}};
    snapshot = std::move(confirmed->snapshot);
    return VaultChange{true, std::move(confirmed->unlink_ids)};
  });
}

Result<vault::Snapshot> undo_proposal(VaultHold& vault, Later<std::string> proposal_id) {
  return change_vault(vault, [&](vault::Snapshot& snapshot) -> Result<VaultChange> {
    Result<std::string> id = proposal_id.take();
    if (!id.ok()) return id.take_error();
    Result<vault::ConfirmedProposal> undone = vault::undo_confirmed_proposal(snapshot, *id);
    if (!undone.ok()) return undone.take_error();
    snapshot = std::move(undone->snapshot);
    return VaultChange{true, std::move(undone->unlink_ids)};
  });
}

Result<vault::Snapshot> dismiss_capture(VaultHold& vault, const EntryRules& entry, std::string_view capture_id) {
  return change_vault(vault, [&](vault::Snapshot& snapshot) -> Result<VaultChange> {
    if (!vault::mark_capture_dismissed(snapshot, capture_id)) {
      return fail(std::string(entry.dismiss_capture_not_pending));
    }
    return VaultChange{};
  });
}

}  // namespace tarnu::commands
