// The length of the encrypted backup document that a vault's rows make,
// computed from the rows without writing the document.
//
// The document is {"format":"oskel-tarnu-backup","version":1,"meta":…,
// "records":[…]} with every byte string as an array of decimal numbers, so
// its length is the fixed parts plus the digits of every byte. A save is
// refused when the result could not be backed up, synced and restored
// (kMaxBackupBytes). Pure; any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "store/encrypted_record.hpp"
#include "store/vault_meta.hpp"

namespace tarnu::store {

inline constexpr size_t kMaxBackupBytes = 134217728;  // what a restore or sync accepts

size_t backup_document_size(const VaultMeta& header, const std::vector<EncryptedRecord>& rows);

}  // namespace tarnu::store
