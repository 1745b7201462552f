// The proposal commands and the website-account capture: staging, revising,
// confirming and undoing a capture's proposal, dismissing a capture. Each
// holds the vault lock from its read to the end of its save; the proposal
// rules are the proposal engine's.

#include "commands/command_bodies.hpp"
#include "commands/vault_frame.hpp"
#include "vault/capture_dismissal.hpp"
#include "vault/confirmation.hpp"
#include "vault/staging.hpp"
#include "vault/undo.hpp"
#include "vault/website_capture.hpp"

namespace tarnu::commands {
namespace {

Result<capture::Proposal> content_arg(ArgReader& args) {
  return args.record<capture::Proposal>("content", &capture::proposal_from_value);
}

}  // namespace

Answer stage_proposal(CommandHost& host, ArgReader& args) {
  Result<std::string> capture_id = args.text("captureId");
  if (!capture_id.ok()) return capture_id.take_error();
  Result<capture::Proposal> content = content_arg(args);
  if (!content.ok()) return content.take_error();
  Result<std::string> provider = args.text("provider");
  if (!provider.ok()) return provider.take_error();
  return change_vault(host, [&](vault::Snapshot& snapshot) -> Result<VaultChange> {
    Result<std::string> staged = vault::stage_proposal(snapshot, *capture_id, std::move(*content), *provider);
    if (!staged.ok()) return staged.take_error();
    return VaultChange{};
  });
}

Answer revise_proposal(CommandHost& host, ArgReader& args) {
  Result<std::string> proposal_id = args.text("proposalId");
  if (!proposal_id.ok()) return proposal_id.take_error();
  Result<capture::Proposal> content = content_arg(args);
  if (!content.ok()) return content.take_error();
  return change_vault(host, [&](vault::Snapshot& snapshot) -> Result<VaultChange> {
    if (Result<void> revised = vault::revise_proposal(snapshot, *proposal_id, std::move(*content)); !revised.ok()) {
      return revised.take_error();
    }
    return VaultChange{};
  });
}

Answer confirm_proposal(CommandHost& host, ArgReader& args) {
  Result<std::string> proposal_id = args.text("proposalId");
  if (!proposal_id.ok()) return proposal_id.take_error();
  Result<capture::Proposal> content = content_arg(args);
  if (!content.ok()) return content.take_error();
  return change_vault(host, [&](vault::Snapshot& snapshot) -> Result<VaultChange> {
    // A second confirmation answers the vault as it is and saves nothing.
    const capture::ProposalRecord* record = vault::find_proposal(snapshot.proposals, *proposal_id);
    if (record != nullptr && record->status == "CONFIRMED") return VaultChange{false, {}};
    Result<vault::ConfirmedProposal> confirmed = vault::confirm_staged_proposal(snapshot, *proposal_id, *content);
    if (!confirmed.ok()) return confirmed.take_error();
    snapshot = std::move(confirmed->snapshot);
    return VaultChange{true, std::move(confirmed->unlink_ids)};
  });
}

Answer undo_proposal(CommandHost& host, ArgReader& args) {
  Result<std::string> proposal_id = args.text("proposalId");
  if (!proposal_id.ok()) return proposal_id.take_error();
  return change_vault(host, [&](vault::Snapshot& snapshot) -> Result<VaultChange> {
    Result<vault::ConfirmedProposal> undone = vault::undo_confirmed_proposal(snapshot, *proposal_id);
    if (!undone.ok()) return undone.take_error();
    snapshot = std::move(undone->snapshot);
    return VaultChange{true, std::move(undone->unlink_ids)};
  });
}

Answer dismiss_capture(CommandHost& host, ArgReader& args) {
  Result<std::string> capture_id = args.text("captureId");
  if (!capture_id.ok()) return capture_id.take_error();
  return host.state.vault->with([&](store::VaultSession& session) -> Answer {
    Result<vault::Snapshot> saved = vault::dismiss_capture(session, *capture_id);
    if (!saved.ok()) return saved.take_error();
    return snapshot_answer(*saved);
  });
}

Answer capture_website_account(CommandHost& host, ArgReader& args) {
  Result<capture::CaptureRequest> request =
      args.record_ref<capture::CaptureRequest>("request", &capture::capture_request_from_value_ref);
  if (!request.ok()) return request.take_error();
  return host.state.vault->with([&](store::VaultSession& session) -> Answer {
    Result<vault::WebsiteAccount> saved =
        vault::save_website_account(session, request->title, request->url, request->identity_id);
    if (!saved.ok()) return saved.take_error();
    return snapshot_answer(saved->snapshot);
  });
}

}  // namespace tarnu::commands
