// Proposal application: the one engine that turns a capture's proposal into
// a new vault. Staging and revising run it as a dry run and drop the result;
// confirmation keeps it.
//
// The input snapshot is never changed: the work is done on a copy, and any
// message drops the copy whole. The model is not trusted: every creation,
// update, relation and event quotes evidence found in the raw text,
// removals need the raw text's consent, updates name their target's
// current version, SECRET records and fields are out of reach, and the
// result passes the whole vault validation. Pure apart from the clock and
// new ids; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_records.hpp"
#include "capture/proposal.hpp"
#include "domain/graph_records.hpp"
#include "platform/result.hpp"
#include "vault/snapshot.hpp"

namespace tarnu::vault {

inline constexpr size_t kMaxEntitiesToCreate = 20;
inline constexpr size_t kMaxEntitiesToUpdate = 20;
inline constexpr size_t kMaxRelationsToCreate = 50;
inline constexpr size_t kMaxEventsToCreate = 30;
inline constexpr size_t kMaxUncertainty = 30;
inline constexpr size_t kMaxEntitiesToDelete = 20;
inline constexpr size_t kMaxRelationsToDelete = 50;
inline constexpr size_t kMaxEventsToDelete = 30;

// The new vault and the ids of the entities the proposal touches (deleted,
// both ends of deleted relations, owners of deleted events, created,
// updated, both ends of proposed relations, owners of proposed events), in
// id order without repeats.
struct AppliedProposal {
  Snapshot snapshot;
  std::vector<std::string> entity_ids;
};

// In order: list limits, emptiness, the deletion plan (with the raw text's
// consent) and its removals, creations, updates, relations, events, the
// finance actions with the ledger's validation, then the whole vault's
// validation. Every createdAt and updatedAt it sets is one reading of the
// clock. The first failing rule's message is the answer.
Result<AppliedProposal> apply_proposal(const Snapshot& snapshot, const capture::Capture& capture,
                                       const capture::Proposal& proposal);

// Applies one proposed entity to `entity` (freshly built for a creation, or
// the working copy of an existing one for an update): evidence, name, type
// and attribute count, the type of an update, status, attribute removals
// (with the raw text's removal intent naming the entity), name, notes, and
// attributes. Changes only `entity`; its updatedAt is the caller's.
Result<void> apply_proposed_entity(domain::Entity& entity, const capture::ProposedEntity& proposed,
                                   std::string_view raw_text);

// Passes when the evidence is not blank and the raw text contains it
// exactly; else "提案缺少原文依据".
Result<void> check_evidence(std::string_view evidence, std::string_view raw_text);

}  // namespace tarnu::vault
