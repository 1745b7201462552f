#include "ledger/leg.hpp"

namespace tarnu::ledger {

Result<Leg> read_leg_json(json::Reader& reader) { return json::read_record<Leg>(reader); }
Result<Leg> read_leg_json_text(json::Reader& reader) { return json::read_record<Leg>(reader); }
Result<Leg> leg_from_value(json::Value&& value) { return json::record_from_value<Leg>(std::move(value)); }
Result<Leg> leg_from_value_ref(const json::Value& value) { return json::record_from_value_ref<Leg>(value); }
Result<Leg> leg_from_object(json::Object&& object) { return json::record_from_object<Leg>(std::move(object)); }
Result<Leg> leg_from_object_ref(const json::Object& object) { return json::record_from_object_ref<Leg>(object); }
Result<Leg> leg_from_content(json::Content&& content) { return json::record_from_content<Leg>(std::move(content)); }
Result<size_t> identify_leg_key(std::string_view key) { return json::identify_key<Leg>(key); }

void write_leg_json(json::CompactWriter& writer, const Leg& leg) { json::write_record(writer, leg); }
void write_leg_json_pretty(json::PrettyWriter& writer, const Leg& leg) { json::write_record(writer, leg); }
json::Value leg_to_value(const Leg& leg) { return json::record_to_value(leg); }

}  // namespace tarnu::ledger

TARNU_JSON_INSTANTIATE_RECORD(tarnu::ledger::Leg);
