// The vault header VaultMeta and its Argon2id cost parameters KdfParams,
// with their JSON forms (keys in declaration order, compact).
//
// The header is stored column by column in the database and as a JSON
// object in backup and sync files. The readers test no value: the tests are
// those of unwrap_vault_key and derive_wrapping_key. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "store/byte_kinds.hpp"
#include "store/encrypted_record.hpp"

namespace tarnu::store {

struct KdfParams {
  uint32_t memory_kib = 0;
  uint32_t iterations = 0;
  uint32_t lanes = 0;
  friend bool operator==(const KdfParams&, const KdfParams&) = default;
};

// The cost of every new vault: 64 MiB, three passes, four lanes.
inline constexpr KdfParams kNewVaultKdf{65536, 3, 4};

constexpr auto json_record_of(json::RecordTag<KdfParams>) {
  using namespace json;
  return record<KdfParams>("KdfParams", key<U32>("memoryKib", &KdfParams::memory_kib),
                           key<U32>("iterations", &KdfParams::iterations), key<U32>("lanes", &KdfParams::lanes));
}

struct VaultMeta {
  std::string vault_id;
  uint32_t format_version = 0;
  std::string kdf_name;
  KdfParams kdf_params;
  std::vector<uint8_t> salt;
  std::string cipher_suite;
  EncryptedRecord wrapped_key;
  friend bool operator==(const VaultMeta&, const VaultMeta&) = default;
};

constexpr auto json_record_of(json::RecordTag<VaultMeta>) {
  using namespace json;
  return record<VaultMeta>(
      "VaultMeta", key<Text>("vaultId", &VaultMeta::vault_id), key<U32>("formatVersion", &VaultMeta::format_version),
      key<Text>("kdfName", &VaultMeta::kdf_name), key<RecordOf<KdfParams>>("kdfParams", &VaultMeta::kdf_params),
      key<ByteArray>("salt", &VaultMeta::salt), key<Text>("cipherSuite", &VaultMeta::cipher_suite),
      key<RecordOf<EncryptedRecord>>("wrappedKey", &VaultMeta::wrapped_key));
}

// KdfParams from a text of its own (the database column): one object or
// array, then only white space.
Result<KdfParams> read_kdf_params_text(std::string_view text);

// VaultMeta from a text of its own (at a reader's position it is
// json::read_record<VaultMeta>).
Result<VaultMeta> read_vault_meta_text(std::string_view text);

}  // namespace tarnu::store
