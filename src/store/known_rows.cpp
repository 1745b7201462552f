/*
 * Finds the row that already holds a given plaintext by comparing keyed digests. Digests are noted
 * one at a time, take_rows sorts them, and find() then relies on that order for its binary search.
 * A digest taken from one object can be looked up in another when successor() carried the key
 * across.
 */
#include "store/known_rows.hpp"

#include <algorithm>

#include <sodium.h>

#include "platform/random.hpp"

namespace tarnu::store {

KnownRows::KnownRows() { platform::random_block(key_); }

KnownRows::KnownRows(KnownRows&& other) noexcept
    : key_(other.key_), rows_(std::move(other.rows_)), by_digest_(std::move(other.by_digest_)) {
  // Moving a std::array copies its bytes, so without this the key would stay behind in the source.
  sodium_memzero(other.key_.data(), other.key_.size());
}

KnownRows& KnownRows::operator=(KnownRows&& other) noexcept {
  // A self-move would otherwise zero the key still in use.
  if (this != &other) {
    key_ = other.key_;
    sodium_memzero(other.key_.data(), other.key_.size());
    rows_ = std::move(other.rows_);
    by_digest_ = std::move(other.by_digest_);
  }
  return *this;
}

KnownRows::~KnownRows() { sodium_memzero(key_.data(), key_.size()); }

KnownRows KnownRows::successor() const {
  KnownRows next;
  next.key_ = key_;
  return next;
}

KnownRows::Digest KnownRows::digest(std::span<const uint8_t> plaintext) const {
  Digest out{};
  crypto_generichash(out.data(), out.size(), plaintext.data(), plaintext.size(), key_.data(), key_.size());
  return out;
}

void KnownRows::take_rows(std::vector<EncryptedRecord> rows) {
  rows_ = std::move(rows);
  // The first noted row of a digest sorts first, so find() answers it.
  std::sort(by_digest_.begin(), by_digest_.end(), [](const Noted& a, const Noted& b) {
    if (a.digest != b.digest) return a.digest < b.digest;
    return a.index < b.index;
  });
}

std::optional<size_t> KnownRows::find(const Digest& digest) const {
  auto it = std::lower_bound(by_digest_.begin(), by_digest_.end(), digest,
                             [](const Noted& noted, const Digest& d) { return noted.digest < d; });
  // lower_bound may stop at a larger digest, so equality is tested too.
  if (it == by_digest_.end() || it->digest != digest) return std::nullopt;
  return it->index;
}

}  // namespace tarnu::store
