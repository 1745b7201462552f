// Hexadecimal digits: of one four-bit value (for escapes and addresses that
// print their own digit counts) and of byte strings, two digits per byte,
// high half first. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tarnu::platform {

// The digit of `nibble` (0..15; higher bits are ignored): '0'..'9', 'a'..'f'.
constexpr char hex_digit(unsigned nibble) { return "0123456789abcdef"[nibble & 0xF]; }
// The same with 'A'..'F', as percent-encoding writes them.
constexpr char upper_hex_digit(unsigned nibble) { return "0123456789ABCDEF"[nibble & 0xF]; }

// Writes 2 * bytes.size() lower-case digits to `out`, which has room for them.
inline void hex_into(std::span<const uint8_t> bytes, char* out) {
  for (uint8_t b : bytes) {
    *out++ = hex_digit(b >> 4);
    *out++ = hex_digit(b);
  }
}

inline void append_hex(std::string& out, std::span<const uint8_t> bytes) {
  const size_t start = out.size();
  out.resize(start + 2 * bytes.size());
  hex_into(bytes, out.data() + start);
}

inline std::string hex_text(std::span<const uint8_t> bytes) {
  std::string out;
  append_hex(out, bytes);
  return out;
}

}  // namespace tarnu::platform
