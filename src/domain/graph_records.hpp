// The five graph records of the knowledge graph (SourceOfTruth, Field,
// Entity, Relation, Event) and their key tables. The record codec
// (json/record.hpp) reads and writes them over every input and output:
// json::read_record<Entity>(reader), json::record_from_value<Entity>(tree),
// json::write_record(writer, entity).
//
// The tables below are the records' one JSON form: keys in declaration
// order, what absence means, what the array form's end means, how each key
// is written. Every reader answers the whole record or one error text (with
// the position suffix from a Reader, without it from trees and content);
// writers cannot fail. Defaults that are calls (the time, the default status
// and privacy) are made once per absent key when a record's keys are settled.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/defaults.hpp"
#include "json/record.hpp"

namespace tarnu::domain {

// Where the authoritative copy of a field's value lives.
struct SourceOfTruth {
  std::string kind;
  std::optional<std::string> provider, reference;
  friend bool operator==(const SourceOfTruth&, const SourceOfTruth&) = default;
};

// One typed attribute of an entity; `value` is any JSON value.
struct Field {
  std::string id, entity_id, key, value_type;
  json::Value value;
  std::string privacy;
  bool searchable = false;
  std::optional<SourceOfTruth> source_of_truth;
  friend bool operator==(const Field&, const Field&) = default;
};

// A node of the knowledge graph.
struct Entity {
  std::string id, name;
  std::optional<std::string> template_id;
  std::string category, status, privacy;
  std::vector<std::string> tags;
  std::vector<Field> fields;
  std::string created_at, updated_at;
  friend bool operator==(const Entity&, const Entity&) = default;
};

// A typed, directed link from one entity to another.
struct Relation {
  std::string id, source_id, type, target_id;
  std::optional<std::string> note;
  std::string privacy, created_at;
  friend bool operator==(const Relation&, const Relation&) = default;
};

// A dated item of one entity.
struct Event {
  std::string id, entity_id, type;
  std::optional<std::string> due_at, due_precision, recurrence, policy;
  std::string status;
  std::optional<std::string> note;
  friend bool operator==(const Event&, const Event&) = default;
};

// --- Key tables ----------------------------------------------------------------

// provider and reference: absent or null is none, but the array form needs
// all three elements.
constexpr auto json_record_of(json::RecordTag<SourceOfTruth>) {
  using namespace json;
  return record<SourceOfTruth>(
      "SourceOfTruth", key<Text>("kind", &SourceOfTruth::kind),
      key<OptionalText>("provider", &SourceOfTruth::provider).optional().null_when_none(),
      key<OptionalText>("reference", &SourceOfTruth::reference).optional().null_when_none());
}

// value: required, null is a value. sourceOfTruth: left out when none.
constexpr auto json_record_of(json::RecordTag<Field>) {
  using namespace json;
  return record<Field>(
      "Field", key<Text>("id", &Field::id), key<Text>("entityId", &Field::entity_id), key<Text>("key", &Field::key),
      key<Text>("valueType", &Field::value_type), key<AnyValue>("value", &Field::value),
      key<Text>("privacy", &Field::privacy).or_call(&default_privacy),
      key<Bool>("searchable", &Field::searchable).or_default(),
      key<Nullable<RecordOf<SourceOfTruth>>>("sourceOfTruth", &Field::source_of_truth).or_default().omit_when_none());
}

// The two times are two clock readings, createdAt first.
constexpr auto json_record_of(json::RecordTag<Entity>) {
  using namespace json;
  return record<Entity>("Entity", key<Text>("id", &Entity::id), key<Text>("name", &Entity::name),
                        key<OptionalText>("templateId", &Entity::template_id).optional().null_when_none(),
                        key<Text>("category", &Entity::category).or_default(),
                        key<Text>("status", &Entity::status).or_call(&default_entity_status),
                        key<Text>("privacy", &Entity::privacy).or_call(&default_privacy),
                        key<TextList>("tags", &Entity::tags).or_default(),
                        key<ListOf<RecordOf<Field>>>("fields", &Entity::fields).or_default(),
                        key<Text>("createdAt", &Entity::created_at).or_call(&now_rfc3339),
                        key<Text>("updatedAt", &Entity::updated_at).or_call(&now_rfc3339));
}

// note: absent or null is none, but the array form needs its element.
constexpr auto json_record_of(json::RecordTag<Relation>) {
  using namespace json;
  return record<Relation>("Relation", key<Text>("id", &Relation::id), key<Text>("sourceId", &Relation::source_id),
                          key<Text>("type", &Relation::type), key<Text>("targetId", &Relation::target_id),
                          key<OptionalText>("note", &Relation::note).optional().null_when_none(),
                          key<Text>("privacy", &Relation::privacy).or_call(&default_privacy),
                          key<Text>("createdAt", &Relation::created_at).or_call(&now_rfc3339));
}

// duePrecision alone may be left off the array form and is left out on
// write when none; the other optional keys are written as null.
constexpr auto json_record_of(json::RecordTag<Event>) {
  using namespace json;
  return record<Event>(
      "Event", key<Text>("id", &Event::id), key<Text>("entityId", &Event::entity_id),
      key<Text>("type", &Event::type), key<OptionalText>("dueAt", &Event::due_at).optional().null_when_none(),
      key<OptionalText>("duePrecision", &Event::due_precision).optional().none_at_array_end().omit_when_none(),
      key<OptionalText>("recurrence", &Event::recurrence).optional().null_when_none(),
      key<OptionalText>("policy", &Event::policy).optional().null_when_none(), key<Text>("status", &Event::status),
      key<OptionalText>("note", &Event::note).optional().null_when_none());
}

}  // namespace tarnu::domain

TARNU_JSON_EXTERN_RECORD(tarnu::domain::SourceOfTruth);
TARNU_JSON_EXTERN_RECORD(tarnu::domain::Field);
TARNU_JSON_EXTERN_RECORD(tarnu::domain::Entity);
TARNU_JSON_EXTERN_RECORD(tarnu::domain::Relation);
TARNU_JSON_EXTERN_RECORD(tarnu::domain::Event);
