// Byte scans shared by the reader and the writers (internal to src/json).
//
// Strings dominate JSON documents, so both directions look for the bytes
// that end a plain run ('"', '\\' and control bytes below 0x20) sixteen
// bytes at a time with SSE2 where the target has it, then eight at a time.
// Pure functions over memory; any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnu::json::detail {

inline constexpr uint64_t kOnes = 0x0101010101010101ull;
inline constexpr uint64_t kHighBits = 0x8080808080808080ull;

inline bool ends_plain_run(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// Index of the first byte in [i, n) that ends a plain run, or n. Every byte
// passed over is ORed into `seen` (its 0x80 bit tells whether non-ASCII
// bytes were met; bytes of the stopping word may be included too).
inline size_t find_run_end(const char* p, size_t i, size_t n, uint64_t& seen) {
#if defined(__SSE2__)
  const __m128i quotes = _mm_set1_epi8('"');
  const __m128i backslashes = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  while (i + 16 <= n) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Unsigned "byte <= 0x1F": the byte is its own minimum with 0x1F.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(chunk, last_control), chunk);
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quotes), _mm_cmpeq_epi8(chunk, backslashes)), control);
    if (_mm_movemask_epi8(chunk) != 0) seen |= kHighBits;
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      // Each term flags its lowest matching byte exactly; a borrow can only
      // add flags above a real match, so the lowest flag of the OR is real.
      const uint64_t control = (w - kOnes * 0x20) & ~w;
      const uint64_t q = w ^ (kOnes * '"');
      const uint64_t quote = (q - kOnes) & ~q;
      const uint64_t b = w ^ (kOnes * '\\');
      const uint64_t backslash = (b - kOnes) & ~b;
      const uint64_t hits = (control | quote | backslash) & kHighBits;
      seen |= w;
      if (hits != 0) return i + static_cast<size_t>(std::countr_zero(hits)) / 8;
      i += 8;
    }
  }
  while (i < n) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (ends_plain_run(c)) return i;
    seen |= c;
    ++i;
  }
  return n;
}

}  // namespace tarnu::json::detail
