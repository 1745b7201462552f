// The vault in and out: the encrypted backup and its restore, the redacted
// export of the graph, and the import that merges a plain vault file into
// the stored vault, with its preview. A plain file is parsed before the
// vault lock is taken.

#include "commands/command_bodies.hpp"
#include "commands/import_preview.hpp"
#include "commands/vault_frame.hpp"
#include "store/backup.hpp"
#include "store/tarnu_file.hpp"
#include "vault/import_merge.hpp"
#include "vault/redacted_export.hpp"

namespace tarnu::commands {

Result<std::string> export_backup(VaultHold& vault) {
  return vault.with([](store::VaultSession& session) { return store::export_encrypted_backup(session); });
}

Result<vault::Snapshot> import_backup(VaultHold& vault, std::string_view payload, std::string password) {
  Result<vault::Snapshot> restored = vault.with(
      [&](store::VaultSession& session) { return store::restore_encrypted_backup(session, payload, password); });
  wipe_text(password);
  return restored;
}

Result<std::string> export_redacted(VaultHold& vault, Later<bool> mask_private) {
  return with_snapshot(vault, [&](const vault::Snapshot& snapshot) -> Result<std::string> {
    Result<bool> mask = mask_private.take();
    if (!mask.ok()) return mask.take_error();
    store::TarnuFile file{std::string(store::kTarnuFileFormat), store::kTarnuFileVersion,
                          vault::build_redacted_export(snapshot, *mask)};
    return store::write_tarnu_file_json_pretty(file);
  });
}

Result<vault::Snapshot> import_tarnu_json(VaultHold& vault, std::string_view text) {
  Result<vault::Snapshot> imported = store::parse_tarnu_file(text);
  if (!imported.ok()) return imported.take_error();
  return change_vault(vault, [&](vault::Snapshot& stored) -> Result<VaultChange> {
    Result<vault::Snapshot> merged = vault::merge_import_snapshot(std::move(stored), *imported);
    if (!merged.ok()) return merged.take_error();
    stored = std::move(*merged);
    return VaultChange{};
  });
}

Result<ImportPreview> preview_tarnu_json(VaultHold& vault, std::string_view text) {
  Result<vault::Snapshot> file = store::parse_tarnu_file(text);
  if (!file.ok()) return file.take_error();
  return with_snapshot(
      vault, [&](const vault::Snapshot& stored) -> Result<ImportPreview> { return preview_import(stored, *file); });
}

}  // namespace tarnu::commands
