// The UTF-8 check: every ill-formed shape refused wherever it falls, in
// particular just after a run of ASCII that the check skips eight bytes at
// a time.
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnu::platform {
namespace {

struct Case {
  std::string text;
  bool valid;
  const char* why;
};

TEST(IsValidUtf8, AcceptsWellFormedTextAndRefusesEveryIllFormedShape) {
  const std::vector<Case> cases = {
      {"", true, "empty"},
      {"plain ascii, longer than one word", true, "ascii runs"},
      {"密码 😀 Ä", true, "two-, three- and four-byte forms"},
      {"\xC2\x80", true, "lowest two-byte form"},
      {"\xED\x9F\xBF", true, "U+D7FF, just below the surrogates"},
      {"\xEE\x80\x80", true, "U+E000, just above them"},
      {"\xF4\x8F\xBF\xBF", true, "U+10FFFF"},
      {"\x80", false, "a lone continuation byte"},
      {"\xC0\xAF", false, "overlong two-byte form"},
      {"\xC1\xBF", false, "overlong two-byte form"},
      {"\xE0\x9F\xBF", false, "overlong three-byte form"},
      {"\xF0\x8F\xBF\xBF", false, "overlong four-byte form"},
      {"\xED\xA0\x80", false, "a high surrogate"},
      {"\xED\xBF\xBF", false, "a low surrogate"},
      {"\xF4\x90\x80\x80", false, "above U+10FFFF"},
      {"\xF5\x80\x80\x80", false, "a lead byte that can start nothing"},
      {"\xFF", false, "a byte that never occurs"},
      {"\xE5\xAF", false, "a form cut short at the end"},
      {"\xE5"
       "a"
       "\xAF",
       false, "a form interrupted by ascii"},
      {"12345678\xE5\xAF", false, "cut short after a skipped word"},
      {"1234567\xED\xA0\x80", false, "a surrogate across the word boundary"},
      {"12345678abcdefgh\x80", false, "a continuation byte after two skipped words"},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.why;
}

// A text viewed inside a larger buffer ends where the view ends: the byte
// after it is never read as part of a form.
TEST(IsValidUtf8, StopsAtTheEndOfTheView) {
  const std::string buffer = "abc\xE5\xAF\x86";
  EXPECT_TRUE(is_valid_utf8(std::string_view(buffer).substr(0, 3)));
  EXPECT_FALSE(is_valid_utf8(std::string_view(buffer).substr(0, 5)));
  EXPECT_TRUE(is_valid_utf8(buffer));
}

}  // namespace
}  // namespace tarnu::platform
