// The vault in and out: the encrypted backup and its restore, the redacted
// export of the graph, and the import that merges a plain vault file into
// the stored vault. A plain file is parsed before the vault lock is taken.

#include "commands/command_bodies.hpp"
#include "commands/vault_frame.hpp"
#include "json/writer.hpp"
#include "store/backup.hpp"
#include "store/tarnu_file.hpp"
#include "vault/import_merge.hpp"
#include "vault/redacted_export.hpp"

namespace tarnu::commands {

Answer export_backup(CommandHost& host, ArgReader&) {
  return host.state.vault->with([](store::VaultSession& session) -> Answer {
    Result<std::string> backup = store::export_encrypted_backup(session);
    if (!backup.ok()) return backup.take_error();
    std::string out;
    out.reserve(backup->size() + 2);
    json::append_string(out, *backup);
    return out;
  });
}

Answer import_backup(CommandHost& host, ArgReader& args) {
  Result<std::string> payload = args.text("payload");
  if (!payload.ok()) return payload.take_error();
  Result<std::string> password = args.text("password");
  if (!password.ok()) return password.take_error();
  Answer answer = host.state.vault->with([&](store::VaultSession& session) -> Answer {
    Result<vault::Snapshot> restored = store::restore_encrypted_backup(session, *payload, *password);
    if (!restored.ok()) return restored.take_error();
    return snapshot_answer(*restored);
  });
  wipe_text(*password);
  return answer;
}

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
