// Whole-vault validation: the last check before a snapshot is stored and the
// first after one is loaded, imported, merged or changed by a proposal.
//
// It walks the records in one fixed order (capacity, entities with their
// fields, relations, events, then captures and proposals, the ledger, the
// model settings and the cloud session) and answers the message of the first
// rule that fails, or success. It only reads; identifier sets live for one
// call. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "domain/graph_records.hpp"
#include "vault/snapshot.hpp"
#include "ledger/validation.hpp"
#include "platform/result.hpp"

namespace tarnu::vault {

inline constexpr size_t kMaxEntities = 20000;
inline constexpr size_t kMaxRelations = 100000;
inline constexpr size_t kMaxEvents = 100000;

// The graph part of the validation: capacity first, then every entity with
// its fields, every relation and every event, each completely before the
// next. Entities, fields, relations and events share one identifier space.
Result<void> validate_graph(const std::vector<domain::Entity>& entities,
                            const std::vector<domain::Relation>& relations,
                            const std::vector<domain::Event>& events);

// Whether the whole snapshot may exist in the vault: the graph, then the
// captures and proposal records, the ledger, the model settings when
// present and the cloud session when held. Each part's message is passed on
// unchanged. `revision` is not judged.
Result<void> validate_snapshot(const Snapshot& snapshot);

// validate_snapshot for a snapshot whose ledger has just passed
// validate_ledger with these same entities: the ledger part is not walked
// again, every other part is, and the answer is what validate_snapshot
// would give.
Result<void> validate_snapshot_with_valid_ledger(const Snapshot& snapshot);

// validate_snapshot for a snapshot that passed it and was then changed only
// in its opaque records and its cloud session (as the save rules complete
// a snapshot before it is stored): only those two are walked again, and
// the answer is what validate_snapshot would give.
Result<void> validate_snapshot_after_save_rules(const Snapshot& snapshot);

// One of the 22 relation types a stored relation may have.
bool is_relation_type(std::string_view type);

// The snapshot's collections that ledger validation reads, borrowed from it.
ledger::LedgerParts ledger_parts(const Snapshot& snapshot);

}  // namespace tarnu::vault
