#include "capture/proposal_items.hpp"

namespace tarnu::capture {

Result<size_t> identify_proposed_entity_key(std::string_view key) {
  return json::identify_key<ProposedEntity>(key);
}
Result<ProposedEntity> read_proposed_entity_json(json::Reader& r) {
  return json::read_record<ProposedEntity>(r);
}
Result<ProposedEntity> read_proposed_entity_json_text(json::Reader& r) {
  return json::read_record<ProposedEntity>(r);
}
Result<ProposedEntity> proposed_entity_from_value(json::Value&& v) {
  return json::record_from_value<ProposedEntity>(std::move(v));
}
Result<ProposedEntity> proposed_entity_from_value_ref(const json::Value& v) {
  return json::record_from_value_ref<ProposedEntity>(v);
}
Result<ProposedEntity> proposed_entity_from_content(json::Content&& c) {
  return json::record_from_content<ProposedEntity>(std::move(c));
}
void write_proposed_entity_json(json::CompactWriter& w, const ProposedEntity& x) {
  json::write_record(w, x);
}
void write_proposed_entity_json_pretty(json::PrettyWriter& w, const ProposedEntity& x) {
  json::write_record(w, x);
}
json::Value proposed_entity_to_value(const ProposedEntity& x) { return json::record_to_value(x); }

Result<ProposedRelation> read_proposed_relation_json(json::Reader& r) {
  return json::read_record<ProposedRelation>(r);
}
Result<ProposedRelation> read_proposed_relation_json_text(json::Reader& r) {
  return json::read_record<ProposedRelation>(r);
}
Result<ProposedRelation> proposed_relation_from_value(json::Value&& v) {
  return json::record_from_value<ProposedRelation>(std::move(v));
}
Result<ProposedRelation> proposed_relation_from_value_ref(const json::Value& v) {
  return json::record_from_value_ref<ProposedRelation>(v);
}
Result<ProposedRelation> proposed_relation_from_content(json::Content&& c) {
  return json::record_from_content<ProposedRelation>(std::move(c));
}
void write_proposed_relation_json(json::CompactWriter& w, const ProposedRelation& x) {
  json::write_record(w, x);
}
void write_proposed_relation_json_pretty(json::PrettyWriter& w, const ProposedRelation& x) {
  json::write_record(w, x);
}
json::Value proposed_relation_to_value(const ProposedRelation& x) { return json::record_to_value(x); }

Result<ProposedEvent> read_proposed_event_json(json::Reader& r) {
  return json::read_record<ProposedEvent>(r);
}
Result<ProposedEvent> read_proposed_event_json_text(json::Reader& r) {
  return json::read_record<ProposedEvent>(r);
}
Result<ProposedEvent> proposed_event_from_value(json::Value&& v) {
  return json::record_from_value<ProposedEvent>(std::move(v));
}
Result<ProposedEvent> proposed_event_from_value_ref(const json::Value& v) {
  return json::record_from_value_ref<ProposedEvent>(v);
}
Result<ProposedEvent> proposed_event_from_content(json::Content&& c) {
  return json::record_from_content<ProposedEvent>(std::move(c));
}
void write_proposed_event_json(json::CompactWriter& w, const ProposedEvent& x) {
  json::write_record(w, x);
}
void write_proposed_event_json_pretty(json::PrettyWriter& w, const ProposedEvent& x) {
  json::write_record(w, x);
}
json::Value proposed_event_to_value(const ProposedEvent& x) { return json::record_to_value(x); }

Result<ProposedRemoval> read_proposed_removal_json(json::Reader& r) {
  return json::read_record<ProposedRemoval>(r);
}
Result<ProposedRemoval> read_proposed_removal_json_text(json::Reader& r) {
  return json::read_record<ProposedRemoval>(r);
}
Result<ProposedRemoval> proposed_removal_from_value(json::Value&& v) {
  return json::record_from_value<ProposedRemoval>(std::move(v));
}
Result<ProposedRemoval> proposed_removal_from_value_ref(const json::Value& v) {
  return json::record_from_value_ref<ProposedRemoval>(v);
}
Result<ProposedRemoval> proposed_removal_from_content(json::Content&& c) {
  return json::record_from_content<ProposedRemoval>(std::move(c));
}
void write_proposed_removal_json(json::CompactWriter& w, const ProposedRemoval& x) {
  json::write_record(w, x);
}
void write_proposed_removal_json_pretty(json::PrettyWriter& w, const ProposedRemoval& x) {
  json::write_record(w, x);
}
json::Value proposed_removal_to_value(const ProposedRemoval& x) { return json::record_to_value(x); }

}  // namespace tarnu::capture

TARNU_JSON_INSTANTIATE_RECORD(tarnu::capture::ProposedEntity);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::capture::ProposedRelation);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::capture::ProposedEvent);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::capture::ProposedRemoval);
