// EntityIndex: the entities of one list by id, built once per operation so
// that the proposal rules look an entity up in constant time instead of
// walking the list for every item.
//
// It views the list's id texts and points at its records: the list must not
// change (nor grow) while the index is used. Ids repeat in no valid vault;
// where one does, the first entity with the id is the one found.
#pragma once

#include <string_view>
#include <vector>

#include "domain/graph_records.hpp"
#include "platform/flat_id_set.hpp"

namespace tarnu::vault {

class EntityIndex {
 public:
  explicit EntityIndex(const std::vector<domain::Entity>& entities) : entities_(entities) {
    by_id_.reserve(entities.size());
    for (size_t i = 0; i < entities.size(); ++i) by_id_.try_emplace(entities[i].id, i);
  }

  // The first entity with the id, or nullptr.
  const domain::Entity* find(std::string_view id) const {
    const size_t* at = by_id_.find(id);
    return at != nullptr ? &entities_[*at] : nullptr;
  }

  // The same, but only when the entity is not SECRET: the entities a
  // proposal may reach.
  const domain::Entity* accessible(std::string_view id) const {
    const domain::Entity* entity = find(id);
    return entity != nullptr && entity->privacy != "SECRET" ? entity : nullptr;
  }

  const std::vector<domain::Entity>& entities() const { return entities_; }

 private:
  const std::vector<domain::Entity>& entities_;
  platform::FlatIdMap<size_t> by_id_;
};

}  // namespace tarnu::vault
