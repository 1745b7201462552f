// The four item records of a proposal (ProposedEntity, ProposedRelation,
// ProposedEvent, ProposedRemoval) and their key tables, read and written by
// the record codec (json/record.hpp).
//
// Items are read and written only as list elements of a Proposal, on the
// same input or in the same output form as the Proposal around them. The
// forms check keys and kinds of values only; what an item may hold is the
// capture engine's rule. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace tarnu::capture {

// One entity to create (named by `ref`) or to update (named by `id`, with
// the target's version in `expected_updated_at`). `attributes` keeps one
// value per key in ascending byte order of the keys.
struct ProposedEntity {
  std::optional<std::string> ref, id, expected_updated_at;
  std::string name, type, status;
  json::Object attributes;
  std::string notes, evidence;
  std::vector<std::string> attributes_to_remove;
  friend bool operator==(const ProposedEntity&, const ProposedEntity&) = default;
};

// One relation to create between two entities named by ref or id.
struct ProposedRelation {
  std::string from, to, type, note, evidence;
  friend bool operator==(const ProposedRelation&, const ProposedRelation&) = default;
};

// One dated event to create for an entity named by ref or id.
struct ProposedEvent {
  std::string entity_ref, type, due_at, precision, policy, note, evidence;
  friend bool operator==(const ProposedEvent&, const ProposedEvent&) = default;
};

// One existing entity, relation or event to delete; the list that holds it
// says which.
struct ProposedRemoval {
  std::string id;
  std::optional<std::string> expected_updated_at;
  std::string evidence;
  friend bool operator==(const ProposedRemoval&, const ProposedRemoval&) = default;
};

// --- Key tables -----------------------------------------------------------------

// ref, id and expectedUpdatedAt: absent, null or cut off by a short array
// form are none, and none is left out on write. attributesToRemove: absent
// or cut off is empty, and empty is left out.
constexpr auto json_record_of(json::RecordTag<ProposedEntity>) {
  using namespace json;
  return record<ProposedEntity>(
      "ProposedEntity",
      key<OptionalText>("ref", &ProposedEntity::ref).optional().none_at_array_end().omit_when_none(),
      key<OptionalText>("id", &ProposedEntity::id).optional().none_at_array_end().omit_when_none(),
      key<OptionalText>("expectedUpdatedAt", &ProposedEntity::expected_updated_at)
          .optional()
          .none_at_array_end()
          .omit_when_none(),
      key<Text>("name", &ProposedEntity::name), key<Text>("type", &ProposedEntity::type),
      key<Text>("status", &ProposedEntity::status), key<ValueMap>("attributes", &ProposedEntity::attributes),
      key<Text>("notes", &ProposedEntity::notes), key<Text>("evidence", &ProposedEntity::evidence),
      key<TextList>("attributesToRemove", &ProposedEntity::attributes_to_remove).or_default().omit_when_empty());
}

constexpr auto json_record_of(json::RecordTag<ProposedRelation>) {
  using namespace json;
  return record<ProposedRelation>("ProposedRelation", key<Text>("from", &ProposedRelation::from),
                                  key<Text>("to", &ProposedRelation::to), key<Text>("type", &ProposedRelation::type),
                                  key<Text>("note", &ProposedRelation::note),
                                  key<Text>("evidence", &ProposedRelation::evidence));
}

constexpr auto json_record_of(json::RecordTag<ProposedEvent>) {
  using namespace json;
  return record<ProposedEvent>("ProposedEvent", key<Text>("entityRef", &ProposedEvent::entity_ref),
                               key<Text>("type", &ProposedEvent::type), key<Text>("dueAt", &ProposedEvent::due_at),
                               key<Text>("precision", &ProposedEvent::precision),
                               key<Text>("policy", &ProposedEvent::policy), key<Text>("note", &ProposedEvent::note),
                               key<Text>("evidence", &ProposedEvent::evidence));
}

// expectedUpdatedAt: absent, null or cut off by a short array form is none,
// so ["a"] fails at evidence (position 2), not at the optional key.
constexpr auto json_record_of(json::RecordTag<ProposedRemoval>) {
  using namespace json;
  return record<ProposedRemoval>("ProposedRemoval", key<Text>("id", &ProposedRemoval::id),
                                 key<OptionalText>("expectedUpdatedAt", &ProposedRemoval::expected_updated_at)
                                     .optional()
                                     .none_at_array_end()
                                     .omit_when_none(),
                                 key<Text>("evidence", &ProposedRemoval::evidence));
}

}  // namespace tarnu::capture

TARNU_JSON_EXTERN_RECORD(tarnu::capture::ProposedEntity);
TARNU_JSON_EXTERN_RECORD(tarnu::capture::ProposedRelation);
TARNU_JSON_EXTERN_RECORD(tarnu::capture::ProposedEvent);
TARNU_JSON_EXTERN_RECORD(tarnu::capture::ProposedRemoval);
