// Snapshot: the whole decrypted vault as one record (ledger collections, the
// revision counter, the knowledge graph, captures and stored proposals, the
// AI provider settings) and its one JSON form.
//
// Every collection is read and written through its own record's key table,
// on the same kind of input or output as the snapshot (text or bytes, a tree
// taken over or borrowed, compact or indented text, a value tree); the first
// element that fails ends the read with its own text, unchanged. Readers
// answer the whole snapshot or one error text; writers cannot fail. Pure
// functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/ai_config.hpp"
#include "capture/capture_records.hpp"
#include "capture/proposal_record.hpp"
#include "domain/cloud_session.hpp"
#include "domain/graph_records.hpp"
#include "json/record.hpp"
#include "ledger/account.hpp"
#include "ledger/allocation.hpp"
#include "ledger/transaction.hpp"

namespace tarnu::vault {

struct Snapshot {
  std::vector<ledger::Account> ledger_accounts;
  std::vector<ledger::Transaction> transactions;
  std::vector<ledger::Allocation> allocation_rules;
  std::vector<json::Value> finance_records;  // any JSON values, kept as read
  std::vector<json::Value> opaque_records;   // stored objects of kinds this build does not know
  uint64_t revision = 0;
  std::vector<domain::Entity> entities;
  std::vector<domain::Relation> relations;
  std::vector<domain::Event> events;
  std::vector<capture::Capture> captures;
  std::vector<capture::ProposalRecord> proposals;
  std::optional<ai::AiConfig> ai_config;
  // The cloud login session. It has no key: every reader leaves it none and
  // no writer writes it, so a snapshot that leaves the vault (command
  // results, export, sync) never carries the session. The vault store fills
  // and keeps it.
  std::optional<domain::CloudSession> cloud_session;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// The three graph lists are required; everything else has an empty default
// and is left out on write when empty (aiConfig when none). No default is a
// call. In the array form elements 6 to 8 are needed, so arrays of 9 to 12
// elements read.
constexpr auto json_record_of(json::RecordTag<Snapshot>) {
  using namespace json;
  return record<Snapshot>(
      "Snapshot",
      key<ListOf<RecordOf<ledger::Account>>>("ledgerAccounts", &Snapshot::ledger_accounts)
          .or_default()
          .omit_when_empty(),
      key<ListOf<RecordOf<ledger::Transaction>>>("transactions", &Snapshot::transactions)
          .or_default()
          .omit_when_empty(),
      key<ListOf<RecordOf<ledger::Allocation>>>("allocationRules", &Snapshot::allocation_rules)
          .or_default()
          .omit_when_empty(),
      key<AnyValueList>("financeRecords", &Snapshot::finance_records).or_default().omit_when_empty(),
      key<AnyValueList>("opaqueRecords", &Snapshot::opaque_records).or_default().omit_when_empty(),
      key<U64>("revision", &Snapshot::revision).or_default(),
      key<ListOf<RecordOf<domain::Entity>>>("entities", &Snapshot::entities),
      key<ListOf<RecordOf<domain::Relation>>>("relations", &Snapshot::relations),
      key<ListOf<RecordOf<domain::Event>>>("events", &Snapshot::events),
      key<ListOf<RecordOf<capture::Capture>>>("captures", &Snapshot::captures).or_default().omit_when_empty(),
      key<ListOf<RecordOf<capture::ProposalRecord>>>("proposals", &Snapshot::proposals)
          .or_default()
          .omit_when_empty(),
      key<Nullable<RecordOf<ai::AiConfig>>>("aiConfig", &Snapshot::ai_config)
          .optional()
          .none_at_array_end()
          .omit_when_none());
}

// Read and written by the record codec: json::read_record<Snapshot> over
// bytes (the sync state's baseline) and over text (the plain JSON file),
// json::record_from_value<Snapshot> and _ref over value trees,
// json::write_record, and json::record_to_value (keys in byte order:
// aiConfig when present, allocationRules, captures, …).

// The argument `snapshot` of the window command save_snapshot, read in place
// from the command's JSON arguments. Failures are
// "invalid args `snapshot` for command `save_snapshot`: {cause}", the cause
// being "command save_snapshot missing required key snapshot" or the
// reader's text. A call that carried a raw byte payload is answered by the
// dispatcher with json::command_arg_bytes_payload_error.
Result<Snapshot> snapshot_command_arg(const json::Value& args);

}  // namespace tarnu::vault

TARNU_JSON_EXTERN_RECORD(tarnu::vault::Snapshot);
