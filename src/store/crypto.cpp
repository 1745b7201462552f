/*
 * Seals and opens byte strings with libsodium's XChaCha20-Poly1305 and derives wrapping keys with
 * Argon2id. Encryption under a random nonce ends in the variant that is handed one, and the
 * allocating decryption ends in the one that fills a caller's buffer, so each cipher call stands
 * in one place. Opening a record needs the same key and associated bytes that sealed it.
 * Decryption and key derivation check lengths before the libraries see them, and failures come
 * back as fixed texts.
 */
#include "store/crypto.hpp"

#include <argon2.h>
#include <sodium.h>

#include <utility>

#include "platform/random.hpp"

namespace tarnu::store {
namespace {

constexpr const char* kEncryptFailed = "加密失败";
constexpr const char* kBrokenRecord = "加密记录损坏";
constexpr const char* kAuthFailed = "认证失败：密码错误或数据被篡改";
constexpr const char* kBadKdf = "KDF 参数或密码格式无效";
constexpr const char* kKdfFailed = "密码派生失败";

// Buffers are sized by the store's constants while libsodium reads and writes by its own, so a
// mismatch must stop the build.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kKeyBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kNonceBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kTagBytes);

}  // namespace

SecretKey::SecretKey(std::span<const uint8_t, kKeyBytes> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

// Moving an array only copies it, so the source is wiped here to leave one live copy of the key.
SecretKey::SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) {
  platform::wipe(other.bytes_.data(), kKeyBytes);
}

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
  // Without this test a self-assignment would wipe the key it is meant to keep.
  if (this != &other) {
    bytes_ = other.bytes_;
    platform::wipe(other.bytes_.data(), kKeyBytes);
  }
  return *this;
}

SecretKey::~SecretKey() { platform::wipe(bytes_.data(), kKeyBytes); }

SecretKey SecretKey::random() {
  SecretKey key;
  platform::random_bytes(key.bytes_);
  return key;
}

Result<EncryptedRecord> encrypt_record(const SecretKey& key, std::string id, std::span<const uint8_t> plaintext,
                                       std::span<const uint8_t> associated) {
  std::array<uint8_t, kNonceBytes> nonce;
  platform::random_bytes(nonce);
  return encrypt_record_with_nonce(key, std::move(id), plaintext, associated, nonce);
}

Result<EncryptedRecord> encrypt_record_with_nonce(const SecretKey& key, std::string id,
                                                  std::span<const uint8_t> plaintext,
                                                  std::span<const uint8_t> associated,
                                                  std::span<const uint8_t, kNonceBytes> nonce) {
  EncryptedRecord record;
  record.id = std::move(id);
  record.nonce.assign(nonce.begin(), nonce.end());
  // The tag follows the encrypted bytes: 100 bytes of plaintext give 116 here, and an empty
  // plaintext gives 16.
  record.ciphertext.resize(plaintext.size() + kTagBytes);
  unsigned long long written = 0;
  // The null argument is the secret nonce, which this cipher does not use.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(record.ciphertext.data(), &written, plaintext.data(),
                                                 plaintext.size(), associated.data(), associated.size(), nullptr,
                                                 record.nonce.data(), key.data()) != 0 ||
      written != record.ciphertext.size()) {
    return fail(kEncryptFailed);
  }
  return record;
}

Result<platform::SecretBytes> decrypt_record(const SecretKey& key, const EncryptedRecord& record,
                                             std::span<const uint8_t> associated) {
  // Tested before the subtraction below, which for a 10-byte ciphertext would wrap around to a
  // huge size.
  if (record.nonce.size() != kNonceBytes || record.ciphertext.size() < kTagBytes) return fail(kBrokenRecord);
  platform::SecretBytes plain(record.ciphertext.size() - kTagBytes);
  Result<size_t> written = decrypt_record_into(key, record, associated, plain.span());
  if (!written.ok()) return written.take_error();
  return plain;
}

Result<size_t> decrypt_record_into(const SecretKey& key, const EncryptedRecord& record,
                                   std::span<const uint8_t> associated, std::span<uint8_t> out) {
  // Repeated for direct callers. A larger buffer is accepted, so they must go by the returned
  // size.
  if (record.nonce.size() != kNonceBytes || record.ciphertext.size() < kTagBytes ||
      out.size() < record.ciphertext.size() - kTagBytes) {
    return fail(kBrokenRecord);
  }
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, record.ciphertext.data(),
                                                 record.ciphertext.size(), associated.data(), associated.size(),
                                                 record.nonce.data(), key.data()) != 0) {
    return fail(kAuthFailed);
  }
  return static_cast<size_t>(written);
}

bool argon2id_raw(const KdfParams& params, std::span<const uint8_t> password, std::span<const uint8_t> salt,
                  std::span<const uint8_t> secret, std::span<const uint8_t> associated, std::span<uint8_t> out) {
  // Zeroed so that the allocator callbacks stay null and the library uses its own memory
  // functions.
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<uint32_t>(out.size());
  // The library takes non-const pointers but does not write the inputs
  // (ARGON2_DEFAULT_FLAGS: nothing is cleared).
  ctx.pwd = const_cast<uint8_t*>(password.data());
  ctx.pwdlen = static_cast<uint32_t>(password.size());
  ctx.salt = const_cast<uint8_t*>(salt.data());
  ctx.saltlen = static_cast<uint32_t>(salt.size());
  // An absent input is passed as null with length zero.
  ctx.secret = secret.empty() ? nullptr : const_cast<uint8_t*>(secret.data());
  ctx.secretlen = static_cast<uint32_t>(secret.size());
  ctx.ad = associated.empty() ? nullptr : const_cast<uint8_t*>(associated.data());
  ctx.adlen = static_cast<uint32_t>(associated.size());
  ctx.t_cost = params.iterations;
  ctx.m_cost = params.memory_kib;
  // The lane count changes the derived key; the thread count only changes how the work is spread.
  ctx.lanes = params.lanes;
  ctx.threads = params.lanes;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  return argon2_ctx(&ctx, Argon2_id) == ARGON2_OK;
}

Result<SecretKey> derive_wrapping_key(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                                      const KdfParams& params) {
  // The upper limits cap one derivation at 256 MiB and ten passes. The password limit also keeps
  // the narrowing to 32 bits in argon2id_raw lossless. An empty password passes this test.
  if (params.memory_kib < 8192 || params.memory_kib > 262144 || params.iterations < 1 || params.iterations > 10 ||
      params.lanes < 1 || params.lanes > 8 || password.size() > kMaxPasswordBytes || salt.size() != kSaltBytes) {
    return fail(kBadKdf);
  }
  // Argon2 writes straight into the key's own buffer, so no second copy needs wiping and a failed
  // derivation is wiped by the destructor.
  SecretKey key;
  if (!argon2id_raw(params, password, salt, {}, {}, std::span<uint8_t>(key.data(), kKeyBytes))) {
    return fail(kKdfFailed);
  }
  return key;
}

}  // namespace tarnu::store
