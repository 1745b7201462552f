// Encrypted backups and the sync document: the whole vault as stored (the
// header and every encrypted row, byte for byte) in one compact JSON
// Backup {"format":"oskel-tarnu-backup","version":1,"meta":…,"records":[…]}.
// A backup opens only with the master password of the header it carries;
// a sync document is always encrypted under the open vault's own key.
//
// Every call runs under the caller's hold of the vault mutex, so nothing
// else reads or changes the database, its side files or the session meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "platform/result.hpp"
#include "store/crypto.hpp"
#include "store/encrypted_record.hpp"
#include "store/vault_meta.hpp"
#include "store/vault_session.hpp"

namespace tarnu::store {

inline constexpr std::string_view kBackupFormat = "oskel-tarnu-backup";
inline constexpr uint32_t kBackupVersion = 1;
inline constexpr size_t kMaxBackupPayloadBytes = 134217728;  // 128 MiB, restore and sync alike

struct Backup {
  std::string format;
  uint32_t version = 0;
  VaultMeta meta;
  std::vector<EncryptedRecord> records;
  friend bool operator==(const Backup&, const Backup&) = default;
};

// All four keys required, in any order; or [format, version, meta, records].
constexpr auto json_record_of(json::RecordTag<Backup>) {
  using namespace json;
  return record<Backup>("Backup", key<Text>("format", &Backup::format), key<U32>("version", &Backup::version),
                        key<RecordOf<VaultMeta>>("meta", &Backup::meta),
                        key<ListOf<RecordOf<EncryptedRecord>>>("records", &Backup::records));
}

// One Backup followed only by white space; the codec's texts on failure
// (callers replace them with their own message).
Result<Backup> read_backup_text(std::string_view text);
// The compact form, written into a buffer sized for it once.
std::string write_backup_json(const Backup& backup);

// Whether anything is at the database path (links followed). Never fails.
bool vault_file_exists(const VaultSession& session);

// A field-by-field copy of a header.
VaultMeta clone_vault_meta(const VaultMeta& meta);

// The path of the copy a restore keeps: the database path with its
// extension replaced by "before-restore-" + a new UUID + ".sqlite".
std::string before_restore_path(const std::string& db_path);

// The open vault as a backup: read_snapshot's messages (it must verify),
// the database's, "Vault 缺失库头", "备份生成失败". Rows are exported as stored.
Result<std::string> export_encrypted_backup(VaultSession& session);

// Replaces the local vault by a backup and opens the session on it.
// Refusals that change nothing: "备份超过 128 MiB", "不是有效 Tarnu 加密备份",
// "不支持的备份格式", the unwrap's (a wrong password), decrypt_records';
// "无法创建数据目录", "无法保留恢复前的数据库，已停止恢复", the database's.
// Once the rows are verified and about to be written, the device-unlock
// file, the sync settings and the idle-lock policy are parked
// (store/parked_files.hpp); a failed replacement of the rows puts them
// back, so a failed restore loses nothing, and a crash is settled by
// recover_after_crash at the next start. After a good replacement they are removed ("无法关闭设备解锁",
// "无法关闭同步", "无法重置锁定设置" when that fails; the restore stands).
// The former database stays as the before-restore copy.
Result<vault::Snapshot> restore_encrypted_backup(VaultSession& session, std::string_view payload,
                                                 std::string_view password);

// The snapshot of a remote sync document of this vault: "同步文件超过容量限制",
// "远端不是Tolvane加密备份", "远端备份版本不支持", "Vault 已锁定",
// "REMOTE_VAULT_DIFFERENT" (another vault id), "远端库头已更改，已停止同步"
// (same id, other header: the password was changed elsewhere), and
// decrypt_records' messages. Neither locks nor refreshes the session.
Result<vault::Snapshot> open_sync_backup(const VaultSession& session, std::string_view document);

// `snapshot` freshly encrypted under the session's key and header as a
// sync document, its rows in ascending order of their new storage ids:
// "Vault 已锁定" (not active), "Vault 元数据缺失",
// encrypt_records' messages. Nothing is written to the database.
Result<std::string> build_sync_backup(const VaultSession& session, const vault::Snapshot& snapshot);

}  // namespace tarnu::store
