// The two read-only walks of the graph behind search_snapshot and
// impact_lookup. Neither looks past a SECRET relation, and the search never
// lists a SECRET entity, not even one that a non-SECRET relation links to a
// match. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vault/snapshot.hpp"

namespace tarnu::commands {

// The ids, in snapshot order and each once, of the non-SECRET entities that
// match the query (trimmed and lower-cased here; an empty one matches every
// non-SECRET entity) or that a non-SECRET relation links to a match.
std::vector<std::string> search_entity_ids(const vault::Snapshot& snapshot, std::string_view query);

// The entities reached from `start_id` over non-SECRET relations in at
// most min(hops, 2) steps, without the start, in byte order.
std::vector<std::string> collect_impacted_ids(const vault::Snapshot& snapshot, std::string_view start_id,
                                              uint64_t hops);

}  // namespace tarnu::commands
