// The order a read of the vault answers: every list of a snapshot in the
// order of its rows' storage ids, since the database hands the rows back
// sorted by id and each save draws fresh ids. A save uses it to keep what
// the next read would answer without decrypting the rows again.
// Pure; any thread.
#pragma once

#include <optional>
#include <vector>

#include "store/encrypted_record.hpp"
#include "vault/snapshot.hpp"

namespace tarnu::store {

// `saved` with each list put in read order, given the rows encrypt_records
// made of it (the records in kind order, the opaque records, the manifest);
// none when the rows are not that many.
std::optional<vault::Snapshot> in_read_order(const vault::Snapshot& saved, const std::vector<EncryptedRecord>& rows);

}  // namespace tarnu::store
