#include "ledger/refs.hpp"

namespace tarnu::ledger {

namespace {
using OptionalRefs = json::Nullable<json::RecordOf<Refs>>;
}  // namespace

Result<Refs> read_refs_json(json::Reader& reader) { return json::read_record<Refs>(reader); }
Result<Refs> read_refs_json_text(json::Reader& reader) { return json::read_record<Refs>(reader); }
Result<Refs> refs_from_value(json::Value&& value) { return json::record_from_value<Refs>(std::move(value)); }
Result<Refs> refs_from_value_ref(const json::Value& value) { return json::record_from_value_ref<Refs>(value); }
Result<Refs> refs_from_object(json::Object&& object) { return json::record_from_object<Refs>(std::move(object)); }
Result<Refs> refs_from_object_ref(const json::Object& object) { return json::record_from_object_ref<Refs>(object); }
Result<Refs> refs_from_content(json::Content&& content) { return json::record_from_content<Refs>(std::move(content)); }
Result<size_t> identify_refs_key(std::string_view key) { return json::identify_key<Refs>(key); }
Result<std::optional<Refs>> read_optional_refs_json(json::Reader& reader) { return json::read_kind<OptionalRefs>(reader); }
Result<std::optional<Refs>> read_optional_refs_json_text(json::Reader& reader) { return json::read_kind<OptionalRefs>(reader); }
Result<std::optional<Refs>> optional_refs_from_value_ref(const json::Value& value) { return json::kind_from_value_ref<OptionalRefs>(value); }

void write_refs_json(json::CompactWriter& writer, const Refs& refs) { json::write_record(writer, refs); }
void write_refs_json_pretty(json::PrettyWriter& writer, const Refs& refs) { json::write_record(writer, refs); }
json::Value refs_to_value(const Refs& refs) { return json::record_to_value(refs); }

Result<Source> read_transaction_source_json(json::Reader& reader) { return json::read_record<Source>(reader); }
Result<Source> read_transaction_source_json_text(json::Reader& reader) { return json::read_record<Source>(reader); }
Result<Source> transaction_source_from_value(json::Value&& value) { return json::record_from_value<Source>(std::move(value)); }
Result<Source> transaction_source_from_value_ref(const json::Value& value) { return json::record_from_value_ref<Source>(value); }
Result<Source> transaction_source_from_object(json::Object&& object) { return json::record_from_object<Source>(std::move(object)); }
Result<Source> transaction_source_from_object_ref(const json::Object& object) { return json::record_from_object_ref<Source>(object); }
Result<Source> transaction_source_from_content(json::Content&& content) { return json::record_from_content<Source>(std::move(content)); }
Result<size_t> identify_source_key(std::string_view key) { return json::identify_key<Source>(key); }

void write_transaction_source_json(json::CompactWriter& writer, const Source& source) { json::write_record(writer, source); }
void write_transaction_source_json_pretty(json::PrettyWriter& writer, const Source& source) { json::write_record(writer, source); }
json::Value transaction_source_to_value(const Source& source) { return json::record_to_value(source); }

}  // namespace tarnu::ledger

TARNU_JSON_INSTANTIATE_RECORD(tarnu::ledger::Refs);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::ledger::Source);
