// Bytes no compression shrinks (xorshift), the same for the same seed and
// different for different seeds: download bodies and archive entries of
// the tests and benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace tarnu::test_support {

inline std::string noise(size_t size, uint64_t seed = 0) {
  std::string out(size, '\0');
  uint64_t state = seed * 0x9e3779b97f4a7c15ULL + 1;
  for (size_t i = 0; i < size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(&out[i], &state, std::min<size_t>(8, size - i));
  }
  return out;
}

}  // namespace tarnu::test_support
