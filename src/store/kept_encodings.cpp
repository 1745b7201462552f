/*
 * Packs plaintexts end to end into blocks and finds them again through one list of pieces per
 * slot. A piece names its block by index and its text by offset, so it stays valid when blocks_
 * grows. Reordering a slot moves only the pieces, never the text.
 */
#include "store/kept_encodings.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tarnu::store {
namespace {

constexpr size_t kBlockBytes = size_t{1} << 20;

}  // namespace

KeptEncodings::KeptEncodings(KeptEncodings&& other) noexcept
    : blocks_(std::move(other.blocks_)),
      used_(std::exchange(other.used_, 0)),
      bytes_(std::exchange(other.bytes_, 0)),
      slots_(std::move(other.slots_)),
      last_(std::exchange(other.last_, Piece{})) {
  // Empty lists match the zeroed used_ and bytes_, so the moved-from object can be appended to
  // again.
  other.blocks_.clear();
  other.slots_.clear();
}

KeptEncodings& KeptEncodings::operator=(KeptEncodings&& other) noexcept {
  if (this != &other) {
    blocks_ = std::move(other.blocks_);  // the blocks held until now are wiped as they go
    used_ = std::exchange(other.used_, 0);
    bytes_ = std::exchange(other.bytes_, 0);
    slots_ = std::move(other.slots_);
    last_ = std::exchange(other.last_, Piece{});
    other.blocks_.clear();
    other.slots_.clear();
  }
  return *this;
}

void KeptEncodings::append(size_t slot, std::string_view plaintext, IdTag id) {
  // With 100 bytes left, a text of 100 still fits; one of 101 opens a new block and the 100 stay
  // unused.
  if (blocks_.empty() || blocks_.back().size() - used_ < plaintext.size()) {
    blocks_.emplace_back(std::max(kBlockBytes, plaintext.size()));
    used_ = 0;
  }
  platform::SecretBytes& block = blocks_.back();
  if (!plaintext.empty()) std::memcpy(block.data() + used_, plaintext.data(), plaintext.size());
  last_ = Piece{blocks_.size() - 1, used_, plaintext.size(), id};
  used_ += plaintext.size();
  bytes_ += plaintext.size();
  // Slots passed over get empty lists.
  if (slots_.size() <= slot) slots_.resize(slot + 1);
  slots_[slot].push_back(last_);
}

std::string_view KeptEncodings::text_of(const Piece& piece) const {
  if (piece.size == 0) return {};
  return std::string_view(reinterpret_cast<const char*>(blocks_[piece.block].data()) + piece.begin, piece.size);
}

std::string_view KeptEncodings::at(size_t slot, size_t index) const { return text_of(slots_[slot][index]); }

void KeptEncodings::reorder(size_t slot, std::span<const size_t> order) {
  if (slot >= slots_.size()) return;
  std::vector<Piece>& pieces = slots_[slot];
  std::vector<Piece> sorted;
  sorted.reserve(order.size());
  // With order {2, 0, 1}, pieces A, B, C become C, A, B.
  for (const size_t from : order) sorted.push_back(pieces[from]);
  pieces = std::move(sorted);
}

}  // namespace tarnu::store
