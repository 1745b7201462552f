// The window's asset table: the front end's files, each one brotli stream,
// under their path keys, with the content-security hashes of its pages.
//
// The record only refers to read-only data compiled into the program (see
// embedded.hpp); copying it copies references and it owns nothing. Key
// look-up is a perfect hash fixed when the program is built: one hash, one
// probe, one byte-wise, case-sensitive key comparison. Immutable; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tarnu::assets {

// The hash of a key under a map's hash key. The build-time generator and the
// look-up both use this function, so it must never depend on the process.
constexpr uint64_t key_hash(uint64_t hash_key, std::string_view key) {
  uint64_t h = hash_key ^ (0x9e3779b97f4a7c15ULL * (key.size() + 1));
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  // Final avalanche, so the low bits that pick a bucket depend on every byte.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

template <class V>
struct MapEntry {
  std::string_view key;
  V value;
};

// Entries in their slot order; `buckets` (a power of two in length) holds
// slot + 1 for the bucket each key hashes to and 0 for an empty bucket. No
// two keys of a map share a bucket.
template <class V>
struct PerfectHashMap {
  std::span<const uint32_t> buckets;
  std::span<const MapEntry<V>> slot_entries;
  uint64_t hash_key = 0;

  const MapEntry<V>* find(std::string_view key) const {
    if (buckets.empty()) return nullptr;
    const uint64_t bucket = key_hash(hash_key, key) & (buckets.size() - 1);
    const uint32_t slot = buckets[bucket];
    if (slot == 0 || slot > slot_entries.size()) return nullptr;
    const MapEntry<V>& entry = slot_entries[slot - 1];
    return entry.key == key ? &entry : nullptr;
  }
};

enum class HashKind : uint8_t { script = 0, style = 1 };

// A hash source exactly as it is written into a policy: 'sha256-<base64>'.
struct PolicyHash {
  HashKind kind;
  std::string_view text;
};

struct AssetTable {
  PerfectHashMap<std::string_view> file_map;                // key -> stored brotli stream
  std::span<const PolicyHash> shared_hashes;                // apply to every page
  PerfectHashMap<std::span<const PolicyHash>> page_hashes;  // per HTML page
};

}  // namespace tarnu::assets
