/*
 * Reads one whole text as a KdfParams through the record codec.
 */
#include "store/vault_meta.hpp"

namespace tarnu::store {

Result<KdfParams> read_kdf_params_text(std::string_view text) { return read_whole_record<KdfParams>(text); }

}  // namespace tarnu::store
