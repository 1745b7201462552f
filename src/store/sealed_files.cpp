/*
 * Seals small plaintexts under the session's vault key into files kept beside the vault database,
 * and reads them back. Each file holds one encrypted record whose associated data is the file's
 * own name. Writing has two halves, sealing in memory and then an atomic write, and both refuse
 * when the session is not active. The lock policy is built on top: its idle minutes are stored as
 * sealed digits and applied to the session.
 */
#include "store/sealed_files.hpp"

#include "json/reader.hpp"
#include "platform/files.hpp"
#include "store/crypto.hpp"
#include "store/encrypted_record.hpp"

namespace tarnu::store {
namespace {

constexpr const char* kNoDirectory = "数据目录不可用";
constexpr const char* kBrokenPolicy = "锁定设置损坏";
constexpr const char* kBadMinutes = "自动锁定时间无效";

// The failure texts of one sealed file.
struct SealedTexts {
  const char* read_failed;
  const char* too_large;
  const char* damaged;
  const char* create_failed;
  const char* encode_failed;
  const char* write_failed;
  const char* save_failed;
};

constexpr SealedTexts kSyncTexts{"同步设置读取失败", "同步设置超过容量限制", "同步设置损坏",    "无法保存同步设置",
                                 "同步设置编码失败", "同步设置写入失败",     "同步设置保存失败"};
// The lock-policy file names the lock settings in its own failures, so a
// damaged policy is not reported as a sync problem.
constexpr SealedTexts kLockTexts{"锁定设置读取失败", "锁定设置超过容量限制", "锁定设置损坏",    "无法保存锁定设置",
                                 "锁定设置编码失败", "锁定设置写入失败",     "锁定设置保存失败"};

// Every name except the lock policy's gets the sync texts, so another file that needs its own
// wording needs a branch here.
const SealedTexts& texts_for(std::string_view name) { return name == kLockPolicyName ? kLockTexts : kSyncTexts; }

// Saving and loading share this list, so a value that was accepted for saving also passes when it
// is read back.
bool is_allowed_minutes(uint64_t minutes) {
  return minutes == 0 || minutes == 5 || minutes == 15 || minutes == 30 || minutes == 60;
}

// Zero stands for no idle timeout; 15, for example, becomes fifteen minutes in IdleTimeout's own
// unit.
std::optional<IdleTimeout> timeout_of(uint64_t minutes) {
  if (minutes == 0) return std::nullopt;
  return std::chrono::duration_cast<IdleTimeout>(std::chrono::minutes(minutes));
}

}  // namespace

std::string sealed_file_path(const std::string& db_path, std::string_view name) {
  return platform::with_extension(db_path, name);
}

// An absent file is a success holding an empty optional, which lets callers tell "never saved"
// from a failed read.
Result<std::optional<platform::SecretBytes>> read_sealed_file(const VaultSession& session, std::string_view name) {
  if (!session.is_session_active()) return fail(kVaultLocked);
  const SealedTexts& texts = texts_for(name);
  const std::string path = sealed_file_path(session.db_path(), name);
  if (!platform::path_exists(path)) return std::optional<platform::SecretBytes>();
  std::string content;
  switch (platform::read_file_limited(path, kMaxSealedFileBytes, content)) {
    case platform::FileError::None: break;
    case platform::FileError::TooLarge: return fail(texts.too_large);
    default: return fail(texts.read_failed);
  }
  Result<EncryptedRecord> record = read_encrypted_record_text(content);
  if (!record.ok()) return fail(texts.damaged);
  // The name given here must be the one the content was sealed under: a lock policy file copied
  // over the sync file parses as a record but does not decrypt. A decryption failure keeps
  // decrypt_record's own message.
  Result<platform::SecretBytes> plain = decrypt_record(*session.vault_key(), *record, bytes_of(name));
  if (!plain.ok()) return plain.take_error();
  return std::optional<platform::SecretBytes>(std::move(plain).value());
}

// Touches no file; the result can be held and passed to write_sealed_content later.
Result<SealedContent> seal_file(const VaultSession& session, std::string_view name,
                                std::span<const uint8_t> plaintext) {
  if (!session.is_session_active()) return fail(kVaultLocked);
  const SealedTexts& texts = texts_for(name);
  Result<EncryptedRecord> record =
      encrypt_record(*session.vault_key(), std::string(name), plaintext, bytes_of(name));
  if (!record.ok()) return record.take_error();
  SealedContent sealed{std::string(name), {}};
  json::write_record(sealed.content, *record);
  // A file the reader would refuse is never written over a readable one.
  if (sealed.content.size() > kMaxSealedFileBytes) return fail(texts.too_large);
  return sealed;
}

Result<void> write_sealed_content(const VaultSession& session, const SealedContent& sealed) {
  // Checked again although no key is used here, since the session may have been locked after the
  // content was sealed.
  if (!session.is_session_active()) return fail(kVaultLocked);
  const SealedTexts& texts = texts_for(sealed.name);
  const std::string path = sealed_file_path(session.db_path(), sealed.name);
  if (platform::parent_directory(path).empty()) return fail(kNoDirectory);
  switch (platform::write_file_atomically(path, sealed.content)) {
    case platform::FileError::None: return {};
    case platform::FileError::NoDirectory: return fail(kNoDirectory);
    case platform::FileError::CreateFailed: return fail(texts.create_failed);
    case platform::FileError::WriteFailed: return fail(texts.write_failed);
    default: return fail(texts.save_failed);
  }
}

Result<void> write_sealed_file(const VaultSession& session, std::string_view name,
                               std::span<const uint8_t> plaintext) {
  Result<SealedContent> sealed = seal_file(session, name, plaintext);
  if (!sealed.ok()) return sealed.take_error();
  return write_sealed_content(session, *sealed);
}

Result<void> load_lock_policy(VaultSession& session) {
  // Cleared before reading, so a missing file means no timeout and an earlier setting never
  // survives a failed load.
  session.set_idle_timeout(std::nullopt);
  Result<std::optional<platform::SecretBytes>> plain = read_sealed_file(session, kLockPolicyName);
  if (!plain.ok()) return plain.take_error();
  if (!plain->has_value()) return {};
  const platform::SecretBytes& bytes = **plain;  // zeroed when `plain` is dropped
  json::Reader r(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  Result<json::Number> n = r.read_number("u32");
  // The number's kind is tested before its value is used, and nothing may follow it: "15" is
  // accepted, while "7", "-5" and "15 0" are refused.
  if (!n.ok() || n->kind != json::Value::Kind::U64 || n->u > UINT32_MAX || !r.expect_end().ok() ||
      !is_allowed_minutes(n->u)) {
    return fail(kBrokenPolicy);
  }
  session.set_idle_timeout(timeout_of(n->u));
  return {};
}

Result<void> save_idle_minutes(VaultSession& session, uint32_t minutes) {
  if (!is_allowed_minutes(minutes)) return fail(kBadMinutes);
  if (Result<void> unlocked = session.require_unlocked(); !unlocked.ok()) return unlocked;
  const std::string digits = std::to_string(minutes);
  if (Result<void> written = write_sealed_file(session, kLockPolicyName, bytes_of(digits)); !written.ok()) {
    return written;
  }
  // Set only after the write succeeded, so a failed save leaves the session's current timeout as
  // it was.
  session.set_idle_timeout(timeout_of(minutes));
  return {};
}

Result<void> disable_sync(const VaultSession& session) {
  // Without a database path there is no file to remove, which counts as success.
  if (session.db_path().empty()) return {};
  if (!platform::remove_file(sealed_file_path(session.db_path(), kSyncName))) return fail("无法关闭同步");
  return {};
}

// Works from the path alone, without a session. Removal results are ignored, so one failure does
// not keep the remaining files from being tried.
void remove_vault_side_files(const std::string& db_path) {
  for (std::string_view name : {kLockPolicyName, kSyncName, kDeviceUnlockName}) {
    platform::remove_file(sealed_file_path(db_path, name));
  }
}

}  // namespace tarnu::store
