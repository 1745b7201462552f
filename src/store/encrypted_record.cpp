/*
 * Reads one whole text through the record codec, by EncryptedRecord's key table.
 */
#include "store/encrypted_record.hpp"

namespace tarnu::store {

Result<EncryptedRecord> read_encrypted_record_text(std::string_view text) {
  return read_whole_record<EncryptedRecord>(text);
}

}  // namespace tarnu::store
