// graph_vault: the benchmarks' plain graph vault of `records` objects, a
// third entities, the rest relations between them, every field filled the
// same way, so the store's benchmarks time the same records.
#pragma once

#include <cstddef>
#include <string>

#include "vault/snapshot.hpp"

namespace tarnu::bench {

inline vault::Snapshot graph_vault(size_t records) {
  vault::Snapshot s;
  const size_t entities = records / 3;
  for (size_t i = 0; i < entities; ++i) {
    domain::Entity e;
    e.id = "entity-" + std::to_string(i);
    e.name = "Service account number " + std::to_string(i);
    e.category = "service";
    e.status = "ACTIVE";
    e.privacy = "PRIVATE";
    e.tags = {"work", "billing"};
    e.created_at = e.updated_at = "2026-01-01T00:00:00+00:00";
    s.entities.push_back(std::move(e));
  }
  for (size_t i = 0; s.entities.size() + s.relations.size() < records; ++i) {
    domain::Relation r;
    r.id = "relation-" + std::to_string(i);
    r.source_id = s.entities[i % entities].id;
    r.target_id = s.entities[(i % entities + 1 + i / entities) % entities].id;
    r.type = "USES";
    r.privacy = "PRIVATE";
    r.created_at = "2026-01-01T00:00:00+00:00";
    s.relations.push_back(std::move(r));
  }
  return s;
}

}  // namespace tarnu::bench
