// The undo data of a confirmed proposal: a ProposalUndo (the graph records
// the confirmation changed, before and after, the revision it produced and
// the ledger ids it added) and its two ChangeRecords, with their key tables,
// readers and writers over the record codec (json/record.hpp).
//
// Both exist only inside a ProposalRecord's `undo` and are read and written
// on the same input and in the same output form as the record around them;
// the graph records inside are read and written by their own readers and
// writers of that kind. Pure functions; any thread.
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
  return record<ProposalUndo>("ProposalUndo",
      key<TextList>("accountIds", &ProposalUndo::account_ids).or_default().omit_when_empty(),
      key<TextList>("transactionIds", &ProposalUndo::transaction_ids).or_default().omit_when_empty(),
      key<U64>("appliedRevision", &ProposalUndo::applied_revision),
      key<RecordOf<ChangeRecords>>("before", &ProposalUndo::before),
      key<RecordOf<ChangeRecords>>("after", &ProposalUndo::after));
}

// --- Readers and writers ------------------------------------------------------------
// read_X_json reads from a Reader over bytes, read_X_json_text over text
// (the Reader checks UTF-8 on both, so the two behave alike). X_from_value
// takes a tree over, X_from_value_ref borrows it.

Result<ChangeRecords> read_change_records_json(json::Reader& r);
Result<ChangeRecords> read_change_records_json_text(json::Reader& r);
Result<ChangeRecords> change_records_from_value(json::Value&& v);
Result<ChangeRecords> change_records_from_value_ref(const json::Value& v);
Result<ChangeRecords> change_records_from_content(json::Content&& c);
void write_change_records_json(json::CompactWriter& w, const ChangeRecords& x);
void write_change_records_json_pretty(json::PrettyWriter& w, const ChangeRecords& x);
json::Value change_records_to_value(const ChangeRecords& x);

Result<ProposalUndo> read_proposal_undo_json(json::Reader& r);
Result<ProposalUndo> read_proposal_undo_json_text(json::Reader& r);
Result<ProposalUndo> proposal_undo_from_value(json::Value&& v);
Result<ProposalUndo> proposal_undo_from_value_ref(const json::Value& v);
Result<ProposalUndo> proposal_undo_from_content(json::Content&& c);
// The `undo` of a proposal record: null (after any whitespace) is none.
Result<std::optional<ProposalUndo>> read_optional_proposal_undo_json(json::Reader& r);
Result<std::optional<ProposalUndo>> read_optional_proposal_undo_json_text(json::Reader& r);
Result<std::optional<ProposalUndo>> optional_proposal_undo_from_value_ref(const json::Value& v);
void write_proposal_undo_json(json::CompactWriter& w, const ProposalUndo& x);
// Appends the compact text: the form whose byte length the capture engine
// limits.
void write_proposal_undo_json(std::string& out, const ProposalUndo& x);
void write_proposal_undo_json_pretty(json::PrettyWriter& w, const ProposalUndo& x);
json::Value proposal_undo_to_value(const ProposalUndo& x);

}  // namespace tarnu::capture

TARNU_JSON_EXTERN_RECORD(tarnu::capture::ChangeRecords);
TARNU_JSON_EXTERN_RECORD(tarnu::capture::ProposalUndo);
