// Money: the two texts on every reading path, the refusals with and without
// position, the array form, and the writers' layout.
#include <gtest/gtest.h>

#include <string>

#include "ledger/money.hpp"
#include "ledger_paths.hpp"

namespace tarnu::ledger {
namespace {

using json::testing::check_paths;
using json::testing::check_round_trip;
using json::testing::kSkip;
using json::testing::PathCase;

// A row names the case, the input and the outcome expected on text, then, where they differ, the
// outcomes from a value tree, from content buffered out of that tree and from content buffered out
// of the text. Two facts explain the differing rows. A tree holds one value per key and hands its
// keys out in byte order, so {"zzz":1,"amount":5} stops at zzz on text but at amount in a tree.
// Columns count from 1: a refused scalar is reported at its last byte, a refused array or object
// just before it opens. In {"amount":12.5 the number fills columns 11 to 14, hence 14.
const PathCase kMoneyCases[] = {
    {"object form", R"({"amount":"12.50","asset":"USD"})", R"(ok {"amount":"12.50","asset":"USD"})"},
    {"array form reads like the object", R"(["12.50","USD"])", R"(ok {"amount":"12.50","asset":"USD"})"},
    {"keys in any order; written back amount first", R"({"asset":"USD","amount":"12.50"})",
     R"(ok {"amount":"12.50","asset":"USD"})"},
    {"texts kept as they stand, spaces and empty included", R"({"amount":" 12.50 ","asset":""})",
     R"(ok {"amount":" 12.50 ","asset":""})"},
    {"an amount of any length is kept digit for digit",
     R"({"amount":"-123456789012345678901234567890123456789.000000000000000001","asset":"BTC"})",
     R"(ok {"amount":"-123456789012345678901234567890123456789.000000000000000001","asset":"BTC"})"},
    {"escapes in keys and texts are resolved", R"({"am\u006funt":"1\u0032","asset":"\u00e9"})",
     "ok {\"amount\":\"12\",\"asset\":\"\xc3\xa9\"}"},
    {"an amount as a fraction is no text", R"({"amount":12.5,"asset":"USD"})",
     "invalid type: floating point `12.5`, expected a string at line 1 column 14"},
    {"an amount as an integer is no text", R"({"amount":12,"asset":"USD"})",
     "invalid type: integer `12`, expected a string at line 1 column 12"},
    {"an amount as a negative integer", R"({"amount":-12,"asset":"USD"})",
     "invalid type: integer `-12`, expected a string at line 1 column 13"},
    {"an asset as an array: the position stands before it", R"({"amount":"1","asset":["USD"]})",
     "invalid type: sequence, expected a string at line 1 column 22"},
    {"an asset as an object", R"({"amount":"1","asset":{}})",
     "invalid type: map, expected a string at line 1 column 22"},
    {"an asset as null", R"({"amount":"1","asset":null})",
     "invalid type: null, expected a string at line 1 column 26"},
    {"a repeat is refused before its value is read; a tree keeps the later value", R"({"amount":"1","amount":5})",
     "duplicate field `amount` at line 1 column 22", "invalid type: integer `5`, expected a string"},
    {"a repeat with equal values is still refused", R"({"amount":"1","asset":"A","amount":"1"})",
     "duplicate field `amount` at line 1 column 34", R"(ok {"amount":"1","asset":"A"})"},
    {"a wrong value met before an unknown key", R"({"amount":5,"zzz":1})",
     "invalid type: integer `5`, expected a string at line 1 column 11"},
    {"an unknown key met first on text, last in a tree", R"({"zzz":1,"amount":5})",
     "unknown field `zzz`, expected `amount` or `asset` at line 1 column 6",
     "invalid type: integer `5`, expected a string"},
    {"a key sorting before amount is met first in a tree", R"({"amount":5,"Amount":1})",
     "invalid type: integer `5`, expected a string at line 1 column 11",
     "unknown field `Amount`, expected `amount` or `asset`"},
    {"an unknown key after both keys", R"({"amount":"1","asset":"A","extra":true})",
     "unknown field `extra`, expected `amount` or `asset` at line 1 column 33"},
    {"an unknown key ends the read before malformed JSON after it", R"({"Asset":tru)",
     "unknown field `Asset`, expected `amount` or `asset` at line 1 column 8", kSkip, kSkip, kSkip},
    {"an empty object lacks amount", "{}", "missing field `amount` at line 1 column 2"},
    {"only asset: amount is missing", R"({"asset":"USD"})", "missing field `amount` at line 1 column 15"},
    {"only amount: asset is missing", R"({"amount":"1"})", "missing field `asset` at line 1 column 14"},
    {"an empty array", "[]", "invalid length 0, expected struct Money with 2 elements at line 1 column 2"},
    {"an array without asset", R"(["1"])",
     "invalid length 1, expected struct Money with 2 elements at line 1 column 5"},
    {"an array's first element is tested before its length", "[5]",
     "invalid type: integer `5`, expected a string at line 1 column 2"},
    {"surplus elements are worded per path", R"(["1","USD","x"])", "trailing characters at line 1 column 12",
     "invalid length 3, expected fewer elements in array", "invalid length 3, expected 2 elements in sequence",
     "invalid length 3, expected 2 elements in sequence"},
    {"a comma before the closing bracket", R"(["1","USD",])", "trailing comma at line 1 column 12", kSkip, kSkip,
     kSkip},
    {"null is no money", "null", "invalid type: null, expected struct Money at line 1 column 4"},
    {"a text is no money; its found-text escapes", R"("a\"b\\c\td\n")",
     R"(invalid type: string "a\"b\\c\td\n", expected struct Money at line 1 column 14)"},
    {"a number is no money", "5", "invalid type: integer `5`, expected struct Money at line 1 column 1"},
    {"a negative number is no money", "-5", "invalid type: integer `-5`, expected struct Money at line 1 column 2"},
    {"a fraction is no money", "1.5",
     "invalid type: floating point `1.5`, expected struct Money at line 1 column 3"},
    {"true is no money", "true", "invalid type: boolean `true`, expected struct Money at line 1 column 4"},
    {"the position counts lines and the bytes of the last line", "{\n  \"amount\": 1,\n  \"asset\": \"A\"\n}",
     "invalid type: integer `1`, expected a string at line 2 column 13"},
};

// A new row in kMoneyCases needs no test of its own, because this loop hands the whole table to
// check_paths. The row's name should therefore be telling enough to find it again among the
// others.
TEST(MoneyPaths, EveryCaseOnEveryPath) {
  for (const PathCase& c : kMoneyCases) check_paths(kMoneyCodec, c);
}

// The byte 0xFF can occur nowhere in valid UTF-8, so the amount cannot be accepted as text. The
// check stands apart from the table because a row would have to spell out the full refusal with
// its column, while here only the wording is fixed.
TEST(MoneyPaths, InvalidUtf8IsRefusedOnTextAndBytes) {
  const std::string input = "{\"amount\":\"\xff\",\"asset\":\"A\"}";
  const std::string text = json::testing::written_outcome_on(kMoneyCodec, json::testing::Path::Text, input);
  EXPECT_EQ(json::testing::strip_position(text), "invalid unicode code point");
  // A position must be present, but its column is left open.
  EXPECT_NE(text.find(" at line 1 column "), std::string::npos);
  // Comparing with the whole text outcome, position included, means that the two readers must
  // agree on the column although the test does not say which one it is.
  EXPECT_EQ(json::testing::written_outcome_on(kMoneyCodec, json::testing::Path::Bytes, input), text);
}

TEST(MoneyPaths, NullValueFailsForUntypedCallers) {
  // The graph and finance rules read a money out of untyped JSON and pass
  // null when the key is absent: that must fail, not give an empty money.
  EXPECT_FALSE(json::record_from_value<Money>(json::Value()).ok());
  // The borrowing reader is a separate entry point from the consuming one above, so null is tried
  // on both. A json::Value built without arguments is null.
  EXPECT_FALSE(json::record_from_value_ref<Money>(json::Value()).ok());
}

// Places count from zero and match the array form: in ["12.50","USD"] element 0 is the amount and
// element 1 the asset. Moving a field would change both together. No position follows the refusal,
// since a key looked up by itself has no input around it.
TEST(MoneyKeys, IdentifyGivesThePlaceOrTheRefusal) {
  EXPECT_EQ(*json::identify_key<Money>("amount"), 0u);
  EXPECT_EQ(*json::identify_key<Money>("asset"), 1u);
  // The key amounts begins with a valid key, so this lookup would wrongly succeed if only a prefix
  // were compared.
  Result<size_t> unknown = json::identify_key<Money>("amounts");
  // The assertion must come before error() is read, as there is a refusal text only when the
  // lookup failed.
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "unknown field `amounts`, expected `amount` or `asset`");
}

