// EncryptedRecord: one encrypted object of the store (a vault row, the
// wrapped vault key, a sealed file, a row of a backup) and its one JSON form
// {"id":…,"nonce":[…],"ciphertext":[…]}.
//
// The readers test no length (decrypt_record does); their error texts are
// the record codec's and are replaced by each caller's own message. Pure
// functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "store/byte_kinds.hpp"

namespace tarnu::store {

struct EncryptedRecord {
  std::string id;
  std::vector<uint8_t> nonce;       // 24 bytes when made by encrypt_record
  std::vector<uint8_t> ciphertext;  // encrypted bytes, then the 16-byte tag
  friend bool operator==(const EncryptedRecord&, const EncryptedRecord&) = default;
};

// The order of rows by their storage ids, the bytes of the UTF-8 ids
// compared: the order the database answers them in, and the order every
// copy of the vault writes them in.
inline bool storage_id_before(const EncryptedRecord& a, const EncryptedRecord& b) { return a.id < b.id; }

constexpr auto json_record_of(json::RecordTag<EncryptedRecord>) {
  using namespace json;
  return record<EncryptedRecord>("EncryptedRecord", key<Text>("id", &EncryptedRecord::id),
                                 key<ByteArray>("nonce", &EncryptedRecord::nonce),
                                 key<ByteArray>("ciphertext", &EncryptedRecord::ciphertext));
}

// One record at the reader's position is json::read_record<EncryptedRecord>.
// A text holding one record and nothing but white space after.
Result<EncryptedRecord> read_encrypted_record_text(std::string_view text);

}  // namespace tarnu::store
