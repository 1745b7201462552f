#include "store/backup.hpp"

#include <algorithm>
#include <utility>

#include "platform/files.hpp"
#include "platform/random.hpp"
#include "store/backup_size.hpp"
#include "store/database.hpp"
#include "store/device_unlock.hpp"
#include "store/parked_files.hpp"
#include "store/record_codec.hpp"
#include "store/sealed_files.hpp"
#include "store/vault_header.hpp"

namespace tarnu::store {
namespace {

constexpr const char* kExportFailed = "备份生成失败";
constexpr const char* kRestoreTooLarge = "备份超过 128 MiB";
constexpr const char* kNotABackup = "不是有效 Tarnu 加密备份";
constexpr const char* kUnsupported = "不支持的备份格式";
constexpr const char* kNoDataDirectory = "无法创建数据目录";
constexpr const char* kCopyFailed = "无法保留恢复前的数据库，已停止恢复";
constexpr const char* kSyncTooLarge = "同步文件超过容量限制";
constexpr const char* kNotRemoteBackup = "远端不是Tolvane加密备份";
constexpr const char* kRemoteUnsupported = "远端备份版本不支持";
constexpr const char* kRemoteDifferent = "REMOTE_VAULT_DIFFERENT";
constexpr const char* kRemoteHeaderChanged = "远端库头已更改，已停止同步";

bool is_supported(const Backup& backup) {
  return backup.format == kBackupFormat && backup.version == kBackupVersion;
}

// Writes the backup's rows as the stored vault. The former database is
// copied first; the side files are parked around the replacement.
Result<void> replace_with_backup(VaultSession& session, const Backup& backup, ParkedSideFiles& side_files) {
  const std::string& db_path = session.db_path();
  // Files an earlier crash left parked belong to the vault that stands now.
  recover_after_crash(db_path);
  const std::string parent = platform::parent_directory(db_path);
  if (!parent.empty() && !platform::make_private_directories(parent)) return fail(kNoDataDirectory);
  if (vault_file_exists(session) && !platform::copy_file_privately(db_path, before_restore_path(db_path))) {
    return fail(kCopyFailed);
  }
  Result<VaultDatabase> db = open_vault_database(db_path);
  if (!db.ok()) return db.take_error();
  if (Result<void> parked = side_files.park(stored_vault_identity(load_vault_rows(*db))); !parked.ok())
    return parked;
  Result<void> replaced = replace_vault_rows(*db, backup.meta, backup.records);
  db->close();
  if (!replaced.ok()) side_files.put_back();
  return replaced;
}

}  // namespace

Result<Backup> read_backup_text(std::string_view text) { return read_whole_record<Backup>(text); }

std::string write_backup_json(const Backup& backup) {
  std::string out;
  out.reserve(backup_document_size(backup.meta, backup.records));
  json::CompactWriter w(out);
  json::write_record(w, backup);
  return out;
}

bool vault_file_exists(const VaultSession& session) { return platform::path_exists(session.db_path()); }

// Every member of the header is a value (no key material, nothing shared).
VaultMeta clone_vault_meta(const VaultMeta& meta) { return meta; }

std::string before_restore_path(const std::string& db_path) {
  return platform::with_extension(db_path, "before-restore-" + platform::new_uuid_v4() + ".sqlite");
}

Result<std::string> export_encrypted_backup(VaultSession& session) {
  // The stored vault must still be this session's and verify whole (the
  // vault the session keeps has, while the database shows no commit since);
  // it is looked at where it is kept, not copied.
  Result<void> verified = session.view_snapshot([](const vault::Snapshot&) -> Result<void> { return {}; });
  if (!verified.ok()) return verified.take_error();
  Result<StoredVault> stored = load_stored_vault(session.db_path());
  if (!stored.ok()) return stored.take_error();
  Backup backup{std::string(kBackupFormat), kBackupVersion, std::move(stored->header), std::move(stored->records)};
  // A document no restore would take in is no backup. Saves keep every
  // vault within the limit; a file written by other means may not be.
  if (backup_document_size(backup.meta, backup.records) > kMaxBackupPayloadBytes) return fail(kExportFailed);
  return write_backup_json(backup);
}

Result<vault::Snapshot> restore_encrypted_backup(VaultSession& session, std::string_view payload,
                                                 std::string_view password) {
  // Nothing is changed until the whole backup has verified.
  if (payload.size() > kMaxBackupPayloadBytes) return fail(kRestoreTooLarge);
  Result<Backup> backup = read_backup_text(payload);
  if (!backup.ok()) return fail(kNotABackup);
  if (!is_supported(*backup)) return fail(kUnsupported);
  Result<SecretKey> key = unwrap_vault_key(backup->meta, bytes_of(password));
  if (!key.ok()) return key.take_error();
  Result<vault::Snapshot> snapshot = decrypt_records(*key, backup->meta.vault_id, backup->records);
  if (!snapshot.ok()) return snapshot.take_error();

  ParkedSideFiles side_files(session.db_path());
  if (Result<void> replaced = replace_with_backup(session, *backup, side_files); !replaced.ok())
    return replaced.take_error();

  // The restored vault is open, without the old vault's idle lock, device
  // unlock, sync settings or pending local-web sign-in.
  session.open_session(std::move(key).value(), std::move(backup->meta));
  session.set_idle_timeout(std::nullopt);
  session.pending_web_login.reset();
  if (Result<void> removed = side_files.remove(); !removed.ok()) return removed.take_error();
  return snapshot;
}

Result<vault::Snapshot> open_sync_backup(const VaultSession& session, std::string_view document) {
  if (document.size() > kMaxBackupPayloadBytes) return fail(kSyncTooLarge);
  Result<Backup> backup = read_backup_text(document);
  if (!backup.ok()) return fail(kNotRemoteBackup);
  if (!is_supported(*backup)) return fail(kRemoteUnsupported);
  if (!session.header()) return fail(kVaultLocked);
  const VaultMeta& local = *session.header();
  const VaultMeta& remote = backup->meta;
  if (remote.vault_id != local.vault_id) return fail(kRemoteDifferent);
  // Same vault, so the rest of the header must match too: a changed salt or
  // wrapped key means the master password was changed on another machine.
  Result<std::string> remote_context = key_wrap_context(remote);
  if (!remote_context.ok()) return remote_context.take_error();
  Result<std::string> local_context = key_wrap_context(local);
  if (!local_context.ok()) return local_context.take_error();
  if (*remote_context != *local_context || remote.wrapped_key.nonce != local.wrapped_key.nonce ||
      remote.wrapped_key.ciphertext != local.wrapped_key.ciphertext) {
    return fail(kRemoteHeaderChanged);
  }
  if (session.vault_key() == nullptr) return fail(kVaultLocked);
  return decrypt_records(*session.vault_key(), remote.vault_id, backup->records);
}

Result<std::string> build_sync_backup(const VaultSession& session, const vault::Snapshot& snapshot) {
  if (!session.is_session_active()) return fail(kVaultLocked);
  if (!session.header()) return fail(kVaultMetaMissing);
  VaultMeta header = clone_vault_meta(*session.header());
  Result<std::vector<EncryptedRecord>> rows = encrypt_records(*session.vault_key(), header.vault_id, snapshot);
  if (!rows.ok()) return rows.take_error();
  // In the order of the fresh storage ids, not of the snapshot's lists:
  // the server sees every upload, and two uploads listing the records in
  // one order would let it match them row by row.
  std::sort(rows->begin(), rows->end(), storage_id_before);
  return write_backup_json(Backup{std::string(kBackupFormat), kBackupVersion, std::move(header), std::move(*rows)});
}

}  // namespace tarnu::store
