#include "commands/strict_base64.hpp"

#include <array>
#include <cstdint>

namespace tarnu::commands {
namespace {

// Each character's six bits; -1 for every character outside the alphabet,
// "=" included (padding is looked at apart).
constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> table{};
  for (int8_t& v : table) v = -1;
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 256> kSixBits = make_table();

int32_t bits_of(char c) { return kSixBits[static_cast<uint8_t>(c)]; }

}  // namespace

bool decode_strict_base64(std::string_view text, platform::SecretBytes& out) {
  out.reset();
  if (text.size() % 4 != 0) return false;
  if (text.empty()) return true;
  const size_t padding = text.back() != '=' ? 0 : text[text.size() - 2] != '=' ? 1 : 2;
  const size_t groups = text.size() / 4;
  out = platform::SecretBytes(groups * 3 - padding);
  uint8_t* to = out.data();
  const char* from = text.data();
  // Every group but the last holds four characters of the alphabet; a
  // character outside it makes the OR of the four negative.
  for (size_t g = 0; g + 1 < groups; ++g, from += 4, to += 3) {
    const int32_t a = bits_of(from[0]), b = bits_of(from[1]), c = bits_of(from[2]), d = bits_of(from[3]);
    if ((a | b | c | d) < 0) {
      out.reset();
      return false;
    }
    const uint32_t word = static_cast<uint32_t>(a) << 18 | static_cast<uint32_t>(b) << 12 |
                          static_cast<uint32_t>(c) << 6 | static_cast<uint32_t>(d);
    to[0] = static_cast<uint8_t>(word >> 16);
    to[1] = static_cast<uint8_t>(word >> 8);
    to[2] = static_cast<uint8_t>(word);
  }
  // The last group: two, three or four characters of the alphabet before
  // its padding, the bits after the last whole byte zero.
  const int32_t a = bits_of(from[0]), b = bits_of(from[1]);
  const int32_t c = padding >= 2 ? 0 : bits_of(from[2]);
  const int32_t d = padding >= 1 ? 0 : bits_of(from[3]);
  bool valid = (a | b | c | d) >= 0;
  if (valid && padding == 2) valid = (b & 0x0f) == 0;
  if (valid && padding == 1) valid = (c & 0x03) == 0;
  if (!valid) {
    out.reset();
    return false;
  }
  const uint32_t word = static_cast<uint32_t>(a) << 18 | static_cast<uint32_t>(b) << 12 |
                        static_cast<uint32_t>(c) << 6 | static_cast<uint32_t>(d);
  to[0] = static_cast<uint8_t>(word >> 16);
  if (padding < 2) to[1] = static_cast<uint8_t>(word >> 8);
  if (padding < 1) to[2] = static_cast<uint8_t>(word);
  return true;
}

}  // namespace tarnu::commands
