// Proposal confirmation: the moment a staged proposal becomes part of the
// vault. The submitted content (perhaps edited since staging) is checked
// against the staged targets and the current vault, applied, its amounts
// held against the raw text, and the record keeps the undo data of exactly
// what changed; record and capture become CONFIRMED.
//
// Pure apart from the clock and new ids (through the proposal engine); the
// input is never changed. The caller holds the vault lock and saves the
// answer with its unlink ids. Any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/proposal.hpp"
#include "capture/proposal_record.hpp"
#include "platform/result.hpp"
#include "vault/snapshot.hpp"

namespace tarnu::vault {

// The new vault and the entity ids whose stored relations its save may
// remove with them; `changed` false when the vault is the input unchanged
// (nothing to save).
struct ConfirmedProposal {
  Snapshot snapshot;
  std::vector<std::string> unlink_ids;
  bool changed = true;
};

// Where the submitted content comes from: asked for only once the record
// is known not to be confirmed already, so a repeated confirmation needs
// none; its refusal is the answer.
using ProposalSource = std::function<Result<capture::Proposal>()>;

// The first record with this id, whatever its status, or nullptr.
capture::ProposalRecord* find_proposal(std::vector<capture::ProposalRecord>& records, std::string_view id);
const capture::ProposalRecord* find_proposal(const std::vector<capture::ProposalRecord>& records,
                                             std::string_view id);

// The first PENDING record with this id, or nullptr.
capture::ProposalRecord* find_pending_proposal(std::vector<capture::ProposalRecord>& records, std::string_view id);

// The first PENDING capture with this id, or nullptr.
capture::Capture* find_pending_capture(std::vector<capture::Capture>& captures, std::string_view id);
const capture::Capture* find_pending_capture(const std::vector<capture::Capture>& captures, std::string_view id);

// The graph records the change from `before` to `after` removed or changed
// (into ProposalUndo::before, in `before`'s order) and added or changed
// (into ::after, in `after`'s order); records are compared as JSON values.
struct GraphChange {
  capture::ChangeRecords before, after;
};
GraphChange graph_change(const Snapshot& before, const Snapshot& after);

// In order: an already CONFIRMED record answers the snapshot unchanged
// (`changed` false, no unlink ids); the content; "提案不存在"; "提案已撤回" for
// any other status but
// PENDING; the target check; "原文已处理" when the record's capture is not
// PENDING; the application; the amounts against the raw text; then the undo
// data, the statuses (every other record's undo cleared) and the whole
// vault's validation. The unlink ids are the content's entitiesToDelete.
Result<ConfirmedProposal> confirm_staged_proposal(const Snapshot& snapshot, std::string_view proposal_id,
                                                  const ProposalSource& content);
Result<ConfirmedProposal> confirm_staged_proposal(const Snapshot& snapshot, std::string_view proposal_id,
                                                  const capture::Proposal& content);

}  // namespace tarnu::vault
