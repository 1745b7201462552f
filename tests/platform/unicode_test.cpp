#include "platform/unicode.hpp"

#include <gtest/gtest.h>

namespace tarnu::platform {
namespace {

TEST(CountChars, CountsScalarValuesNotBytes) {
  EXPECT_EQ(count_chars(""), 0u);
  EXPECT_EQ(count_chars("abc"), 3u);
  EXPECT_EQ(count_chars("密码"), 2u);
  EXPECT_EQ(count_chars("😀a"), 2u);
  EXPECT_EQ(count_chars("a\xFF"
                        "b"),
            3u);  // an ill-formed byte is one character
}

TEST(ToLower, UsesTheFullDefaultMapping) {
  EXPECT_EQ(to_lower("Access_Token"), "access_token");
  EXPECT_EQ(to_lower("ÄÖÜ"), "äöü");
  EXPECT_EQ(to_lower("İ"), "i\xCC\x87");  // grows to two code points
  EXPECT_EQ(to_lower("\xE2\x84\xAA"
                     "EY"),
            "key");                     // KELVIN SIGN
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(to_lower("密码"), "密码");
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space(" \t\n a b \r"), "a b");
  EXPECT_EQ(trim_white_space("\u3000x\u00A0"), "x");  // ideographic and no-break space
  EXPECT_EQ(trim_white_space("\u200Bx"), "\u200Bx");  // zero-width space is not White_Space
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \u2003\u3000 "));
  EXPECT_FALSE(is_blank(" . "));
}

TEST(IsAlphanumeric, LettersAndNumbersOfEveryScript) {
  for (char32_t c : {U'a', U'Z', U'7', U'密', U'é', U'Ⅻ', U'½', U'٣'}) {
    EXPECT_TRUE(is_alphanumeric(c)) << static_cast<uint32_t>(c);
  }
  for (char32_t c : {U'_', U'-', U' ', U'.', U'$', U'😀'}) {
    EXPECT_FALSE(is_alphanumeric(c)) << static_cast<uint32_t>(c);
  }
}

}  // namespace
}  // namespace tarnu::platform
