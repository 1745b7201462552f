// A fast 64-bit hash of byte strings and a mixer of 64-bit words, for the
// in-memory hash tables of one process (flat_id_set.hpp).
//
// Not cryptographic, not keyed, and not stable across builds or machines:
// a hash never leaves the process that computed it. Every bit of the input
// affects every bit of the output, so tables may index by the low bits.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarnu::platform {

namespace hash_detail {

// Odd constants with well spread bits (from the digits of pi and the golden
// ratio); any such constants serve.
inline constexpr uint64_t kSeed = 0x243f6a8885a308d3ULL;
inline constexpr uint64_t kOne = 0x9e3779b97f4a7c15ULL;
inline constexpr uint64_t kTwo = 0xbf58476d1ce4e5b9ULL;
inline constexpr uint64_t kThree = 0x94d049bb133111ebULL;

inline uint64_t read64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint64_t read32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace hash_detail

// The full 128-bit product of the two words folded to 64 bits: each output
// bit depends on every input bit of both.
inline uint64_t mix_words(uint64_t a, uint64_t b) {
  __extension__ typedef unsigned __int128 Product;
  const Product product = static_cast<Product>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// The hash of a byte string. Reads 16 bytes per step; the last 1 to 16
// bytes are read as two (possibly overlapping) words, so no byte outside
// the text is touched. The length takes part, so "a" and "a\0" differ.
inline uint64_t hash_text(std::string_view text) {
  using namespace hash_detail;
  const char* p = text.data();
  size_t n = text.size();
  uint64_t state = kSeed ^ mix_words(static_cast<uint64_t>(n) ^ kOne, kTwo);
  while (n > 16) {
    state = mix_words(read64(p) ^ kOne, read64(p + 8) ^ state);
    p += 16;
    n -= 16;
  }
  uint64_t a = 0;
  uint64_t b = 0;
  if (n >= 8) {
    a = read64(p);
    b = read64(p + n - 8);
  } else if (n >= 4) {
    a = read32(p);
    b = read32(p + n - 4);
  } else if (n > 0) {
    const auto byte = [p](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(p[i])); };
    a = (byte(0) << 16) | (byte(n / 2) << 8) | byte(n - 1);
  }
  state = mix_words(a ^ kOne, b ^ state ^ kTwo);
  return mix_words(state ^ kThree, static_cast<uint64_t>(text.size()) ^ kOne);
}

// The hash of one 64-bit word (a pointer or an integer key).
inline uint64_t hash_word(uint64_t word) {
  return mix_words(word ^ hash_detail::kSeed, hash_detail::kTwo);
}

// A hash of a key made of parts: the hash so far combined with the next
// part's hash. Order matters: (x, y) and (y, x) hash differently.
inline uint64_t combine_hashes(uint64_t seed, uint64_t next) {
  return mix_words(seed ^ hash_detail::kOne, next ^ hash_detail::kThree);
}

}  // namespace tarnu::platform
