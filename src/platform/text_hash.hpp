// A keyed 64-bit hash of byte strings and a mixer of 64-bit words, for the
// in-memory hash tables of one process (flat_id_set.hpp).
//
// hash_text is SipHash-1-3 under a 128-bit key drawn once per process from
// the system's random source, so no input can be prepared whose texts share
// a hash (ids that all land in one slot would turn every look-up into a walk
// of the whole table). A hash never leaves the process that computed it.
// Not for authentication or anything stored. Pure apart from the key; any
// thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/random.hpp"

namespace tarnu::platform {

struct HashKey {
  uint64_t k0 = 0;
  uint64_t k1 = 0;
  friend bool operator==(const HashKey&, const HashKey&) = default;
};

// A key read from 16 bytes of `fill` (little-endian words), which is
// platform::random_bytes for the process key.
HashKey draw_hash_key(void (*fill)(std::span<uint8_t>));

// This process's key: drawn from the system's random source at the first
// call, then the same for the life of the process. Inline, so a hash pays
// only the test that the key is set.
inline const HashKey& process_hash_key() {
  static const HashKey key = draw_hash_key(&random_bytes);
  return key;
}

namespace hash_detail {

inline uint64_t little_endian(uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline uint64_t read64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return little_endian(v);
}

inline uint64_t read32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

struct SipState {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

// SipHash-C-D of `text` under `key`; C rounds per 8-byte word, D to finish.
template <int C, int D>
inline uint64_t sip_hash(const HashKey& key, std::string_view text) {
  SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
             key.k1 ^ 0x7465646279746573ULL};
  const char* p = text.data();
  const size_t n = text.size();
  const size_t whole = n & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) {
    const uint64_t m = read64(p + i);
    s.v3 ^= m;
    for (int r = 0; r < C; ++r) s.round();
    s.v0 ^= m;
  }
  // The last word: the 0 to 7 bytes left in its low bytes, the length's low
  // byte on top. Texts of 8 bytes or more read the tail as the end of the
  // text's last 8 bytes, shorter ones in two overlapping reads, so no byte
  // outside the text is touched.
  const size_t left = n - whole;
  uint64_t tail = 0;
  if (left > 0) {
    if (n >= 8) {
      tail = read64(p + n - 8) >> (8 * (8 - left));
    } else if (left >= 4) {
      tail = read32(p) | (read32(p + left - 4) << (8 * (left - 4)));
    } else {
      const auto byte = [p](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(p[i])); };
      tail = byte(0) | (byte(left / 2) << (8 * (left / 2))) | (byte(left - 1) << (8 * (left - 1)));
    }
  }
  const uint64_t last = tail | (static_cast<uint64_t>(n) << 56);
  s.v3 ^= last;
  for (int r = 0; r < C; ++r) s.round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  for (int r = 0; r < D; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace hash_detail

// The hash of a byte string under `key`.
inline uint64_t hash_text(const HashKey& key, std::string_view text) {
  return hash_detail::sip_hash<1, 3>(key, text);
}

// The hash of a byte string under the process key.
inline uint64_t hash_text(std::string_view text) { return hash_text(process_hash_key(), text); }

// The full 128-bit product of the two words folded to 64 bits: each output
// bit depends on every input bit of both.
inline uint64_t mix_words(uint64_t a, uint64_t b) {
  __extension__ typedef unsigned __int128 Product;
  const Product product = static_cast<Product>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// The hash of one 64-bit word the process made itself (an address), not of
// outside input: unkeyed.
inline uint64_t hash_word(uint64_t word) { return mix_words(word ^ 0x243f6a8885a308d3ULL, 0xbf58476d1ce4e5b9ULL); }

// A hash of a key made of parts: the hash so far combined with the next
// part's hash. Order matters: (x, y) and (y, x) hash differently. The parts'
// hashes are keyed, so the combination needs no key of its own.
inline uint64_t combine_hashes(uint64_t seed, uint64_t next) {
  return mix_words(seed ^ 0x9e3779b97f4a7c15ULL, next ^ 0x94d049bb133111ebULL);
}

}  // namespace tarnu::platform
