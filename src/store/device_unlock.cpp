#include "store/device_unlock.hpp"

#include <sys/stat.h>

#include "platform/files.hpp"
#include "store/database.hpp"
#include "store/record_codec.hpp"
#include "store/sealed_files.hpp"

namespace tarnu::store {
namespace {

constexpr const char* kBadData = "设备解锁数据无效";
constexpr const char* kRefused = "系统密钥环无法处理设备解锁凭据，请使用主密码";
constexpr const char* kNoDirectory = "应用目录不可用";
constexpr const char* kCreateFailed = "无法创建设备解锁文件";
constexpr const char* kSaveFailed = "设备解锁保存失败";
constexpr const char* kRemoveFailed = "无法关闭设备解锁";
constexpr const char* kNotCreated = "尚未创建 Vault";
constexpr const char* kNotEnabled = "这台电脑尚未开启自动解锁";
constexpr const char* kFileDamaged = "设备解锁文件损坏";
constexpr const char* kReadFailed = "设备解锁读取失败";
constexpr const char* kPayloadDamaged = "设备解锁数据损坏";
constexpr const char* kMismatch = "设备凭据与当前 Vault 不匹配，请使用主密码";

// The payload is 135 to 199 bytes: room for all of it at once, so the
// writer never moves the text (and the key's digits) to a new buffer.
constexpr size_t kPayloadCapacity = 256;

// The unlock after the session is locked; every failure leaves it locked.
Result<vault::Snapshot> open_with_device_key(VaultSession& session) {
  if (!platform::path_exists(session.db_path())) return fail(kNotCreated);
  const std::string path = device_unlock_path(session.db_path());
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(kNotEnabled);
  if (st.st_size > static_cast<off_t>(kMaxDeviceUnlockBytes)) return fail(kFileDamaged);
  std::string sealed;
  switch (platform::read_file_limited(path, kMaxDeviceUnlockBytes, sealed)) {
    case platform::FileError::None: break;
    case platform::FileError::TooLarge: return fail(kFileDamaged);  // grew since its size was read
    default: return fail(kReadFailed);
  }
  Result<platform::SecretBytes> plain =
      device_protect_blob(session.device_protector(), bytes_of(sealed), ProtectDirection::Unprotect);
  if (!plain.ok()) return plain.take_error();
  Result<DeviceKey> device_key = read_device_key_bytes(plain->span());
  if (!device_key.ok()) return fail(kPayloadDamaged);
  Result<StoredVault> stored = load_stored_vault(session.db_path());
  if (!stored.ok()) return stored.take_error();
  // A payload of another version is read whole and then refused, like one
  // of another vault: both mean this file cannot open this vault.
  if (device_key->version != kDeviceKeyVersion || device_key->vault_id != stored->header.vault_id) {
    return fail(kMismatch);
  }
  // The rows are the only test of the key: the wrapped key in the header
  // is not consulted.
  Result<vault::Snapshot> snapshot = decrypt_records(device_key->key, stored->header.vault_id, stored->records);
  if (!snapshot.ok()) return snapshot.take_error();
  session.open_session(std::move(device_key->key), std::move(stored->header));
  if (Result<void> policy = load_lock_policy(session); !policy.ok()) return policy.take_error();
  return snapshot;
}

}  // namespace

Result<void> KeyBytes::read(json::Reader& r, type& out) {
  if (r.peek() != '[') return r.invalid_type(kExpected);
  if (Result<void> open = r.begin_array(); !open.ok()) return open;
  size_t count = 0;
  for (;; ++count) {
    Result<bool> more = r.next_element();
    if (!more.ok()) return more.take_error();
    if (!*more) break;
    if (count == kKeyBytes) return r.error(json::invalid_length_message(count + 1, kExpected));
    uint8_t b = 0;
    if (Result<void> read = kinds::read_u8(r, b); !read.ok()) return read;
    out.data()[count] = b;
  }
  if (count != kKeyBytes) return r.error(json::invalid_length_message(count, kExpected));
  return r.end_array();
}

json::Value KeyBytes::to_value(const type& v) {
  json::Array a;
  for (uint8_t b : v.span()) a.emplace_back(static_cast<uint64_t>(b));
  return json::Value(std::move(a));
}

Result<DeviceKey> read_device_key_bytes(std::span<const uint8_t> bytes) {
  return read_whole_record<DeviceKey>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void write_device_key_json(std::string& out, const DeviceKey& key) {
  json::CompactWriter w(out);
  json::write_record(w, key);
}

Result<platform::SecretBytes> device_protect_blob(platform::DeviceProtector& protector,
                                                  std::span<const uint8_t> data, ProtectDirection direction) {
  if (data.empty() || data.size() > kMaxDeviceUnlockBytes) return fail(kBadData);
  Result<platform::SecretBytes> out =
      direction == ProtectDirection::Protect ? protector.protect(data) : protector.unprotect(data);
  // The protector's own cause (no keyring, altered bytes) is for logs we do
  // not keep; the user is sent to the master password.
  if (!out.ok()) return fail(kRefused);
  return out;
}

std::string device_unlock_path(const std::string& db_path) {
  // No database path names no file (rather than one in the working directory).
  if (db_path.empty()) return {};
  return sealed_file_path(db_path, kDeviceUnlockName);
}

Result<void> configure_device_unlock(VaultSession& session, bool enabled) {
  if (Result<void> unlocked = session.require_unlocked(); !unlocked.ok()) return unlocked;
  if (!enabled) return remove_device_unlock(session);
  // Confirms that the stored vault is still this session's and verifies.
  if (Result<vault::Snapshot> stored = session.read_snapshot(); !stored.ok()) return stored.take_error();
  if (!session.header()) return fail(kVaultMetaMissing);
  if (session.vault_key() == nullptr) return fail(kVaultLocked);

  DeviceKey payload{kDeviceKeyVersion, session.header()->vault_id, session.vault_key()->clone()};
  std::string json;
  json.reserve(kPayloadCapacity);
  write_device_key_json(json, payload);
  Result<platform::SecretBytes> sealed =
      device_protect_blob(session.device_protector(), bytes_of(json), ProtectDirection::Protect);
  platform::wipe_string(json);
  if (!sealed.ok()) return sealed.take_error();

  const std::string path = device_unlock_path(session.db_path());
  switch (platform::write_file_atomically(path, sealed->text())) {
    case platform::FileError::None: return {};
    case platform::FileError::NoDirectory: return fail(kNoDirectory);
    case platform::FileError::CreateFailed: return fail(kCreateFailed);
    default: return fail(kSaveFailed);
  }
}

Result<void> remove_device_unlock(const VaultSession& session) {
  if (!platform::remove_file(device_unlock_path(session.db_path()))) return fail(kRemoveFailed);
  return {};
}

bool device_unlock_enabled(const VaultSession& session) {
  return platform::regular_file_exists(device_unlock_path(session.db_path()));
}

Result<vault::Snapshot> unlock_with_device_key(VaultSession& session) {
  session.lock_session();
  Result<vault::Snapshot> opened = open_with_device_key(session);
  if (!opened.ok()) session.lock_session();
  return opened;
}

}  // namespace tarnu::store
