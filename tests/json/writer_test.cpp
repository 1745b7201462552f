// The compact and indented writers: escaping, layout, and trees written in
// key byte order.
#include <gtest/gtest.h>

#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tarnu::json {
namespace {

// Compares output with exact text at three levels: single strings through append_string, whole
// trees through to_compact_text and to_pretty_text, and the two writers driven token by token. In
// the token tests the caller announces each member with key and each array item with element
// before writing its value, and the writer adds separators and layout to the string it was given.
// The last test parses written trees again and compares them with the source.
std::string as_json_string(std::string_view text) {
  std::string out;
  append_string(out, text);
  return out;
}

TEST(StringEscaping, OnlyQuoteBackslashAndControlBytesAreEscaped) {
  struct Case {
    // Holds its own length, because one case begins with a NUL byte that would end a plain C
    // string at once.
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"\"\\", R"("\"\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/ \x7f é 中", "\"/ \x7f é 中\""},  // solidus, DEL, non-ASCII unchanged
      // The escapes past the first eight bytes, for the word-at-a-time scan.
      {"0123456789\"abcdefgh\\ijklmnop\n", R"("0123456789\"abcdefgh\\ijklmnop\n")"},
  };
  for (const Case& c : cases) EXPECT_EQ(as_json_string(c.text), c.written) << c.written;
}

TEST(StringEscaping, QuoteBackslashControlsDelSolidusAndAccentCostTwentyFourBytes) {
  const std::string text = "\"\\\n\t\x01\x1f\x7f/é";
  const std::string written = as_json_string(text);
  EXPECT_EQ(written, "\"\\\"\\\\\\n\\t\\u0001\\u001f\x7f/é\"");
  // Leaves out the two enclosing quotes. Four two-byte escapes make 8, two six-byte control
  // escapes 12, DEL and solidus 2, and the accented letter 2 in UTF-8: 24.
  EXPECT_EQ(written.size() - 2, 24u);
}

// Inserts "b" before "a" so that the expected texts show sorting, and includes a null, an empty
// object inside an array and an empty array.
Value sample_tree() {
  Object inner;
  inner.insert("x", Value());
  Object outer;
  outer.insert("b", Value(Array{Value(1), Value(Object())}));
  outer.insert("a", Value(std::move(inner)));
  outer.insert("c", Value(Array{}));
  outer.insert("d", Value(-2.5));
  return Value(std::move(outer));
}

TEST(TreeWriters, CompactHasNoWhitespaceAndKeysInByteOrder) {
  EXPECT_EQ(to_compact_text(sample_tree()), R"({"a":{"x":null},"b":[1,{}],"c":[],"d":-2.5})");
}

TEST(TreeWriters, PrettyIndentsTwoSpacesAndKeepsEmptyContainersOnOneLine) {
  EXPECT_EQ(to_pretty_text(sample_tree()),
            "{\n"
            "  \"a\": {\n"
            "    \"x\": null\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {}\n"
            "  ],\n"
            "  \"c\": [],\n"
            "  \"d\": -2.5\n"
            "}");
  EXPECT_EQ(to_pretty_text(Value(Object())), "{}");
  EXPECT_EQ(to_pretty_text(Value("s")), "\"s\"");
}

TEST(TokenWriters, PrettyStartsAtTheGivenDepth) {
  // A record written as a member value at depth 1 puts its members at depth 2.
  std::string out = "{\n  \"k\": ";
  PrettyWriter w(out, 1);
  w.begin_object();
  w.key("id");
  w.string("a");
  w.key("tags");
  w.begin_array();
  w.end_array();
  w.end_object();
  EXPECT_EQ(out, "{\n  \"k\": {\n    \"id\": \"a\",\n    \"tags\": []\n  }");
  // Each begin was matched by an end, so the depth is back where it started and the caller can go
  // on with the still open outer object.
  EXPECT_EQ(w.depth(), 1);
}

TEST(TokenWriters, CompactSeparatesMembersAndElements) {
  std::string out;
  CompactWriter w(out);
  w.begin_array();
  w.element();
  w.begin_object();
  w.end_object();
  w.element();
  w.begin_object();
  // No comma precedes this key although the enclosing array already has an earlier element, so the
  // first-item state belongs to the innermost container.
  w.key("a");
  w.u64(1);
  w.key("b");
  w.i64(-1);
  w.key("c");
  w.boolean(false);
  w.end_object();
  w.element();
  // A double this large is expected in exponent form with an explicit plus sign.
  w.f64(1e16);
  w.end_array();
  EXPECT_EQ(out, R"([{},{"a":1,"b":-1,"c":false},1e+16])");
}

TEST(TreeWriters, WrittenTreesReadBackEqual) {
  const char* texts[] = {
      R"({"z":[1,-1,1.5,-0.0,18446744073709551615,-9223372036854775808],"a":"\u0001é\"","m":{"":{}}})",
      R"([[[]],{},"",null,true,false,1e-7,1e300])",
  };
  for (const char* text : texts) {
    Result<Value> tree = parse_value(text);
    ASSERT_TRUE(tree.ok()) << tree.error();
    for (const std::string& written : {to_compact_text(*tree), to_pretty_text(*tree)}) {
      Result<Value> back = parse_value(written);
      ASSERT_TRUE(back.ok()) << written;
      // Compares trees rather than texts, so indentation does not matter but number kinds do. The
      // first text includes the largest unsigned and the smallest signed 64-bit integer, which
      // must come back as integers.
      EXPECT_EQ(*back, *tree) << written;
    }
  }
}

}  // namespace
}  // namespace tarnu::json
