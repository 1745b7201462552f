/*
 * Builds the header of a new vault and gets the vault key back out of a stored one. Both
 * directions derive a wrapping key from the password with the header's own salt and cost, then
 * rebuild the associated data through key_wrap_context, so sealing and opening agree only while
 * the header fields are unchanged. The text helpers at the top serve is_uuid_text, which
 * unwrap_vault_key applies to the vault id before any key derivation.
 */
#include "store/vault_header.hpp"

#include "json/writer.hpp"
#include "platform/random.hpp"

namespace tarnu::store {
namespace {

constexpr const char* kBadFormat = "不支持或损坏的 Vault 格式";
constexpr const char* kBadVaultKey = "Vault Key 损坏";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// True for an empty text; is_uuid_text calls it only with 32 characters.
bool all_hex(std::string_view text) {
  for (char c : text) {
    if (!is_hex(c)) return false;
  }
  return true;
}

// Digit groups of 8, 4, 4, 4 and 12, which puts the hyphens at 8, 13, 18 and 23.
bool is_hyphenated(std::string_view t) {
  if (t.size() != 36) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? t[i] != '-' : !is_hex(t[i])) return false;
  }
  return true;
}

// Folds ASCII capitals in `a` only, so `b` must already be lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

bool is_uuid_text(std::string_view t) {
  if (t.size() == 32) return all_hex(t);
  if (t.size() == 36) return is_hyphenated(t);
  // The size test comes first: 38 is two braces around 36 characters, and 45 below is the
  // 9-character prefix plus 36.
  if (t.size() == 38) return t.front() == '{' && t.back() == '}' && is_hyphenated(t.substr(1, 36));
  if (t.size() == 45) return equals_ignoring_case(t.substr(0, 9), "urn:uuid:") && is_hyphenated(t.substr(9));
  return false;
}

// Element order and number form are part of the authenticated bytes; changing either makes
// existing wraps fail to open.
Result<std::string> key_wrap_context(const VaultMeta& header) {
  // The compact writer appends and cannot fail; "库头编码失败" has no path.
  std::string out;
  json::CompactWriter w(out);
  w.begin_array();
  w.element();
  w.string(kWrapLabel);
  w.element();
  w.string(header.vault_id);
  w.element();
  w.u64(header.format_version);
  w.element();
  w.string(header.kdf_name);
  w.element();
  json::write_record(w, header.kdf_params);
  w.element();
  ByteArray::write(w, header.salt);
  w.element();
  w.string(header.cipher_suite);
  w.end_array();
  return out;
}

Result<NewVault> make_vault_header(std::span<const uint8_t> password, const KdfParams& params) {
  NewVault made{VaultMeta{}, SecretKey::random()};
  VaultMeta& h = made.header;
  h.vault_id = platform::new_uuid_v4();
  h.format_version = kFormatVersion;
  h.kdf_name = std::string(kKdfName);
  h.kdf_params = params;
  h.salt.resize(kSaltBytes);
  platform::random_bytes(h.salt);
  h.cipher_suite = std::string(kCipherSuite);
  h.wrapped_key = EncryptedRecord{"key", {}, {}};

  Result<SecretKey> wrapping = derive_wrapping_key(password, h.salt, h.kdf_params);
  if (!wrapping.ok()) return wrapping.take_error();
  // Every field the context covers must be final by here; wrapped_key is not covered, so it can be
  // filled in afterwards.
  Result<std::string> context = key_wrap_context(h);
  if (!context.ok()) return context.take_error();
  Result<EncryptedRecord> wrapped = encrypt_record(*wrapping, "key", made.vault_key.span(), bytes_of(*context));
  if (!wrapped.ok()) return wrapped.take_error();
  h.wrapped_key = std::move(wrapped).value();
  return made;
}

Result<SecretKey> unwrap_vault_key(const VaultMeta& header, std::span<const uint8_t> password) {
  if (!is_uuid_text(header.vault_id) || header.format_version != kFormatVersion ||
      header.cipher_suite != kCipherSuite || header.kdf_name != kKdfName) {
    return fail(kBadFormat);
  }
  Result<SecretKey> wrapping = derive_wrapping_key(password, header.salt, header.kdf_params);
  if (!wrapping.ok()) return wrapping.take_error();
  Result<std::string> context = key_wrap_context(header);
  if (!context.ok()) return context.take_error();
  Result<platform::SecretBytes> plain = decrypt_record(*wrapping, header.wrapped_key, bytes_of(*context));
  if (!plain.ok()) return plain.take_error();
  // Tested before the fixed-size span below, which would read past the end of a shorter plaintext.
  if (plain->size() != kKeyBytes) return fail(kBadVaultKey);
  return SecretKey(std::span<const uint8_t, kKeyBytes>(plain->data(), kKeyBytes));
}

}  // namespace tarnu::store
