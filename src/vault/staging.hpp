// Proposal staging and its target checks: binding a model's proposal to the
// vault as it is now (targets exist and are reachable, their versions are
// recorded), the guard that a revised or confirmed proposal still aims at
// the staged targets at the staged versions, and the staging and revising
// of a capture's proposal record.
//
// Pure functions of an in-memory snapshot; the caller holds the vault lock,
// saves the snapshot that stage_proposal or revise_proposal changed (with no
// unlink ids), and drops it on a message. Any thread.
#pragma once

#include <string_view>

#include "capture/proposal.hpp"
#include "capture/proposal_record.hpp"
#include "platform/result.hpp"
#include "vault/snapshot.hpp"

namespace tarnu::vault {

// Sets numbersReviewed to false, then binds every update and every entity
// removal to a non-secret entity of the snapshot, refusing a stale
// expectedUpdatedAt and recording the entity's updatedAt in it. Relation
// and event removals keep what they carry. Items bound before a refusal
// keep their new values; callers drop the proposal on a message.
Result<void> bind_proposal_targets(const Snapshot& snapshot, capture::Proposal& proposal);

// Whether `proposal` (the content of a revise or confirm request) aims only
// at targets `record` staged, at the staged versions; a proposal that
// removes anything also needs the record's baseRevision to be the
// snapshot's revision. Changes nothing.
Result<void> check_proposal_targets(const Snapshot& snapshot, const capture::ProposalRecord& record,
                                    const capture::Proposal& proposal);

// Stages `proposal` for the PENDING capture `capture_id`: binds it, dry-runs
// it with apply_proposal, dismisses the capture's other PENDING records and
// appends a new PENDING record (baseRevision the snapshot's revision + 1).
// Changes `snapshot` only on success; answers the new record's id.
Result<std::string> stage_proposal(Snapshot& snapshot, std::string_view capture_id, capture::Proposal proposal,
                                   std::string_view provider);

// Revises the PENDING record `record_id` of a PENDING capture: the target
// check, a dry run, then the record's content becomes `content` exactly as
// given and its baseRevision the snapshot's revision + 1. Changes
// `snapshot` only on success.
Result<void> revise_proposal(Snapshot& snapshot, std::string_view record_id, capture::Proposal content);

}  // namespace tarnu::vault
