// Hex digits: both halves of every byte, high half first, zeros kept.
#include "platform/hex.hpp"

#include <gtest/gtest.h>

#include <array>

namespace tarnu::platform {
namespace {

TEST(Hex, WritesTwoDigitsPerByteHighHalfFirst) {
  const std::array<uint8_t, 6> bytes = {0x00, 0x0f, 0xa5, 0x5a, 0xf0, 0xff};
  EXPECT_EQ(hex_text(bytes), "000fa55af0ff");
  EXPECT_EQ(hex_text({}), "");
  std::string out = "id-";
  append_hex(out, std::span<const uint8_t>(bytes).first(2));
  EXPECT_EQ(out, "id-000f") << "appends after what is there";
  EXPECT_EQ(std::string({hex_digit(0xab >> 4), hex_digit(0xab), upper_hex_digit(0xab >> 4), upper_hex_digit(0xab)}),
            "abAB");
}

}  // namespace
}  // namespace tarnu::platform
