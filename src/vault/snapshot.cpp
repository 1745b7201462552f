#include "vault/snapshot.hpp"

#include "json/command_arg.hpp"

namespace tarnu::vault {

using json::CompactWriter;
using json::Value;

Result<Snapshot> snapshot_from_value(Value&& v) { return json::record_from_value<Snapshot>(std::move(v)); }

Result<Snapshot> snapshot_command_arg(const Value& args) {
  return json::read_command_arg<Snapshot>("save_snapshot", "snapshot", args, &json::record_from_value_ref<Snapshot>);
}

void write_snapshot_json(CompactWriter& w, const Snapshot& s) { json::write_record(w, s); }
void write_snapshot_json(std::string& out, const Snapshot& s) {
  CompactWriter w(out);
  json::write_record(w, s);
}

}  // namespace tarnu::vault

TARNU_JSON_INSTANTIATE_RECORD(tarnu::vault::Snapshot);
