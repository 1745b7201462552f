#include "store/keyed_read.hpp"

#include <utility>

#include "platform/beside.hpp"
#include "store/vault_header.hpp"

namespace tarnu::store {

Result<KeyedVault> read_with_password(const std::string& path, std::span<const uint8_t> password) {
  // A header that cannot be read here is left to the full read, which
  // answers for it in its own order.
  Result<std::optional<VaultMeta>> early = load_vault_header(path);
  return read_with_password(path, password, early.ok() ? *early : std::nullopt);
}

Result<KeyedVault> read_with_password(const std::string& path, std::span<const uint8_t> password,
                                      const std::optional<VaultMeta>& early_header) {
  std::optional<Result<StoredVault>> stored;
  std::optional<Result<SecretKey>> key;
  if (early_header) {
    platform::run_beside([&] { key.emplace(unwrap_vault_key(*early_header, password)); },
                         [&] { stored.emplace(load_stored_vault(path)); });
  } else {
    stored.emplace(load_stored_vault(path));
  }
  if (!stored->ok()) return stored->take_error();  // a key derived meanwhile zeros itself
  if (!key || (*stored)->header != *early_header) key.emplace(unwrap_vault_key((*stored)->header, password));
  if (!key->ok()) return key->take_error();
  return KeyedVault{std::move(*stored).value(), std::move(*key).value()};
}

}  // namespace tarnu::store
