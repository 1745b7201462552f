// The UTF-8 well-formedness test, for every text that must be Unicode
// before it is kept: the JSON reader's strings, the store's text columns.
// Plain ASCII runs are passed over eight bytes at a time, since most texts
// are mostly ASCII. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarnu::platform {

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
inline bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  constexpr uint64_t kHighBits = 0x8080808080808080ull;  // the bit of every byte outside ASCII
  size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      if ((w & kHighBits) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    auto continuation = [&](size_t k) { return i + k < n && (s[i + k] & 0xC0) == 0x80; };
    if (c < 0xC2) return false;
    if (c < 0xE0) {
      if (!continuation(1)) return false;
      i += 2;
    } else if (c < 0xF0) {
      if (!continuation(1) || !continuation(2)) return false;
      const unsigned char c1 = s[i + 1];
      if (c == 0xE0 && c1 < 0xA0) return false;   // overlong
      if (c == 0xED && c1 >= 0xA0) return false;  // surrogate
      i += 3;
    } else if (c < 0xF5) {
      if (!continuation(1) || !continuation(2) || !continuation(3)) return false;
      const unsigned char c1 = s[i + 1];
      if (c == 0xF0 && c1 < 0x90) return false;   // overlong
      if (c == 0xF4 && c1 >= 0x90) return false;  // above U+10FFFF
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace tarnu::platform
