#include "ledger/allocation.hpp"

namespace tarnu::ledger {

namespace {
using AllocationList = json::ListOf<json::RecordOf<Allocation>>;
}  // namespace

Result<Allocation> read_allocation_json(json::Reader& reader) { return json::read_record<Allocation>(reader); }
Result<Allocation> read_allocation_json_text(json::Reader& reader) { return json::read_record<Allocation>(reader); }
Result<Allocation> allocation_from_value(json::Value&& value) { return json::record_from_value<Allocation>(std::move(value)); }
Result<Allocation> allocation_from_value_ref(const json::Value& value) { return json::record_from_value_ref<Allocation>(value); }
Result<Allocation> allocation_from_object(json::Object&& object) { return json::record_from_object<Allocation>(std::move(object)); }
Result<Allocation> allocation_from_object_ref(const json::Object& object) { return json::record_from_object_ref<Allocation>(object); }
Result<Allocation> allocation_from_content(json::Content&& content) { return json::record_from_content<Allocation>(std::move(content)); }
Result<size_t> identify_allocation_key(std::string_view key) { return json::identify_key<Allocation>(key); }

Result<std::vector<Allocation>> read_allocations_json(json::Reader& reader) { return json::read_kind<AllocationList>(reader); }
Result<std::vector<Allocation>> read_allocations_json_text(json::Reader& reader) { return json::read_kind<AllocationList>(reader); }
Result<std::vector<Allocation>> allocations_from_value(json::Value&& value) { return json::kind_from_value<AllocationList>(std::move(value)); }
Result<std::vector<Allocation>> allocations_from_value_ref(const json::Value& value) { return json::kind_from_value_ref<AllocationList>(value); }

void write_allocation_json(json::CompactWriter& writer, const Allocation& allocation) { json::write_record(writer, allocation); }
void write_allocation_json_pretty(json::PrettyWriter& writer, const Allocation& allocation) { json::write_record(writer, allocation); }
json::Value allocation_to_value(const Allocation& allocation) { return json::record_to_value(allocation); }

}  // namespace tarnu::ledger

TARNU_JSON_INSTANTIATE_RECORD(tarnu::ledger::Allocation);
