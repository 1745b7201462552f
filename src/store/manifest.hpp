// Manifest: the integrity record of one save, stored encrypted in the row
// "manifest": the snapshot's revision and one (storage id, digest) pair per
// other row, in ascending order. Its JSON form is compact, keys `revision`
// and `recordHashes`, each pair a two-string array. Pure; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "store/byte_kinds.hpp"

namespace tarnu::store {

struct Manifest {
  uint64_t revision = 0;
  std::vector<RecordHash> record_hashes;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

constexpr auto json_record_of(json::RecordTag<Manifest>) {
  using namespace json;
  return record<Manifest>("Manifest", key<U64>("revision", &Manifest::revision),
                          key<ListOf<HashPair>>("recordHashes", &Manifest::record_hashes));
}

// One Manifest from decrypted bytes, then only white space.
Result<Manifest> read_manifest_bytes(std::span<const uint8_t> bytes);
// Appends the compact form to `out` (the caller sizes and wipes the buffer).
void write_manifest_json(std::string& out, const Manifest& manifest);

}  // namespace tarnu::store
