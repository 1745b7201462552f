// The manifest: the integrity record of one save, stored encrypted in the
// row "manifest": the snapshot's revision and one (storage id, digest) pair
// per other row, ascending by storage id, then digest, byte by byte. Its
// form is compact JSON, keys `revision` and `recordHashes`, each pair a
// two-string array; a digest is the SHA-256 of the row's nonce and then
// its ciphertext, as 64 lower-case hex digits.
//
// The save writes the pairs straight from its rows and the open path
// compares them with its rows as they are read, so no list of the pairs'
// texts is built either way: ManifestView holds the keys with the pairs
// read or written by a kind of the caller's. Pure; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "platform/sha256.hpp"
#include "store/byte_kinds.hpp"
#include "store/encrypted_record.hpp"

namespace tarnu::store {

// The manifest's keys with `recordHashes` read or written by `PairsKind`
// (the shape of a ListOf<HashPair>) in place of a list of pairs.
template <class PairsKind>
struct ManifestView {
  uint64_t revision = 0;
  typename PairsKind::type pairs;
};

template <class PairsKind>
constexpr auto json_record_of(json::RecordTag<ManifestView<PairsKind>>) {
  using namespace json;
  using View = ManifestView<PairsKind>;
  return record<View>("Manifest", key<U64>("revision", &View::revision),
                      key<PairsKind>("recordHashes", &View::pairs));
}

// The manifest's order of two pairs: ascending storage id, then digest.
inline bool pair_before(std::string_view id_a, std::string_view digest_a, std::string_view id_b,
                        std::string_view digest_b) {
  if (const int c = id_a.compare(id_b); c != 0) return c < 0;
  return digest_a < digest_b;
}

inline std::string_view digest_text(const platform::Sha256Hex& digest) {
  return std::string_view(digest.data(), digest.size());
}

// The digest of every row, in the rows' order. A large vault's rows are
// hashed in shares on threads beside the calling one, since hashing
// allocates nothing and the shares never wait on each other; a share whose
// thread cannot be started is hashed on the calling thread.
std::vector<platform::Sha256Hex> row_digests(std::span<const EncryptedRecord> rows);
std::vector<platform::Sha256Hex> row_digests(std::span<const EncryptedRecord* const> rows);

}  // namespace tarnu::store
