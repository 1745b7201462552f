// The pull reader's calls as record readers use them: map and list access,
// typed scalars with their refusals, and where each refusal points.
#include <gtest/gtest.h>

#include <string>

#include "json/found.hpp"
#include "json/reader.hpp"

namespace tarnu::json {
namespace {

// Reads a u64 from the whole text; the error text, or the number in digits.
std::string u64_outcome(std::string_view text) {
  Reader r(text);
  Result<uint64_t> n = r.read_u64();
  return n.ok() ? std::to_string(*n) : n.error();
}

std::string string_outcome(std::string_view text) {
  Reader r(text);
  std::string out;
  Result<void> read = r.read_string(out);
  return read.ok() ? out : read.error();
}

// The column shows how much was consumed. For -1 it is 2, after both bytes, so the scalar is gone
// when the refusal is made; for [1] it is 0, with the bracket still unread.
TEST(TypedScalars, WrongKindsAreConsumedAndNamed) {
  struct Case {
    const char* text;
    const char* outcome;
  };
  // -1 is an integer outside u64's range and so an invalid value, while 1.0 has the wrong kind and
  // is an invalid type, though it is whole. The message shows the value as a double is written,
  // not the source text: 1e2 is named `100.0`.
  const Case u64_cases[] = {
      {" 42", "42"},
      {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"1.0", "invalid type: floating point `1.0`, expected u64 at line 1 column 3"},
      {"-0", "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
      {"1e2", "invalid type: floating point `100.0`, expected u64 at line 1 column 3"},
      {"\"5\"", "invalid type: string \"5\", expected u64 at line 1 column 3"},
      {"true", "invalid type: boolean `true`, expected u64 at line 1 column 4"},
      // Arrays and objects are not consumed: the position is before them.
      {"[1]", "invalid type: sequence, expected u64 at line 1 column 0"},
      {"  {}", "invalid type: map, expected u64 at line 1 column 2"},
      {"x", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
  };
  for (const Case& c : u64_cases) EXPECT_EQ(u64_outcome(c.text), c.outcome) << c.text;

  const Case string_cases[] = {
      {"\"a\\u0062\"", "ab"},
      {"null", "invalid type: null, expected a string at line 1 column 4"},
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"-5", "invalid type: integer `-5`, expected a string at line 1 column 2"},
      {"1.5", "invalid type: floating point `1.5`, expected a string at line 1 column 3"},
      {"[]", "invalid type: sequence, expected a string at line 1 column 0"},
      {"{}", "invalid type: map, expected a string at line 1 column 0"},
      {"-", "EOF while parsing a value at line 1 column 1"},
  };
  for (const Case& c : string_cases) EXPECT_EQ(string_outcome(c.text), c.outcome) << c.text;
}

TEST(TypedScalars, BoolNumberAndNull) {
  Reader r(R"([true, false, -7, 2.5, null, 3])");
  // next_element comes before each read, as it takes the comma and tells whether an element
  // follows; end_array then takes the bracket.
  ASSERT_TRUE(r.begin_array().ok());
  ASSERT_TRUE(*r.next_element());
  EXPECT_TRUE(*r.read_bool());
  ASSERT_TRUE(*r.next_element());
  EXPECT_FALSE(*r.read_bool());
  ASSERT_TRUE(*r.next_element());
  Result<Number> n = r.read_number("f64");
  ASSERT_TRUE(n.ok());
  // read_number keeps the kind the text has: -7 comes back as I64 with its value in i, 2.5 as F64
  // with its value in f. A caller has to look at kind before choosing the field.
  EXPECT_EQ(n->kind, Value::Kind::I64);
  EXPECT_EQ(n->i, -7);
  ASSERT_TRUE(*r.next_element());
  n = r.read_number("f64");
  EXPECT_EQ(n->kind, Value::Kind::F64);
  EXPECT_EQ(n->f, 2.5);
  ASSERT_TRUE(*r.next_element());
  EXPECT_TRUE(*r.read_null_if_present());
  ASSERT_TRUE(*r.next_element());
  EXPECT_FALSE(*r.read_null_if_present());  // nothing consumed: the 3 is still there
  EXPECT_EQ(*r.read_u64(), 3u);
  EXPECT_FALSE(*r.next_element());
  EXPECT_TRUE(r.end_array().ok());
  EXPECT_TRUE(r.expect_end().ok());

  // An n commits the reader to null: the cut-off literal is an error, and not the false that means
  // another value follows.
  Reader broken("nu");
  Result<bool> null = broken.read_null_if_present();
  ASSERT_FALSE(null.ok());
  EXPECT_EQ(null.error(), "EOF while parsing a value at line 1 column 2");
}

TEST(MapAccess, ReadsKeysDecodedAndRefusesBadSeparators) {
  // The first key is spelled with an escape and comes out as id. Whitespace stands before the
  // colon, before the comma and, as a newline, after it.
  Reader r("{ \"i\\u0064\" : 1 ,\n \"b\":2}");
  ASSERT_TRUE(r.begin_object().ok());
  std::string key;
  ASSERT_TRUE(*r.next_key(key));
  EXPECT_EQ(key, "id");
  ASSERT_TRUE(r.object_colon().ok());
  EXPECT_EQ(*r.read_u64(), 1u);
  std::string_view view;
  ASSERT_TRUE(*r.next_key_view(view));
  EXPECT_EQ(view, "b");
  ASSERT_TRUE(r.object_colon().ok());
  EXPECT_EQ(*r.read_u64(), 2u);
  EXPECT_FALSE(*r.next_key(key));
  EXPECT_TRUE(r.end_object().ok());
  EXPECT_TRUE(r.expect_end().ok());
}

// next_key_is takes a key only when it is the asked name written plainly;
// anything else stays for next_key_view, which then reads it as before.
TEST(MapAccess, NextKeyIsTakesOnlyTheAskedNameWrittenPlainly) {
  struct Case {
    const char* text;
    bool later;  // the asked key follows a first member "k":0
    const char* name;
    // "taken" or "left" is what next_key_is returned; the rest is what the following calls made of
    // the reader, which shows that nothing was consumed when the key was left.
    const char* outcome;
  };
  // The match includes the closing quote, so idx is left when id is asked for. {"id is cut off
  // before that quote and left, so next_key_view reports the end; {"id" is complete and taken, and
  // object_colon is the one to meet the end.
  const Case cases[] = {
      {R"({"id":1})", false, "id", "taken, then 1"},
      {R"({"idx":1})", false, "id", "left, then key idx"},
      {R"({"i":1})", false, "id", "left, then key i"},
      {R"({ "id":1})", false, "id", "left, then key id"},
      {R"({"\u0069d":1})", false, "id", "left, then key id"},
      {R"({})", false, "id", "left, then end"},
      {R"({"id)", false, "id", "left, then EOF while parsing a string at line 1 column 4"},
      {R"({"id")", false, "id", "taken, then EOF while parsing an object at line 1 column 5"},
      {R"({"k":0,"id":1})", true, "id", "taken, then 1"},
      {R"({"k":0 ,"id":1})", true, "id", "left, then key id"},
      {R"({"k":0,"id":1})", true, "i", "left, then key id"},
      {R"({"k":0,"i":1})", true, "id", "left, then key i"},
      {R"({"k":0})", true, "id", "left, then end"},
      {R"({"k":0,})", true, "id", "left, then trailing comma at line 1 column 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Reader r(c.text);
    ASSERT_TRUE(r.begin_object().ok());
    // A later key has a comma before it, which next_key_is takes together with the key or leaves
    // in place. In {"k":0 ,"id":1} the space ahead of the comma is enough to leave both, and
    // next_key_view then reads id.
    if (c.later) {
      ASSERT_TRUE(r.next_key_is("k"));
      ASSERT_TRUE(r.object_colon().ok());
      ASSERT_TRUE(r.read_u64().ok());
    }
    std::string outcome;
    if (r.next_key_is(c.name)) {
      outcome = "taken, then ";
      Result<void> colon = r.object_colon();
      Result<uint64_t> n = colon.ok() ? r.read_u64() : Result<uint64_t>(colon.take_error());
      outcome += n.ok() ? std::to_string(*n) : n.error();
    } else {
      outcome = "left, then ";
      std::string_view key;
      Result<bool> more = r.next_key_view(key);
      outcome += !more.ok() ? more.error() : *more ? "key " + std::string(key) : "end";
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST(MapAccess, EndObjectSkipsWhitespaceAndTakesOnlyABrace) {
  // After a key, end_object skips whitespace and consumes nothing else.
  Reader unknown("{\"zz\" : 1}");
  ASSERT_TRUE(unknown.begin_object().ok());
  std::string key;
  ASSERT_TRUE(*unknown.next_key(key));
  // The call fails at the colon but has skipped the space, so the position moves from column 5,
  // the key's closing quote, to column 6.
  EXPECT_FALSE(unknown.end_object().ok());
  EXPECT_EQ(unknown.error("unknown field `zz`").text, "unknown field `zz` at line 1 column 6");

  // A key directly followed by "}": end_object takes the brace.
  Reader closed("{\"zz\"}");
  ASSERT_TRUE(closed.begin_object().ok());
  ASSERT_TRUE(*closed.next_key(key));
  EXPECT_TRUE(closed.end_object().ok());
  EXPECT_EQ(closed.error("unknown field `zz`").text, "unknown field `zz` at line 1 column 6");

  // A missing key is found at "}", which end_object consumes.
  Reader missing("{\n}");
  ASSERT_TRUE(missing.begin_object().ok());
  EXPECT_FALSE(*missing.next_key(key));
  ASSERT_TRUE(missing.end_object().ok());
  EXPECT_EQ(missing.error("missing field `id`").text, "missing field `id` at line 2 column 1");
}

TEST(SeqAccess, SurplusElementsAfterTheDeclaredOnes) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The three declared elements end at column 12. After a comma, end_array judges by what follows:
  // "x" at column 14 is surplus, a ] there makes the comma a trailing one, and the end of input at
  // column 13 still counts as trailing characters. Without the comma the end of input means an
  // unfinished list.
  const Case cases[] = {
      {R"(["a","b","c","x"])", "trailing characters at line 1 column 14"},
      {R"(["a","b","c",])", "trailing comma at line 1 column 14"},
      {R"(["a","b","c" "x"])", "trailing characters at line 1 column 14"},
      {R"(["a","b","c")", "EOF while parsing a list at line 1 column 12"},
      {R"(["a","b","c",)", "trailing characters at line 1 column 13"},
  };
  for (const Case& c : cases) {
    Reader r(c.text);
    ASSERT_TRUE(r.begin_array().ok());
    // Three elements are read and next_element is not asked for a fourth, so the surplus is met by
    // end_array.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(*r.next_element()) << c.text;
      std::string s;
      ASSERT_TRUE(r.read_string(s).ok()) << c.text;
    }
    Result<void> end = r.end_array();
    ASSERT_FALSE(end.ok()) << c.text;
    EXPECT_EQ(end.error(), c.error) << c.text;
  }
}

TEST(SeqAccess, AnArrayEndingEarlyLeavesTheReaderAfterItsBracket) {
  Reader r("[\"a\"]");
  ASSERT_TRUE(r.begin_array().ok());
  ASSERT_TRUE(*r.next_element());
  std::string s;
  ASSERT_TRUE(r.read_string(s).ok());
  EXPECT_FALSE(*r.next_element());
  ASSERT_TRUE(r.end_array().ok());
  // The error is made after end_array, so it names the bracket at column 5.
  EXPECT_EQ(r.error("invalid length 1, expected struct X with 3 elements").text,
            "invalid length 1, expected struct X with 3 elements at line 1 column 5");
}

TEST(SeqAccess, EmptyNestedContainersDoNotCountAsTheFirstElement) {
  // After {} the outer array must still know that it has had an element. If the inner container
  // reset that, the 1 at column 5 would pass as a first element and the missing comma would go
  // unnoticed.
  Reader r("[{} 1]");
  ASSERT_TRUE(r.begin_array().ok());
  ASSERT_TRUE(*r.next_element());
  ASSERT_TRUE(r.begin_object().ok());
  std::string key;
  EXPECT_FALSE(*r.next_key(key));
  ASSERT_TRUE(r.end_object().ok());
  Result<bool> more = r.next_element();
  ASSERT_FALSE(more.ok());
  EXPECT_EQ(more.error(), "expected `,` or `]` at line 1 column 5");
}

TEST(Nesting, TheBudgetIsSharedByRecordCallsAndTrees) {
  // One level taken by begin_array; a tree of 126 more reads, of 127 not.
  for (int inner : {126, 127}) {
    // The outer bracket is level 1, so 126 inner ones reach level 127, and 127 inner ones reach
    // level 128, whose bracket stands at column 128.
    const std::string text = "[" + std::string(inner, '[') + std::string(inner, ']') + "]";
    Reader r(text);
    ASSERT_TRUE(r.begin_array().ok());
    ASSERT_TRUE(*r.next_element());
    Result<Value> tree = r.read_value();
    if (inner == 126) {
      EXPECT_TRUE(tree.ok());
    } else {
      ASSERT_FALSE(tree.ok());
      EXPECT_EQ(tree.error(), "recursion limit exceeded at line 1 column 128");
    }
  }
  // Levels come back on close: a record opened and closed 200 times in a row.
  std::string many = "[";
  // 200 is more than the 127 levels available, so levels not given back by end_object would make
  // begin_object fail before the loop ends.
  for (int i = 0; i < 200; ++i) many += i ? ",{}" : "{}";
  many += "]";
  Reader r(many);
  ASSERT_TRUE(r.begin_array().ok());
  while (*r.next_element()) {
    ASSERT_TRUE(r.begin_object().ok());
    std::string key;
    ASSERT_FALSE(*r.next_key(key));
    ASSERT_TRUE(r.end_object().ok());
  }
  EXPECT_TRUE(r.end_array().ok());
}

TEST(FoundTexts, StringsEscapeQuotesBackslashesAndControls) {
  // The length is given because the text holds a zero byte, at which a plain literal would be cut:
  // 16 bytes up to \xa0 and two for é make 18. U+0080 is a control and is escaped; U+00A0, just
  // past the controls, is written as it is.
  EXPECT_EQ(found_string(std::string("a\"b\\c\t\n\r\0\x01\x1f\x7f\xc2\x80\xc2\xa0é", 18)),
            "string \"a\\\"b\\\\c\\t\\n\\r\\0\\u{1}\\u{1f}\\u{7f}\\u{80}\xc2\xa0é\"");
  EXPECT_EQ(found_f64(2.0), "floating point `2.0`");
  EXPECT_EQ(found_i64(-5), "integer `-5`");
  EXPECT_EQ(found_text(Value(Array{})), "sequence");
  EXPECT_EQ(found_text(Content(Content::Map{})), "map");
  EXPECT_EQ(invalid_type_message(found_bool(true), "struct Event"),
            "invalid type: boolean `true`, expected struct Event");
}

}  // namespace
}  // namespace tarnu::json
