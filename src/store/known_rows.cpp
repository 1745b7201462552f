#include "store/known_rows.hpp"

#include <cstring>

#include <sodium.h>

#include "platform/random.hpp"

namespace tarnu::store {

KnownRows::KnownRows() { platform::random_block(key_); }

KnownRows::KnownRows(KnownRows&& other) noexcept
    : key_(other.key_), rows_(std::move(other.rows_)), by_digest_(std::move(other.by_digest_)) {
  sodium_memzero(other.key_.data(), other.key_.size());
}

KnownRows& KnownRows::operator=(KnownRows&& other) noexcept {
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

void KnownRows::note(const Digest& digest, size_t index) { by_digest_.emplace(digest, index); }

std::optional<size_t> KnownRows::find(const Digest& digest) const {
  auto it = by_digest_.find(digest);
  if (it == by_digest_.end()) return std::nullopt;
  return it->second;
}

size_t KnownRows::DigestHash::operator()(const Digest& d) const {
  // The digest is keyed and uniform: its first bytes are a hash already.
  size_t h = 0;
  std::memcpy(&h, d.data(), sizeof h);
  return h;
}

}  // namespace tarnu::store
