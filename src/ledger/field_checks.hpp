// The checks every ledger record goes through: the one identifier space of
// accounts, transactions, allocation rules and finance records, short
// ledger texts, ledger dates, privacy words and references to entities.
//
// Each answers nothing or one fixed message, passed on unchanged by the
// caller. Only check_ledger_record_id changes anything (the id set it is
// given). Any thread; the sets and indexes belong to the caller.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/flat_id_set.hpp"
#include "platform/prefetch.hpp"
#include "platform/result.hpp"

namespace tarnu::ledger {

// Not blank, at most 200 bytes, no credential, and not yet in `ledger_ids`;
// added to `ledger_ids` when accepted. The set keeps a view of `id`, so its
// text must outlive the set (the ids of the records being validated do).
Result<void> check_ledger_record_id(platform::FlatIdSet& ledger_ids, std::string_view id);

// Not blank, at most 200 bytes, no credential.
Result<void> check_ledger_text(std::string_view text);

// Exactly ten bytes, YYYY-MM-DD, a date that exists.
Result<void> check_ledger_date(std::string_view text);

// PUBLIC, PRIVATE or SECRET.
Result<void> check_ledger_privacy(std::string_view text);

// The snapshot's entity ids with their categories, built once per
// validation so that each reference costs one hash look-up. It views the
// ids and categories it is given: those texts must outlive the index.
class EntityCategoryIndex {
 public:
  EntityCategoryIndex() = default;
  template <class Entity>
  explicit EntityCategoryIndex(const std::vector<Entity>& entities) {
    first_.reserve(entities.size());
    // A full vault's entities outgrow the cache: load a few ahead.
    platform::walk_probing_ahead<Entity>(
        entities, 8, [this](const Entity& entity) { first_.prefetch(entity.id); },
        [this](const Entity& entity) {
          add(entity.id, entity.category);
          return true;
        });
  }

  void add(std::string_view id, std::string_view category);
  // True when an entity has this id and, if `category` is given, exactly
  // that category.
  bool contains(std::string_view id, std::optional<std::string_view> category) const;

 private:
  static constexpr uint32_t kNoMore = UINT32_MAX;

  // One category of an id, and the place in `more_` of the next one.
  struct Category {
    std::string_view name;
    uint32_t next = kNoMore;
  };

  // Every category under which an id occurs: ids are unique in a valid
  // snapshot, but the answer stays exact without relying on it. The first
  // category of each id sits in the table; any later ones are chained
  // through `more_`.
  platform::FlatIdMap<Category> first_;
  std::vector<Category> more_;
};

// An absent reference passes; a present one must name an entity (of the
// given category, when one is given).
Result<void> check_ledger_references(const EntityCategoryIndex& entities, std::optional<std::string_view> reference,
                                     std::optional<std::string_view> category);

}  // namespace tarnu::ledger
