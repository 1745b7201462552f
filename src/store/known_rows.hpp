// KnownRows: the rows a vault database holds, each record row found by the
// keyed digest of its plaintext, so a save can keep the row of every record
// whose plaintext it did not change (same storage id, nonce and ciphertext)
// and seal only the changed ones. The digest key is random, drawn once for
// a session's first read, handed on to the rows each save makes, never
// stored, and zeroed when dropped. Pure; one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store/encrypted_record.hpp"

namespace tarnu::store {

class KnownRows {
 public:
  using Digest = std::array<uint8_t, 32>;

  // Empty, under a fresh digest key.
  KnownRows();
  KnownRows(KnownRows&& other) noexcept;
  KnownRows& operator=(KnownRows&& other) noexcept;
  KnownRows(const KnownRows&) = delete;
  KnownRows& operator=(const KnownRows&) = delete;
  ~KnownRows();

  // Empty, under this one's digest key: the rows a save makes.
  KnownRows successor() const;

  Digest digest(std::span<const uint8_t> plaintext) const;
  // Notes that row `index` of the rows (see take_rows) holds `plaintext`'s
  // digest; a second row of the same digest is not found by it. Indexes
  // are noted in ascending order.
  void note(const Digest& digest, size_t index) { by_digest_.push_back({digest, index}); }
  // The rows themselves, in the order note() counted them; noting ends here.
  void take_rows(std::vector<EncryptedRecord> rows);
  const std::vector<EncryptedRecord>& rows() const { return rows_; }
  // Row `index` moved out, for a save that keeps it (each row at most once).
  EncryptedRecord take_row(size_t index) { return std::move(rows_[index]); }
  // The index of the row holding this digest, if any (once take_rows is done).
  std::optional<size_t> find(const Digest& digest) const;

 private:
  struct Noted {
    Digest digest;
    size_t index;
  };
  std::array<uint8_t, 32> key_{};
  std::vector<EncryptedRecord> rows_;
  // Sorted by digest, then index, by take_rows: one allocation for a whole
  // vault's digests, where a hash map made one per row.
  std::vector<Noted> by_digest_;
};

}  // namespace tarnu::store
