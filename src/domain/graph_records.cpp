#include "domain/graph_records.hpp"

namespace tarnu::domain {

using json::CompactWriter;
using json::Content;
using json::PrettyWriter;
using json::Reader;
using json::Value;

using OptionalSourceOfTruth = json::Nullable<json::RecordOf<SourceOfTruth>>;

Result<SourceOfTruth> read_source_of_truth_json(Reader& r) { return json::read_record<SourceOfTruth>(r); }
Result<SourceOfTruth> read_source_of_truth_json_text(Reader& r) { return json::read_record<SourceOfTruth>(r); }
Result<std::optional<SourceOfTruth>> read_optional_source_of_truth_json(Reader& r) {
  return json::read_kind<OptionalSourceOfTruth>(r);
}
Result<std::optional<SourceOfTruth>> read_optional_source_of_truth_json_text(Reader& r) {
  return json::read_kind<OptionalSourceOfTruth>(r);
}
Result<SourceOfTruth> source_of_truth_from_value(Value&& v) { return json::record_from_value<SourceOfTruth>(std::move(v)); }
Result<SourceOfTruth> source_of_truth_from_value_ref(const Value& v) { return json::record_from_value_ref<SourceOfTruth>(v); }
Result<std::optional<SourceOfTruth>> optional_source_of_truth_from_value_ref(const Value& v) {
  return json::kind_from_value_ref<OptionalSourceOfTruth>(v);
}
Result<SourceOfTruth> source_of_truth_from_content(Content&& c) { return json::record_from_content<SourceOfTruth>(std::move(c)); }
Value source_of_truth_to_value(const SourceOfTruth& s) { return json::record_to_value(s); }
void write_source_of_truth_json(CompactWriter& w, const SourceOfTruth& s) { json::write_record(w, s); }
void write_source_of_truth_json_pretty(PrettyWriter& w, const SourceOfTruth& s) { json::write_record(w, s); }

Result<Field> read_field_json(Reader& r) { return json::read_record<Field>(r); }
Result<Field> read_field_json_text(Reader& r) { return json::read_record<Field>(r); }
Result<Field> field_from_value(Value&& v) { return json::record_from_value<Field>(std::move(v)); }
Result<Field> field_from_value_ref(const Value& v) { return json::record_from_value_ref<Field>(v); }
Result<Field> field_from_content(Content&& c) { return json::record_from_content<Field>(std::move(c)); }
Value field_to_value(const Field& f) { return json::record_to_value(f); }
void write_field_json(CompactWriter& w, const Field& f) { json::write_record(w, f); }
void write_field_json_pretty(PrettyWriter& w, const Field& f) { json::write_record(w, f); }

Result<Entity> read_entity_json(Reader& r) { return json::read_record<Entity>(r); }
Result<Entity> read_entity_json_text(Reader& r) { return json::read_record<Entity>(r); }
Result<Entity> entity_from_value(Value&& v) { return json::record_from_value<Entity>(std::move(v)); }
Result<Entity> entity_from_value_ref(const Value& v) { return json::record_from_value_ref<Entity>(v); }
Result<Entity> entity_from_content(Content&& c) { return json::record_from_content<Entity>(std::move(c)); }
Value entity_to_value(const Entity& e) { return json::record_to_value(e); }
void write_entity_json(CompactWriter& w, const Entity& e) { json::write_record(w, e); }
void write_entity_json(std::string& out, const Entity& e) { CompactWriter w(out); json::write_record(w, e); }
void write_entity_json_pretty(PrettyWriter& w, const Entity& e) { json::write_record(w, e); }

Result<Relation> read_relation_json(Reader& r) { return json::read_record<Relation>(r); }
Result<Relation> read_relation_json_text(Reader& r) { return json::read_record<Relation>(r); }
Result<Relation> relation_from_value(Value&& v) { return json::record_from_value<Relation>(std::move(v)); }
Result<Relation> relation_from_value_ref(const Value& v) { return json::record_from_value_ref<Relation>(v); }
Result<Relation> relation_from_content(Content&& c) { return json::record_from_content<Relation>(std::move(c)); }
Value relation_to_value(const Relation& x) { return json::record_to_value(x); }
void write_relation_json(CompactWriter& w, const Relation& x) { json::write_record(w, x); }
void write_relation_json(std::string& out, const Relation& x) { CompactWriter w(out); json::write_record(w, x); }
void write_relation_json_pretty(PrettyWriter& w, const Relation& x) { json::write_record(w, x); }

Result<Event> read_event_json(Reader& r) { return json::read_record<Event>(r); }
Result<Event> read_event_json_text(Reader& r) { return json::read_record<Event>(r); }
Result<Event> event_from_value(Value&& v) { return json::record_from_value<Event>(std::move(v)); }
Result<Event> event_from_value_ref(const Value& v) { return json::record_from_value_ref<Event>(v); }
Result<Event> event_from_content(Content&& c) { return json::record_from_content<Event>(std::move(c)); }
Value event_to_value(const Event& x) { return json::record_to_value(x); }
void write_event_json(CompactWriter& w, const Event& x) { json::write_record(w, x); }
void write_event_json(std::string& out, const Event& x) { CompactWriter w(out); json::write_record(w, x); }
void write_event_json_pretty(PrettyWriter& w, const Event& x) { json::write_record(w, x); }

}  // namespace tarnu::domain

TARNU_JSON_INSTANTIATE_RECORD(tarnu::domain::SourceOfTruth);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::domain::Field);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::domain::Entity);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::domain::Relation);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::domain::Event);
