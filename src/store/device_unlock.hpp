// Device unlock: the vault opened by the signed-in desktop user without the
// master password. Switching it on writes the vault key with the vault id
// (DeviceKey) into the file "device-unlock.dpapi" beside the database,
// sealed by the session's DeviceProtector (the user's Secret Service);
// unlocking unseals it, checks it names the stored vault and opens the
// session with it. Whoever can act as that user can open the vault.
//
// Every call runs under the caller's hold of the vault mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "platform/device_protector.hpp"
#include "platform/result.hpp"
#include "platform/secret.hpp"
#include "store/byte_kinds.hpp"
#include "store/crypto.hpp"
#include "store/vault_session.hpp"

namespace tarnu::store {

// Bound to every sealed device-unlock file: a file sealed under one label
// opens under no other. A constant of the file format, fixed forever.
inline constexpr std::string_view kDeviceUnlockEntropy = "org.pexoni.tarnu-device-unlock-v1";
static_assert(kDeviceUnlockEntropy.size() == 33);

inline constexpr uint32_t kDeviceKeyVersion = 1;
// The limit on the file and on the data handed to the protector.
inline constexpr size_t kMaxDeviceUnlockBytes = 16384;

// The 32 key bytes as an array of exactly 32 numbers 0 to 255, read
// straight into a key that zeros itself (no growing buffer leaves copies).
struct KeyBytes {
  using type = SecretKey;
  static Result<void> read(json::Reader& r, type& out);
  template <class Node>
  static Result<void> read_node(Node n, type& out) {
    if (n.kind() != json::Value::Kind::Array) return fail(kinds::wrong_type(n.found(), kExpected));
    if (n.size() != kKeyBytes) return fail(json::invalid_length_message(n.size(), kExpected));
    for (size_t i = 0; i < kKeyBytes; ++i) {
      auto element = n.element(i);
      if (element.kind() != json::Value::Kind::U64) return fail(kinds::wrong_type(element.found(), "u8"));
      if (element.u64() > 255) return fail(kinds::out_of_range(element.u64(), "u8"));
      out.data()[i] = static_cast<uint8_t>(element.u64());
    }
    return {};
  }
  template <class W>
  static void write(W& w, const type& v) {
    w.begin_array();
    for (uint8_t b : v.span()) {
      w.element();
      w.u64(b);
    }
    w.end_array();
  }
  static json::Value to_value(const type& v);
  static constexpr std::string_view kExpected = "an array of length 32";
};

// The payload of the device-unlock file. Its keys are in snake case, unlike
// the vault's records.
struct DeviceKey {
  uint32_t version = 0;
  std::string vault_id;
  SecretKey key;  // zeroed when dropped
};

constexpr auto json_record_of(json::RecordTag<DeviceKey>) {
  using namespace json;
  return record<DeviceKey>("DeviceKey", key<U32>("version", &DeviceKey::version),
                           key<Text>("vault_id", &DeviceKey::vault_id), key<KeyBytes>("key", &DeviceKey::key));
}

// All three keys required; or [version, vault_id, key]; then only white
// space. Errors are the record codec's texts (callers replace them).
Result<DeviceKey> read_device_key_bytes(std::span<const uint8_t> bytes);
// Compact JSON into `out`, which the caller wipes.
void write_device_key_json(std::string& out, const DeviceKey& key);

enum class ProtectDirection { Protect, Unprotect };

// The protector's seal or unseal of `data`: "设备解锁数据无效" for empty data
// or more than 16384 bytes, "系统密钥环无法处理设备解锁凭据，请使用主密码"
// when the protector refuses (no Secret Service, another user, altered
// bytes). The input is not kept.
Result<platform::SecretBytes> device_protect_blob(platform::DeviceProtector& protector,
                                                  std::span<const uint8_t> data, ProtectDirection direction);

// The database path with its extension replaced by "device-unlock.dpapi";
// "" when there is no database path.
std::string device_unlock_path(const std::string& db_path);

// Switches device unlock on (writes the sealed file) or off (removes it).
// Both need an unlocked vault: "Vault 已锁定，请重新解锁"; switching on also
// reads and verifies the whole vault first. A failed switch-on leaves an
// existing file as it was.
Result<void> configure_device_unlock(VaultSession& session, bool enabled);

// Deletes the device-unlock file; a missing one is success, any other
// failure "无法关闭设备解锁". Tests nothing about the session.
Result<void> remove_device_unlock(const VaultSession& session);

// Whether a regular file is at the device-unlock path. Never fails.
bool device_unlock_enabled(const VaultSession& session);

// Locks first; answers the decrypted vault with the session unlocked by
// the device key, or a message with the session locked: "尚未创建 Vault",
// "这台电脑尚未开启自动解锁", "设备解锁文件损坏", "设备解锁读取失败",
// device_protect_blob's, "设备解锁数据损坏", the database's, "Vault 缺失库头",
// "设备凭据与当前 Vault 不匹配，请使用主密码", decrypt_records', the lock policy's.
Result<vault::Snapshot> unlock_with_device_key(VaultSession& session);

}  // namespace tarnu::store
