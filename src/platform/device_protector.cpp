/*
 * Seals small secrets with a random key kept in the user's desktop keyring. protect and unprotect
 * both fetch that key through user_key on each call, but only protect may create it. The label is
 * authenticated but not stored in the sealed bytes, so opening them needs a protector made with
 * the same label. Keyring and decryption failures come back as error results.
 */
#include "platform/device_protector.hpp"

#include <libsecret/secret.h>
#include <sodium.h>
#include <unistd.h>

#include <string_view>
#include <utility>

#include "platform/random.hpp"

namespace tarnu::platform {
namespace {

constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// The schema name and the uid attribute together select the keyring item. Changing either would
// leave stored keys unfound and the data sealed with them unopenable.
const SecretSchema* device_schema() {
  static const SecretSchema schema = [] {
    // Zeroing leaves the attribute after uid without a name, which ends the list for libsecret.
    SecretSchema s{};
    s.name = "org.pexoni.tarnu.DeviceUnlock";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"uid", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// The keyring holds the key as 64 hexadecimal characters (its items are
// texts); both the text and the decoded key are wiped after use.
Result<SecretBytes> decode_key(const char* hex) {
  SecretBytes key(kKeyBytes);
  size_t decoded = 0;
  const size_t hex_length = std::char_traits<char>::length(hex);
  // With no ignored characters and no end pointer, sodium_hex2bin refuses stray characters and odd
  // digits. The length check catches valid but short text: 62 digits decode to 31 bytes.
  if (sodium_hex2bin(key.data(), key.size(), hex, hex_length, nullptr, &decoded, nullptr) != 0 ||
      decoded != kKeyBytes) {
    return fail("the keyring holds a damaged key");
  }
  return key;
}

class SecretServiceProtector final : public DeviceProtector {
 public:
  explicit SecretServiceProtector(std::string label) : label_(std::move(label)), uid_(std::to_string(getuid())) {}

  Result<SecretBytes> protect(std::span<const uint8_t> data) override {
    Result<SecretBytes> key = user_key(/*create=*/true);
    if (!key.ok()) return key.take_error();
    SecretBytes sealed(kNonceBytes + data.size() + kTagBytes);
    // A nonce must not repeat under one key, and this key serves every call and label; 24 fresh
    // random bytes make a repeat negligible.
    random_bytes(sealed.span().first(kNonceBytes));
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + kNonceBytes, &written, data.data(), data.size(),
                                               label_bytes(), label_.size(), nullptr, sealed.data(), key->data());
    return sealed;
  }

  Result<SecretBytes> unprotect(std::span<const uint8_t> sealed) override {
    // The sizes are unsigned, so fewer than 24 + 16 = 40 bytes would wrap the subtraction below.
    // Exactly 40 is valid and opens to empty data.
    if (sealed.size() < kNonceBytes + kTagBytes) return fail("the sealed data are too short");
    Result<SecretBytes> key = user_key(/*create=*/false);
    if (!key.ok()) return key.take_error();
    SecretBytes plain(sealed.size() - kNonceBytes - kTagBytes);
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &written, nullptr, sealed.data() + kNonceBytes,
                                                   sealed.size() - kNonceBytes, label_bytes(), label_.size(),
                                                   sealed.data(), key->data()) != 0) {
      return fail("the sealed data do not open with this user's key");
    }
    return plain;
  }

 private:
  const unsigned char* label_bytes() const { return reinterpret_cast<const unsigned char*>(label_.data()); }

  // This user's key from the keyring; with `create`, a new random key is
  // stored there when none exists yet.
  Result<SecretBytes> user_key(bool create) {
    GError* error = nullptr;
    gchar* hex = secret_password_lookup_sync(device_schema(), nullptr, &error, "uid", uid_.c_str(), nullptr);
    // A failed lookup must stay distinct from a null result without error, which means no item
    // matched. Creating a key after a mere failure could replace the real one.
    if (error != nullptr) {
      g_error_free(error);
      return fail("no Secret Service answers in this session");
    }
    if (hex != nullptr) {
      Result<SecretBytes> key = decode_key(hex);
      secret_password_free(hex);  // wipes the text
      return key;
    }
    if (!create) return fail("this user has no device key");
    SecretBytes key(kKeyBytes);
    random_bytes(key.span());
    // Two digits per byte and the terminating zero: 65 bytes.
    SecretBytes text(2 * kKeyBytes + 1);
    sodium_bin2hex(reinterpret_cast<char*>(text.data()), text.size(), key.data(), key.size());
    const gboolean stored = secret_password_store_sync(
        device_schema(), SECRET_COLLECTION_DEFAULT, "Varnello device unlock",
        reinterpret_cast<const char*>(text.data()), nullptr, &error, "uid", uid_.c_str(), nullptr);
    if (error != nullptr) g_error_free(error);
    // The key is handed out only once stored; data sealed with an unstored key could never be
    // opened again.
    if (!stored) return fail("the Secret Service did not store the device key");
    return key;
  }

  std::string label_;
  std::string uid_;
};

}  // namespace

std::unique_ptr<DeviceProtector> make_secret_service_protector(std::string label) {
  return std::make_unique<SecretServiceProtector>(std::move(label));
}

}  // namespace tarnu::platform
