// The stored vault read together with its vault key, for an unlock by the
// master password: the key derivation, by far the costliest step, runs on a
// thread of its own beside the read of the rows, on the header as read just
// before them.
// Any thread; each call opens connections of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/result.hpp"
#include "store/crypto.hpp"
#include "store/database.hpp"

namespace tarnu::store {

struct KeyedVault {
  StoredVault vault;
  SecretKey key;
};

// The vault at `path` and the key `password` unwraps from its header.
// Refusals come as when the read is followed by the unwrap: the read's
// messages (load_stored_vault) first, then unwrap_vault_key's.
Result<KeyedVault> read_with_password(const std::string& path, std::span<const uint8_t> password);

// The same with the header that the derivation starts from given: when the
// rows come with another header (the vault was replaced in between), the
// key is derived again from theirs. None derives only after the read.
Result<KeyedVault> read_with_password(const std::string& path, std::span<const uint8_t> password,
                                      const std::optional<VaultMeta>& early_header);

}  // namespace tarnu::store
