// Syntax refusals of the text reader: each message with the position it
// must name (the refused byte, or the last byte consumed).
#include <gtest/gtest.h>

#include <string>

#include "json/reader.hpp"

namespace tarnu::json {
namespace {

// An accepted text gives "(parsed)", which none of the expected messages equals, so a case that
// wrongly passes shows up as a mismatch.
std::string parse_error(std::string_view text) {
  Result<Value> result = parse_value(text);
  return result.ok() ? std::string("(parsed)") : result.error();
}

struct SyntaxCase {
  // An owned string, since one case is built at run time with 400 zeros.
  std::string text;
  std::string_view error;
};

TEST(ReaderSyntax, EachMessageNamesItsPosition) {
  const SyntaxCase cases[] = {
      // Empty input and whitespace only: the position is the end.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      // Arrays.
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      // Objects.
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1,2}", "key must be a string at line 1 column 8"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      // Literals: a wrong byte is consumed before it is refused.
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"fals3", "expected ident at line 1 column 5"},
      {"x", "expected value at line 1 column 1"},
      {"]", "expected value at line 1 column 1"},
      // Strings.
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"[\"ok\",\"a\x01\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      // Numbers.
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"[-]", "invalid number at line 1 column 3"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1.5e400", "number out of range at line 1 column 8"},
      {"[1e2147483648]", "number out of range at line 1 column 13"},
      {"1" + std::string(400, '0'), "number out of range at line 1 column 401"},
      // Document end.
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1]\n\n x", "trailing characters at line 3 column 2"},
      {"{\n\"a\" 1}", "expected `:` at line 2 column 5"},
      {"{}}", "trailing characters at line 1 column 3"},
  };
  for (const SyntaxCase& c : cases) {
    EXPECT_EQ(parse_error(c.text), c.error) << "input: " << c.text;
  }
}

// The bytes are checked once the closing quote has been consumed, so the column is that of the
// quote and not of the bad byte: in "\xff" the bad byte is at 2 and the error at 3. Without a
// closing quote that check is not reached, and the end of input is reported instead.
TEST(ReaderSyntax, InvalidUtf8IsRefusedAfterTheString) {
  const SyntaxCase cases[] = {
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"ab\xc3\"", "invalid unicode code point at line 1 column 5"},            // cut short
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},          // overlong "/"
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},      // encoded surrogate
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},  // above U+10FFFF
      {"\"\xc3\\n\"", "invalid unicode code point at line 1 column 5"},           // split by an escape
      {"{\"k\xe9y\":1}", "invalid unicode code point at line 1 column 6"},        // in a key
      {"\"\xff", "EOF while parsing a string at line 1 column 2"},                // a later fault wins
  };
  for (const SyntaxCase& c : cases) {
    EXPECT_EQ(parse_error(c.text), c.error) << "input: " << c.text;
  }
  // Well-formed multi-byte text, long enough for the word-at-a-time scan.
  Result<Value> ok = parse_value("\"é 中文 😀 long enough to pass eight-byte words\"");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->as_string(), "é 中文 😀 long enough to pass eight-byte words");
}

TEST(ReaderSyntax, EscapesDecode) {
  Result<Value> v = parse_value(R"("\"\\\/\b\f\n\r\t\u0041\u00e9\u4e2d\uD83D\uDE00\u0000")");
  ASSERT_TRUE(v.ok()) << v.error();
  // The length keeps the zero byte at the end: nine single bytes, then 2, 3 and 4 for the
  // multi-byte characters, and the zero make 19.
  EXPECT_EQ(v->as_string(), std::string("\"\\/\b\f\n\r\tAé中😀\0", 19));
}

TEST(ReaderSyntax, NestingStopsAtTheOneHundredTwentyEighthLevel) {
  for (const char* open_close : {"[]", "{}"}) {
    const bool object = open_close[0] == '{';
    // Builds text with the given number of nested containers. An object needs a key to hold the
    // next one, so every level but the innermost opens with {"k": and the innermost stays empty.
    auto nested = [&](int levels) {
      std::string text;
      for (int i = 0; i < levels; ++i) text += object && i + 1 < levels ? "{\"k\":" : std::string(1, open_close[0]);
      for (int i = 0; i < levels; ++i) text += open_close[1];
      return text;
    };
    Result<Value> deepest = parse_value(nested(127));
    EXPECT_TRUE(deepest.ok()) << open_close << ": " << deepest.error();
    const std::string too_deep = nested(128);
    // The refused bracket is the last opening one.
    const size_t column = too_deep.find(open_close[1]);
    // find counts from 0 and gives the first closing byte; read as a column counted from 1, the
    // same number is the byte before it, the last opening one. That is 128 for arrays and 127 * 5
    // + 1 = 636 for objects.
    EXPECT_EQ(parse_error(too_deep), "recursion limit exceeded at line 1 column " + std::to_string(column))
        << open_close;
  }
  // Levels given back on close: many siblings at depth 127 are fine.
  std::string siblings(126, '[');
  // The 126 outer arrays put each sibling at level 127, the deepest allowed, so a single level
  // kept after a close would refuse the next sibling.
  for (int i = 0; i < 300; ++i) siblings += i == 0 ? "[]" : ",[]";
  siblings += std::string(126, ']');
  EXPECT_TRUE(parse_value(siblings).ok());
}

TEST(ReaderSyntax, NestingLimitIsTheCallersChoice) {
  auto arrays = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  struct Case {
    // The limit is inclusive: 128 levels are read with a limit of 128, and level 129 is refused.
    // With the default, 127 is the deepest, as the test above shows.
    int limit, levels;
    bool reads;
  } cases[] = {{128, 128, true}, {128, 129, false}, {1, 1, true}, {1, 2, false}, {kDefaultMaxDepth, 128, false}};
  for (const Case& c : cases) {
    Result<Value> v = parse_value(arrays(c.levels), c.limit);
    EXPECT_EQ(v.ok(), c.reads) << c.limit << "/" << c.levels;
    // The message is looked at only when there is one; a read that wrongly succeeded has been
    // reported by the line above.
    if (!c.reads && !v.ok()) {
      EXPECT_NE(v.error().find("recursion limit exceeded"), std::string::npos);
    }
  }
  // The limit lives in the reader: a second reader starts afresh.
  EXPECT_TRUE(parse_value(arrays(127)).ok());
}

}  // namespace
}  // namespace tarnu::json
