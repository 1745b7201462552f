/*
 * Parses a standalone text into a vault header through read_whole_record.
 */
#include "store/vault_meta.hpp"

namespace tarnu::store {

Result<VaultMeta> read_vault_meta_text(std::string_view text) { return read_whole_record<VaultMeta>(text); }

}  // namespace tarnu::store
