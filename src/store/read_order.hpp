// The order a read of the vault answers: every list of a snapshot in the
// order of its rows' storage ids, since the database hands the rows back
// sorted by id and each save draws fresh ids. A save uses it to keep what
// the next read would answer without decrypting the rows again.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "store/encrypted_record.hpp"
#include "store/kept_encodings.hpp"
#include "store/record_codec.hpp"
#include "vault/snapshot.hpp"

namespace tarnu::store {

class ReadOrder {
 public:
  // The order of the rows encrypt_records made of `saved` (the records in
  // kind order, the opaque records, the manifest); none when the rows are
  // not that many.
  static std::optional<ReadOrder> of(const vault::Snapshot& saved, const std::vector<EncryptedRecord>& rows);

  // Puts the kept texts of the saved records (slot by slot: each list and
  // each single record in the order a save writes them) in read order.
  void apply_to_texts(KeptEncodings& encodings) const;
  // `saved` in read order, made without copying what can be taken: a saved
  // record that `reused` pairs with an equal record of `kept` (the vault
  // the save replaced) takes that record, moved out of `kept`; every other
  // record, and what is held at most once, is copied from `saved`.
  vault::Snapshot taken(const vault::Snapshot& saved, vault::Snapshot& kept, const ReusedPlaces& reused) const;

 private:
  // For each list, in the order a save writes them: which saved position
  // comes at each read position.
  std::vector<std::vector<size_t>> lists_;
};

}  // namespace tarnu::store
