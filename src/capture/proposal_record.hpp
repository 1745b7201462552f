// The ProposalRecord: the stored form of one proposal for one capture (the
// proposal, who produced it, its life-cycle status, the vault revision it
// was bound to, the entities it touched and its undo data) and its key
// table, read and written by the record codec (json/record.hpp).
//
// Its `content` and `undo` are read and written by the Proposal and
// ProposalUndo tables on the same input and output. Pure functions; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/proposal.hpp"
#include "capture/undo_records.hpp"
#include "json/record.hpp"

namespace tarnu::capture {

struct ProposalRecord {
  std::string id, capture_id, status;
  Proposal content;
  std::string provider, created_at;
  std::vector<std::string> entity_ids;
  std::optional<uint64_t> base_revision;  // zero is a present value
  std::optional<ProposalUndo> undo;
  friend bool operator==(const ProposalRecord&, const ProposalRecord&) = default;
};

// baseRevision and undo: absent, null or cut off by a short array form are
// none, and none is left out. entityIds is required and written as [] when
// empty.
constexpr auto json_record_of(json::RecordTag<ProposalRecord>) {
  using namespace json;
  return record<ProposalRecord>(
      "ProposalRecord", key<Text>("id", &ProposalRecord::id), key<Text>("captureId", &ProposalRecord::capture_id),
      key<Text>("status", &ProposalRecord::status), key<RecordOf<Proposal>>("content", &ProposalRecord::content),
      key<Text>("provider", &ProposalRecord::provider), key<Text>("createdAt", &ProposalRecord::created_at),
      key<TextList>("entityIds", &ProposalRecord::entity_ids),
      key<Nullable<U64>>("baseRevision", &ProposalRecord::base_revision)
          .optional()
          .none_at_array_end()
          .omit_when_none(),
      key<Nullable<RecordOf<ProposalUndo>>>("undo", &ProposalRecord::undo)
          .optional()
          .none_at_array_end()
          .omit_when_none());
}

}  // namespace tarnu::capture

TARNU_JSON_EXTERN_RECORD(tarnu::capture::ProposalRecord);