TEST(MoneyWriters, EveryLayout) {
  // The quote inside the asset must be escaped by each writer; written bare it would end the JSON
  // string early and the rest would no longer parse.
  const Money m{"-3", "US\"D"};
  std::string compact = json::testing::compact_text(kMoneyCodec.write, m);
  EXPECT_EQ(compact, R"({"amount":"-3","asset":"US\"D"})");
  // The pretty layout indents by two spaces, puts one space after the colon and ends without a
  // line feed.
  std::string pretty = json::testing::pretty_text(kMoneyCodec.write, m);
  EXPECT_EQ(pretty, "{\n  \"amount\": \"-3\",\n  \"asset\": \"US\\\"D\"\n}");
  // Going through a tree gives the same text only because amount sorts before asset, so byte order
  // and declaration order coincide. For a record whose fields are declared in another order, such
  // as Transaction, the two texts differ.
  EXPECT_EQ(json::to_compact_text(json::record_to_value(m)), compact);
}

// These records are compared after being written and read back, so a text that is trimmed, escaped
// wrongly or turned into an absent value on the way makes the test fail.
TEST(MoneyRoundTrip, EveryWriterAndReader) {
  check_round_trip(kMoneyCodec, Money{"12.50", "USD"});
  // Empty texts are legal for both fields, as the reader checks neither the number format nor the
  // asset code.
  check_round_trip(kMoneyCodec, Money{"", ""});
  // This amount mixes a tab, the control character 0x1F, a slash and a two-byte UTF-8 letter, and
  // the asset is a quote and a backslash. JSON demands escapes for the control characters, the
  // quote and the backslash, while the slash and the letter may stand as they are. The slash also
  // ends the C++ hex escape before it.
  check_round_trip(kMoneyCodec, Money{"1\t\x1f/\xc3\xa9", "\"\\"});
}

}  // namespace
}  // namespace tarnu::ledger
