#include "store/keyed_read.hpp"

#include <utility>

#include "platform/beside.hpp"
#include "store/vault_header.hpp"

namespace tarnu::store {

Result<KeyedVault> read_with_password(const std::string& path, std::span<const uint8_t> password) {
  // A header that cannot be read here is the answer: the full read takes
  // the same steps first (the open, then the header) and answers the same
  // messages, so reading again would only wait out a busy file a second
  // time before saying it is busy.
  Result<std::optional<VaultMeta>> early = load_vault_header(path);
  if (!early.ok()) return early.take_error();
  return read_with_password(path, password, *early);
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
