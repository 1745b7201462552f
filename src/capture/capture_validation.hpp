// The rules on the values of a vault's captures and stored proposal
// records: identifiers, raw texts, providers, times, input types, statuses,
// and the size of a stored proposal and its undo data.
//
// Part of the whole-vault validation, run after the graph and before the
// ledger. Captures and proposal records share one identifier space of their
// own (apart from the graph's). Answers success or the first failing rule's
// message; reads only. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "capture/capture_records.hpp"
#include "capture/proposal_record.hpp"
#include "platform/result.hpp"

namespace tarnu::capture {

inline constexpr size_t kMaxCaptures = 20000;
inline constexpr size_t kMaxProposalRecords = 20000;

// Counts first, then every capture, then every proposal record, each
// completely before the next; a record's captureId must name a capture of
// the same lists.
Result<void> validate_captures_and_proposals(const std::vector<Capture>& captures,
                                             const std::vector<ProposalRecord>& proposals);

}  // namespace tarnu::capture
