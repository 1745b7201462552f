#include "ledger/share.hpp"

namespace tarnu::ledger {

namespace {
using ShareList = json::ListOf<json::RecordOf<Share>>;
}  // namespace

Result<Share> read_share_json(json::Reader& reader) { return json::read_record<Share>(reader); }
Result<Share> read_share_json_text(json::Reader& reader) { return json::read_record<Share>(reader); }
Result<Share> share_from_value(json::Value&& value) { return json::record_from_value<Share>(std::move(value)); }
Result<Share> share_from_value_ref(const json::Value& value) { return json::record_from_value_ref<Share>(value); }
Result<Share> share_from_object(json::Object&& object) { return json::record_from_object<Share>(std::move(object)); }
Result<Share> share_from_object_ref(const json::Object& object) { return json::record_from_object_ref<Share>(object); }
Result<Share> share_from_content(json::Content&& content) { return json::record_from_content<Share>(std::move(content)); }
Result<size_t> identify_share_key(std::string_view key) { return json::identify_key<Share>(key); }

Result<std::vector<Share>> read_shares_json(json::Reader& reader) { return json::read_kind<ShareList>(reader); }
Result<std::vector<Share>> read_shares_json_text(json::Reader& reader) { return json::read_kind<ShareList>(reader); }
Result<std::vector<Share>> shares_from_value(json::Value&& value) { return json::kind_from_value<ShareList>(std::move(value)); }
Result<std::vector<Share>> shares_from_value_ref(const json::Value& value) { return json::kind_from_value_ref<ShareList>(value); }
Result<std::vector<Share>> shares_from_content(json::Content&& content) { return json::kind_from_content<ShareList>(std::move(content)); }

void write_share_json(json::CompactWriter& writer, const Share& share) { json::write_record(writer, share); }
void write_share_json_pretty(json::PrettyWriter& writer, const Share& share) { json::write_record(writer, share); }
json::Value share_to_value(const Share& share) { return json::record_to_value(share); }
json::Value shares_to_value(const std::vector<Share>& shares) { return json::kind_to_value<ShareList>(shares); }

}  // namespace tarnu::ledger

TARNU_JSON_INSTANTIATE_RECORD(tarnu::ledger::Share);
