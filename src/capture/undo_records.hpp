// The undo data of a confirmed proposal: a ProposalUndo (the graph records
// the confirmation changed, before and after, the revision it produced and
// the ledger ids it added) and its two ChangeRecords and their key tables,
// read and written by the record codec (json/record.hpp).
//
// Both exist only inside a ProposalRecord's `undo` and are read and written
// on the same input and in the same output form as the record around them,
// the graph records inside by their own tables. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/graph_records.hpp"
#include "json/record.hpp"

namespace tarnu::capture {

// One set of whole graph records, in the order the confirmation met them.
struct ChangeRecords {
  std::vector<domain::Entity> entities;
  std::vector<domain::Relation> relations;
  std::vector<domain::Event> events;
  friend bool operator==(const ChangeRecords&, const ChangeRecords&) = default;
};

struct ProposalUndo {
  std::vector<std::string> account_ids, transaction_ids;
  uint64_t applied_revision = 0;
  ChangeRecords before, after;
  friend bool operator==(const ProposalUndo&, const ProposalUndo&) = default;
};

// --- Key tables -----------------------------------------------------------------

// No defaults and no null: every list is required and written, [] included.
constexpr auto json_record_of(json::RecordTag<ChangeRecords>) {
  using namespace json;
  return record<ChangeRecords>("ChangeRecords",
                               key<ListOf<RecordOf<domain::Entity>>>("entities", &ChangeRecords::entities),
                               key<ListOf<RecordOf<domain::Relation>>>("relations", &ChangeRecords::relations),
                               key<ListOf<RecordOf<domain::Event>>>("events", &ChangeRecords::events));
}

// The id lists: absent (or cut off by a short array form) is empty, empty is
// left out; null is refused like any other non-array. So a short array form
// fails at appliedRevision (position 2) when it has fewer than three
// elements.
constexpr auto json_record_of(json::RecordTag<ProposalUndo>) {
  using namespace json;
  return record<ProposalUndo>(
      "ProposalUndo", key<TextList>("accountIds", &ProposalUndo::account_ids).or_default().omit_when_empty(),
      key<TextList>("transactionIds", &ProposalUndo::transaction_ids).or_default().omit_when_empty(),
      key<U64>("appliedRevision", &ProposalUndo::applied_revision),
      key<RecordOf<ChangeRecords>>("before", &ProposalUndo::before),
      key<RecordOf<ChangeRecords>>("after", &ProposalUndo::after));
}

}  // namespace tarnu::capture

TARNU_JSON_EXTERN_RECORD(tarnu::capture::ChangeRecords);
TARNU_JSON_EXTERN_RECORD(tarnu::capture::ProposalUndo);
