// The deletion plan of a proposal: which entities, relations and events its
// three removal lists may remove from the current vault, with the cascade of
// a deleted entity's relations and events, each removal held against the
// words of the capture's raw text and the versions it was staged with.
//
// A pure check over the snapshot, the raw text and the proposal: it reads
// only and answers the plan or the first refusal. apply_proposal removes
// what the plan lists. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "capture/proposal.hpp"
#include "platform/result.hpp"
#include "vault/entity_index.hpp"
#include "vault/snapshot.hpp"

namespace tarnu::vault {

// Ids to remove, each once, in the order they were found: listed removals
// first, then the cascades.
struct DeletionPlan {
  std::vector<std::string> entity_ids;
  std::vector<std::string> relation_ids;
  std::vector<std::string> event_ids;
  friend bool operator==(const DeletionPlan&, const DeletionPlan&) = default;
};

// The entity removals (evidence, target, consent of the raw text to delete
// that memory, version, no repeat, no update of it, no SECRET field), then
// the removal intent of the raw text when relations or events go, the
// relation removals, the event removals, and the cascade to the relations
// (refused when one is hidden) and events of deleted entities.
Result<DeletionPlan> plan_proposal_deletions(const Snapshot& snapshot, std::string_view raw_text,
                                             const capture::Proposal& proposal);

// The same with an index of `snapshot.entities` the caller has built.
Result<DeletionPlan> plan_proposal_deletions(const Snapshot& snapshot, const EntityIndex& entities,
                                             std::string_view raw_text, const capture::Proposal& proposal);

}  // namespace tarnu::vault
