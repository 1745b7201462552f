// Entity search, the starting reference table of proposal application, and
// the system's fixed record orders.
//
// Every order compares texts byte by byte (a prefix first; no case folding,
// locale or number parsing) and every sort is stable. Nothing here keeps
// state; the sets, maps and lists belong to the caller. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "domain/graph_records.hpp"

namespace tarnu::domain {

// Adds to `matched` the id of every entity that is not SECRET and whose
// lower-cased name, category, a tag, or "key value" text of a searchable,
// non-SECRET field (the value as compact JSON) contains `query`. The caller
// has trimmed and lower-cased `query`; an empty query matches every entity
// that is not SECRET.
void entity_matches_query(const std::vector<Entity>& entities, std::string_view query,
                          std::unordered_set<std::string>& matched);

// Enters id -> id for every entity that is neither SECRET nor in
// `deleted_ids`: the entities a proposal may refer to by id.
void collect_non_secret_ids(const std::vector<Entity>& entities, const std::unordered_set<std::string>& deleted_ids,
                            std::unordered_map<std::string, std::string>& references);

// Byte-wise text order: "B" < "a", "10" < "9", "a" < "ab".
bool byte_order_less(std::string_view a, std::string_view b);

// Id order: sorts id texts in place.
void order_ids(std::vector<std::string>& ids);

}  // namespace tarnu::domain
