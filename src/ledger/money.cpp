#include "ledger/money.hpp"

namespace tarnu::ledger {

Result<Money> read_money_json(json::Reader& reader) { return json::read_record<Money>(reader); }
Result<Money> read_money_json_text(json::Reader& reader) { return json::read_record<Money>(reader); }
Result<Money> money_from_value(json::Value&& value) { return json::record_from_value<Money>(std::move(value)); }
Result<Money> money_from_value_ref(const json::Value& value) { return json::record_from_value_ref<Money>(value); }
Result<Money> money_from_object(json::Object&& object) { return json::record_from_object<Money>(std::move(object)); }
Result<Money> money_from_object_ref(const json::Object& object) { return json::record_from_object_ref<Money>(object); }
Result<Money> money_from_content(json::Content&& content) { return json::record_from_content<Money>(std::move(content)); }
Result<size_t> identify_money_key(std::string_view key) { return json::identify_key<Money>(key); }

void write_money_json(json::CompactWriter& writer, const Money& money) { json::write_record(writer, money); }
void write_money_json_pretty(json::PrettyWriter& writer, const Money& money) { json::write_record(writer, money); }
json::Value money_to_value(const Money& money) { return json::record_to_value(money); }

}  // namespace tarnu::ledger

TARNU_JSON_INSTANTIATE_RECORD(tarnu::ledger::Money);
