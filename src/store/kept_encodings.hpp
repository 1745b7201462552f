// KeptEncodings: the plaintext of every record of a kept vault, as its row
// holds it, so that a save encodes only the records it changed: a record
// equal to the kept one of its id reuses that text, and every row is then
// encrypted afresh. The texts are copied into blocks of a fixed size that
// never move (a record larger than a block gets one of its own), so no copy
// of a text is left behind, and every block is wiped whole when dropped.
// Each record is found by its slot (the stored kind it belongs to) and its
// place in that slot's list, and carries the tag of the id of the record it
// was made from, so that a save can tell a text that is not the record's
// own (a kept list out of step with its texts) before sealing it.
// Pure; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/secret.hpp"
#include "platform/text_hash.hpp"

namespace tarnu::store {

class KeptEncodings {
 public:
  KeptEncodings() = default;
  KeptEncodings(KeptEncodings&& other) noexcept;
  KeptEncodings& operator=(KeptEncodings&& other) noexcept;
  KeptEncodings(const KeptEncodings&) = delete;
  KeptEncodings& operator=(const KeptEncodings&) = delete;

  // The tag of a record's id: its keyed hash, which tells two ids apart
  // but for a chance of 2^-64. kNoId stands for a record without an id
  // (the model settings, the cloud session, finance and opaque records),
  // which a save matches by place alone.
  using IdTag = uint64_t;
  static constexpr IdTag kNoId = 0;
  static IdTag tag_of(std::string_view id) { return platform::hash_text(id); }

  // Copies `plaintext` in as the next record of `slot`, the text of the
  // record of id tag `id`.
  void append(size_t slot, std::string_view plaintext, IdTag id);
  // The text of record `index` of `slot` (both below their counts).
  std::string_view at(size_t slot, size_t index) const;
  // The id tag that record `index` of `slot` was appended with.
  IdTag id_tag(size_t slot, size_t index) const { return slots_[slot][index].id; }
  // The record appended last (there must be one).
  std::string_view last() const { return text_of(last_); }
  size_t count(size_t slot) const { return slot < slots_.size() ? slots_[slot].size() : 0; }
  // The bytes of plaintext held.
  size_t bytes() const { return bytes_; }
  // Puts the records of `slot` in a new order: place k takes the record
  // that was at `order[k]` (a permutation of the slot's places).
  void reorder(size_t slot, std::span<const size_t> order);

 private:
  struct Piece {
    size_t block = 0;
    size_t begin = 0;
    size_t size = 0;
    IdTag id = kNoId;
  };
  std::string_view text_of(const Piece& piece) const;
  std::vector<platform::SecretBytes> blocks_;  // wiped whole as each goes
  size_t used_ = 0;                            // of the last block
  size_t bytes_ = 0;
  std::vector<std::vector<Piece>> slots_;
  Piece last_;
};

}  // namespace tarnu::store
