#include "vault/snapshot.hpp"

#include "json/command_arg.hpp"

namespace tarnu::vault {

using json::CompactWriter;
using json::PrettyWriter;
using json::Reader;
using json::Value;

using OptionalSnapshot = json::Nullable<json::RecordOf<Snapshot>>;

Result<Snapshot> read_snapshot_json(Reader& r) { return json::read_record<Snapshot>(r); }
Result<Snapshot> read_snapshot_json_text(Reader& r) { return json::read_record<Snapshot>(r); }
Result<std::optional<Snapshot>> read_optional_snapshot_json(Reader& r) { return json::read_kind<OptionalSnapshot>(r); }
Result<Snapshot> snapshot_from_value(Value&& v) { return json::record_from_value<Snapshot>(std::move(v)); }
Result<Snapshot> snapshot_from_value_ref(const Value& v) { return json::record_from_value_ref<Snapshot>(v); }

Result<Snapshot> snapshot_command_arg(const Value& args) {
  return json::read_command_arg<Snapshot>("save_snapshot", "snapshot", args, &snapshot_from_value_ref);
}

void write_snapshot_json(CompactWriter& w, const Snapshot& s) { json::write_record(w, s); }
void write_snapshot_json(std::string& out, const Snapshot& s) {
  CompactWriter w(out);
  json::write_record(w, s);
}
void write_snapshot_json_pretty(PrettyWriter& w, const Snapshot& s) { json::write_record(w, s); }
Value snapshot_to_value(const Snapshot& s) { return json::record_to_value(s); }

}  // namespace tarnu::vault

TARNU_JSON_INSTANTIATE_RECORD(tarnu::vault::Snapshot);
