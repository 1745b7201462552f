// The plain vault file in and out: the redacted export of the graph and the
// import that merges a file into the stored vault. The file is parsed
// before the vault lock is taken.

#include "commands/command_bodies.hpp"
#include "commands/vault_frame.hpp"
#include "json/writer.hpp"
#include "store/tarnu_file.hpp"
#include "vault/import_merge.hpp"
#include "vault/redacted_export.hpp"

namespace tarnu::commands {

Answer export_redacted(CommandHost& host, ArgReader& args) {
  Result<bool> mask_private = args.boolean("maskPrivate");
  if (!mask_private.ok()) return mask_private.take_error();
  return with_snapshot(host, [&](const vault::Snapshot& snapshot) -> Answer {
    store::TarnuFile file{std::string(store::kTarnuFileFormat), store::kTarnuFileVersion,
                          vault::build_redacted_export(snapshot, *mask_private)};
    std::string out;
    json::append_string(out, store::write_tarnu_file_json_pretty(file));
    return out;
  });
}

Answer import_tarnu_json(CommandHost& host, ArgReader& args) {
  Result<std::string> text = args.text("text");
  if (!text.ok()) return text.take_error();
  Result<vault::Snapshot> imported = store::parse_tarnu_file(*text);
  if (!imported.ok()) return imported.take_error();
  return change_vault(host, [&](vault::Snapshot& stored) -> Result<VaultChange> {
    Result<vault::Snapshot> merged = vault::merge_import_snapshot(stored, *imported);
    if (!merged.ok()) return merged.take_error();
    stored = std::move(*merged);
    return VaultChange{};
  });
}

}  // namespace tarnu::commands
