// Making a new vault header and unwrapping the vault key it carries.
//
// The vault key is wrapped with XChaCha20-Poly1305 under a key that Argon2id
// derives from the master password and the header's salt; the associated
// data binds it to every other header field, so a changed cost, salt, id or
// cipher name makes the wrap fail to verify. Functions of their arguments;
// any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.hpp"
#include "store/crypto.hpp"
#include "store/vault_meta.hpp"

namespace tarnu::store {

// The first element of the wrap's associated data. A constant of the vault
// format: every wrapped key ever written depends on it.
inline constexpr std::string_view kWrapLabel = "tarnu-vault-wrap-v1";
static_assert(kWrapLabel.size() == 19);

inline constexpr std::string_view kKdfName = "Argon2id";
inline constexpr std::string_view kCipherSuite = "XChaCha20-Poly1305";
inline constexpr uint32_t kFormatVersion = 1;

// The compact JSON array [label, vaultId, formatVersion, kdfName, kdfParams,
// salt, cipherSuite] as bytes; wrappedKey is not part of it.
Result<std::string> key_wrap_context(const VaultMeta& header);

struct NewVault {
  VaultMeta header;
  SecretKey vault_key;
};

// A fresh vault id, salt and vault key, the key wrapped under the password.
// New vaults use kNewVaultKdf; a cheaper cost inside the accepted bounds is
// for tests only. Messages of derive_wrapping_key and encrypt_record.
Result<NewVault> make_vault_header(std::span<const uint8_t> password, const KdfParams& params = kNewVaultKdf);

// The vault key, or in this order "不支持或损坏的 Vault 格式" (header tests),
// the messages of derive_wrapping_key and decrypt_record (a wrong password:
// "认证失败：密码错误或数据被篡改"), "Vault Key 损坏" (not 32 bytes).
Result<SecretKey> unwrap_vault_key(const VaultMeta& header, std::span<const uint8_t> password);

// A UUID in any of its four text forms (32 hex digits, 36 with hyphens, 38
// with braces, the 45-character URN), either letter case, any version.
bool is_uuid_text(std::string_view text);

}  // namespace tarnu::store
