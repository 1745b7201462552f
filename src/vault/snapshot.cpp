/*
 * Reads the save_snapshot command's argument by giving the shared argument reader the Snapshot
 * record reader that borrows the value tree.
 */
#include "vault/snapshot.hpp"

#include "json/command_arg.hpp"

namespace tarnu::vault {

using json::CompactWriter;
using json::Value;


Result<Snapshot> snapshot_command_arg(const Value& args) {
  return json::read_command_arg<Snapshot>("save_snapshot", "snapshot", args, &json::record_from_value_ref<Snapshot>);
}


}  // namespace tarnu::vault

TARNU_JSON_INSTANTIATE_RECORD(tarnu::vault::Snapshot);
