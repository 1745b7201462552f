/*
 * Computes row digests for rows held by value or by pointer, through one shared template. The rows
 * are split into contiguous shares, the first hashed on the calling thread. Each share writes its
 * own slots of one presized vector, so row order is kept without a lock.
 */
#include "store/manifest.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

namespace tarnu::store {
namespace {

const EncryptedRecord& row_at(std::span<const EncryptedRecord> rows, size_t i) { return rows[i]; }
const EncryptedRecord& row_at(std::span<const EncryptedRecord* const> rows, size_t i) { return *rows[i]; }

template <class Rows>
std::vector<platform::Sha256Hex> hash_rows(Rows rows) {
  constexpr size_t kRowsPerShare = 4096;
  constexpr size_t kMostShares = 4;
  const size_t count = rows.size();
  std::vector<platform::Sha256Hex> hashes(count);
  const auto hash_share = [&](size_t first, size_t last) {
    platform::Sha256 hasher;
    for (size_t i = first; i < last; ++i) {
      const EncryptedRecord& r = row_at(rows, i);
      hashes[i] = hasher.hex_digits(r.nonce, r.ciphertext);
    }
  };
  // 10000 rows give 2 shares; fewer than 8192 give 1 and start no thread.
  const size_t shares = std::clamp<size_t>(count / kRowsPerShare, 1, kMostShares);
  // Declared after hashes, so an exception joins the threads before that vector is destroyed.
  std::vector<std::jthread> beside;
  for (size_t s = 1; s < shares; ++s) {
    const size_t first = count * s / shares;
    const size_t last = count * (s + 1) / shares;
    try {
      beside.emplace_back(hash_share, first, last);
    } catch (const std::system_error&) {
      hash_share(first, last);
    }
  }
  hash_share(0, count / shares);
  beside.clear();  // joins every share before the digests are handed on
  return hashes;
}

}  // namespace

std::vector<platform::Sha256Hex> row_digests(std::span<const EncryptedRecord> rows) { return hash_rows(rows); }

std::vector<platform::Sha256Hex> row_digests(std::span<const EncryptedRecord* const> rows) {
  return hash_rows(rows);
}

}  // namespace tarnu::store
