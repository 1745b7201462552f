// The vault as rows: every object of a Snapshot becomes one encrypted row
// under a random storage id and nonce, both drawn afresh at every save, and
// one more row, "manifest", lists every other row's storage id with the
// SHA-256 of its nonce and ciphertext.
//
// Each row's associated data is the record label, the vault id, ":" and its
// storage id, so a row moved to another id or vault does not decrypt. Loading
// checks counts, sizes, ids and the whole manifest before any record is
// decrypted. Every buffer that holds a record's or the manifest's complete
// plaintext is zeroed over its whole allocation before it is released; the
// record plaintexts a save or read keeps for the next save are held in
// KeptEncodings, which wipes them in turn.
// The stored kinds (each row's "kind", the Snapshot member it fills, the
// record type of its "data") follow from the vault's table of its
// collections (stored_kinds.hpp, with the record reader); the save's side
// is row_encoder.cpp, the load's open_rows.cpp. Functions of their
// arguments; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "store/crypto.hpp"
#include "store/encrypted_record.hpp"
#include "store/kept_encodings.hpp"
#include "vault/snapshot.hpp"

namespace tarnu::store {

// A constant of the vault format: every stored row depends on it.
inline constexpr std::string_view kRecordLabel = "tarnu-vault-record-v1:";
static_assert(kRecordLabel.size() == 22);

inline constexpr std::string_view kManifestId = "manifest";
inline constexpr size_t kMaxRows = 260002;               // the manifest row included
inline constexpr size_t kMaxCiphertextBytes = 67108864;  // sum over all rows
inline constexpr size_t kMaxStorageIdBytes = 100;

// record label + vault id + ":" + storage id
std::string record_associated_data(std::string_view vault_id, std::string_view storage_id);

// The complete rows of one save: the records in kind order, the opaque
// records, then the manifest. Messages: validate_snapshot's, "加密失败",
// "记录容量超过限制，未修改数据库".
Result<std::vector<EncryptedRecord>> encrypt_records(const SecretKey& key, std::string_view vault_id,
                                                     const vault::Snapshot& snapshot);

// For each stored kind (its slot among the encodings), by the place of
// each saved record: the place in the kept vault's list of the equal
// record whose text it reused, or kNotReused for a record encoded anew.
inline constexpr uint32_t kNotReused = UINT32_MAX;
using ReusedPlaces = std::vector<std::vector<uint32_t>>;

// A save's rows: every row, the manifest's too, sealed afresh in
// encrypt_records' order, and the plaintext of every record (for the next
// save), in the saved lists' order. Only the records that differ from the
// kept record of their id (for a kind without ids, of their place) are
// encoded, `encoded` of them; the others reuse their kept text, as
// `reused` records.
struct SavedRows {
  std::vector<EncryptedRecord> rows;
  KeptEncodings encodings;
  ReusedPlaces reused;
  size_t encoded = 0;
};
// Whether a save's snapshot is validated beside its encoding, or has
// passed validate_snapshot already, exactly as it is to be written.
enum class SaveCheck { kValidateBeside, kAlreadyValid };
// encrypt_records' checks and messages; with kValidateBeside the snapshot
// is validated beside the encoding, whose rows are dropped when the
// validation refuses. `kept_encodings` holds the text of every record of
// `kept` (as decrypt_records or an earlier save left them); a kind whose
// count it does not match is encoded whole. A kept text is reused only for
// the record it was made from (by its id tag): one about to serve another
// record, a kept list out of step with its texts, answers "加密失败" and
// nothing is sealed from it.
Result<SavedRows> encrypt_saved_records(const SecretKey& key, std::string_view vault_id,
                                        const vault::Snapshot& snapshot, const vault::Snapshot& kept,
                                        const KeptEncodings& kept_encodings, SaveCheck check);

// The verified Snapshot (cloud session and opaque records filled; each
// collection in row order; revision from the manifest) or the first
// failing check's message.
Result<vault::Snapshot> decrypt_records(const SecretKey& key, std::string_view vault_id,
                                        const std::vector<EncryptedRecord>& rows);
// As decrypt_records, keeping each record's plaintext in `kept`, in the
// order of the answer's lists.
Result<vault::Snapshot> decrypt_records(const SecretKey& key, std::string_view vault_id,
                                        const std::vector<EncryptedRecord>& rows, KeptEncodings& kept);

// decrypt_records short of reading the records: the limits, the storage ids
// and the whole manifest are checked before any record row is decrypted;
// then every other row is decrypted in row order and its plaintext handed
// to `read`, and wiped as soon as `read` returns. Answers the manifest's
// revision, or the first failure (a check's message or what `read` answered).
using PlaintextReader = std::function<Result<void>(std::string_view plaintext)>;
Result<uint64_t> open_record_rows(const SecretKey& key, std::string_view vault_id,
                                  const std::vector<EncryptedRecord>& rows, const PlaintextReader& read);

}  // namespace tarnu::store
