// The store's cipher and key derivation: XChaCha20-Poly1305 for every
// encrypted object (records, the wrapped key, sealed files, backups),
// and Argon2id for the wrapping key derived from the master password.
//
// Every encryption takes a fresh random 24-byte nonce; the ciphertext is the
// encrypted bytes followed by the 16-byte tag. Keys and decrypted bytes live
// in buffers that are zeroed when dropped. Functions of their arguments
// only; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/secret.hpp"
#include "store/encrypted_record.hpp"
#include "store/vault_meta.hpp"

namespace tarnu::store {

inline constexpr size_t kKeyBytes = 32;
inline constexpr size_t kNonceBytes = 24;
inline constexpr size_t kTagBytes = 16;
inline constexpr size_t kSaltBytes = 16;
inline constexpr size_t kMaxPasswordBytes = 4096;

// A 32-byte key (vault key or wrapping key), zeroed whenever it is dropped
// or overwritten. Move-only: a key is never copied by accident.
class SecretKey {
 public:
  SecretKey() = default;
  explicit SecretKey(std::span<const uint8_t, kKeyBytes> bytes);
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  SecretKey(SecretKey&& other) noexcept;
  SecretKey& operator=(SecretKey&& other) noexcept;
  ~SecretKey();

  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data(); }
  std::span<const uint8_t, kKeyBytes> span() const { return bytes_; }
  SecretKey clone() const { return SecretKey(span()); }
  static SecretKey random();

 private:
  std::array<uint8_t, kKeyBytes> bytes_{};
};

// Encrypts `plaintext` under `key` with `associated` bound to it; the id
// becomes the result's id. "加密失败" when the cipher reports an error.
Result<EncryptedRecord> encrypt_record(const SecretKey& key, std::string id, std::span<const uint8_t> plaintext,
                                       std::span<const uint8_t> associated);
// The same with a nonce the caller drew (a block of nonces for many rows).
Result<EncryptedRecord> encrypt_record_with_nonce(const SecretKey& key, std::string id,
                                                  std::span<const uint8_t> plaintext,
                                                  std::span<const uint8_t> associated,
                                                  std::span<const uint8_t, kNonceBytes> nonce);

// The plaintext, or "加密记录损坏" (nonce not 24 bytes, ciphertext under 16)
// or "认证失败：密码错误或数据被篡改" (verification failed). The id is not read.
Result<platform::SecretBytes> decrypt_record(const SecretKey& key, const EncryptedRecord& record,
                                             std::span<const uint8_t> associated);
// The same into `out`, which the caller owns and wipes; answers the
// plaintext's size. "加密记录损坏" also when `out` is too small for it.
Result<size_t> decrypt_record_into(const SecretKey& key, const EncryptedRecord& record,
                                   std::span<const uint8_t> associated, std::span<uint8_t> out);

// Argon2id version 0x13 into a 32-byte key, or "KDF 参数或密码格式无效"
// (memory 8192..262144 KiB, passes 1..10, lanes 1..8, password at most 4096
// bytes, salt 16 bytes; tested before anything is allocated) or
// "密码派生失败".
Result<SecretKey> derive_wrapping_key(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                                      const KdfParams& params);

// The Argon2id call itself, with the optional secret and associated data of
// the full algorithm (the vault uses neither). False when the library
// refuses. Exposed so that the primitive can be checked against its
// published test vectors.
bool argon2id_raw(const KdfParams& params, std::span<const uint8_t> password, std::span<const uint8_t> salt,
                  std::span<const uint8_t> secret, std::span<const uint8_t> associated, std::span<uint8_t> out);

inline std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace tarnu::store
