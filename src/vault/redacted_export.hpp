// The redacted export: a copy of the knowledge graph that may leave the
// vault. It keeps the graph's shape and harmless fields and drops the
// ledger, captures, proposals, settings, everything SECRET, money and
// note-like fields, sources of truth and notes; with maskPrivate it also
// hides the names, tags and field values of what is not PUBLIC, and all
// events. Every id is replaced by a fresh one, references kept consistent.
//
// Pure but for the random ids; the input is not changed. Any thread.
#pragma once

#include <vector>

#include "domain/graph_records.hpp"
#include "platform/flat_id_set.hpp"
#include "vault/snapshot.hpp"

namespace tarnu::vault {

// False for a SECRET field, a money field, and a field whose key,
// lower-cased, is exactly one of the sensitive keys (fee, note, cost, notes,
// quote, price, amount, balance, project, currency, description,
// monthly_cost, avoidable_project).
bool is_exportable_field(const domain::Field& field);

// Removes the fields that may not be exported, keeping the order of the rest.
void retain_exportable_fields(std::vector<domain::Field>& fields);

// False for a SECRET relation and for one that touches a removed entity.
bool keep_exported_relation(const platform::FlatIdSet& removed_entity_ids, const domain::Relation& relation);

// The redacted copy of a valid snapshot; it keeps the revision. Cannot fail.
Snapshot build_redacted_export(const Snapshot& snapshot, bool mask_private);

}  // namespace tarnu::vault
