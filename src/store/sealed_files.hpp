// Sealed settings files beside the database ("lock-policy", "sync"): one
// EncryptedRecord as JSON, encrypted under the vault key with the file's
// bare name as associated data, so a file renamed to another sealed name
// does not open. Written atomically (mode 0600); read at most 128 MiB.
//
// The idle-lock policy is the sealed file "lock-policy" holding the minutes
// (0, 5, 15, 30 or 60) as digits; an absent file means no idle lock. Every
// call runs under the caller's hold of the vault mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/secret.hpp"
#include "store/vault_session.hpp"

namespace tarnu::store {

inline constexpr std::string_view kLockPolicyName = "lock-policy";
inline constexpr std::string_view kSyncName = "sync";
inline constexpr std::string_view kDeviceUnlockName = "device-unlock.dpapi";
inline constexpr size_t kMaxSealedFileBytes = 134217728;

// The database path with its extension replaced by `name`.
std::string sealed_file_path(const std::string& db_path, std::string_view name);

// The plaintext, none when the file is absent, or "Vault 已锁定" (not active;
// neither locks nor refreshes), the file's read texts, or the messages of
// decrypt_record.
Result<std::optional<platform::SecretBytes>> read_sealed_file(const VaultSession& session, std::string_view name);

// "Vault 已锁定", "数据目录不可用", the file's write texts ("…超过容量限制" for
// a file over kMaxSealedFileBytes, which the reader refuses), or
// encrypt_record's message. The previous file stays whole until the new one replaces it.
Result<void> write_sealed_file(const VaultSession& session, std::string_view name,
                               std::span<const uint8_t> plaintext);

// The same in two steps, for a caller that must know a file can be written
// before it does anything else (a sync run checks its new settings before
// it uploads, and writes them last): seal_file encrypts and measures now
// ("Vault 已锁定", "…超过容量限制", encrypt_record's message);
// write_sealed_content writes exactly that content later.
struct SealedContent {
  std::string name;
  std::string content;  // the file's bytes: ciphertext only, nothing to wipe
};
Result<SealedContent> seal_file(const VaultSession& session, std::string_view name,
                                std::span<const uint8_t> plaintext);
Result<void> write_sealed_content(const VaultSession& session, const SealedContent& sealed);

// Sets the session's idle timeout from the policy file (absent first, so a
// failure leaves none): "锁定设置损坏" and the sealed-file messages.
Result<void> load_lock_policy(VaultSession& session);

// "自动锁定时间无效" (before any other test), require_unlocked's message, the
// sealed-file messages; on success the idle timeout is the new one.
Result<void> save_idle_minutes(VaultSession& session, uint32_t minutes);

// Switches sync off: deletes the sealed sync settings beside the database
// ("sync"); a missing file counts as success, any other failure answers
// "无法关闭同步". Needs no unlocked vault.
Result<void> disable_sync(const VaultSession& session);

// Removes the sealed files and the device-unlock file of the vault at
// `db_path` (a new vault there cannot open them). Failures are ignored.
void remove_vault_side_files(const std::string& db_path);

}  // namespace tarnu::store
