/*
 * Builds a hash key from 16 bytes the caller's function supplies, read as two little-endian words.
 */
#include "platform/text_hash.hpp"

#include <array>

namespace tarnu::platform {

HashKey draw_hash_key(void (*fill)(std::span<uint8_t>)) {
  std::array<uint8_t, 16> bytes{};
  fill(bytes);
  const char* raw = reinterpret_cast<const char*>(bytes.data());
  return HashKey{hash_detail::read64(raw), hash_detail::read64(raw + 8)};
}

}  // namespace tarnu::platform
