// Refs and Source: no required key, empty forms written {}, short arrays
// completed with none, two-name unknown-key lists, and the optional Refs
// wrappers.
#include <gtest/gtest.h>

#include "ledger/refs.hpp"
#include "ledger_paths.hpp"

namespace tarnu::ledger {
namespace {

using RefsOrNull = json::Nullable<json::RecordOf<Refs>>;


using json::testing::check_paths;
using json::testing::check_round_trip;
using json::testing::kSkip;
using json::testing::PathCase;

// Both fields may be absent, so {} and [] are complete inputs and a short array is filled up with
// none: ["o"] sets orderId alone. Null also means none and is left out when written, but an empty
// text is a value and comes back as "". A key counts as seen even when its value was null, so the
// second orderId is refused on text at column 25, right after its closing quote. A tree has
// already dropped the first one and fails on the 5 instead.
const PathCase kRefsCases[] = {
    {"an empty object", "{}", "ok {}"},
    {"an empty array", "[]", "ok {}"},
    {"both null", R"({"orderId":null,"subscriptionId":null})", "ok {}"},
    {"order null, subscription set", R"({"orderId":null,"subscriptionId":"s"})", R"(ok {"subscriptionId":"s"})"},
    {"keys in any order; written orderId first", R"({"subscriptionId":"s","orderId":"o"})",
     R"(ok {"orderId":"o","subscriptionId":"s"})"},
    {"an empty order id is kept", R"({"orderId":""})", R"(ok {"orderId":""})"},
    {"one element sets the first field", R"(["o"])", R"(ok {"orderId":"o"})"},
    {"null then a text sets the second", R"([null,"s"])", R"(ok {"subscriptionId":"s"})"},
    {"three elements", R"(["o","s","x"])", "trailing characters at line 1 column 10",
     "invalid length 3, expected fewer elements in array", "invalid length 3, expected 2 elements in sequence",
     "invalid length 3, expected 2 elements in sequence"},
    {"a key differing in case; the two-name list", R"({"OrderId":"o"})",
     "unknown field `OrderId`, expected `orderId` or `subscriptionId` at line 1 column 10"},
    {"a repeat after null, whatever its second value", R"({"orderId":null,"orderId":5})",
     "duplicate field `orderId` at line 1 column 25", "invalid type: integer `5`, expected a string"},
    {"an order id as a number", R"({"orderId":5})",
     "invalid type: integer `5`, expected a string at line 1 column 12"},
    {"refs as a text", R"("o")", R"(invalid type: string "o", expected struct Refs at line 1 column 3)"},
    {"refs as null", "null", "invalid type: null, expected struct Refs at line 1 column 4"},
};

// Source follows the same rules as Refs with captureId in the first place and import in the
// second, so ["c"] sets captureId. An empty source is accepted here; whether the key source itself
// may be missing is decided by the enclosing Transaction, which requires it.
const PathCase kSourceCases[] = {
    {"an empty object", "{}", "ok {}"},
    {"both parts", R"({"import":"csv","captureId":"c"})", R"(ok {"captureId":"c","import":"csv"})"},
    {"import is a text, not a flag", R"({"import":true})",
     "invalid type: boolean `true`, expected a string at line 1 column 14"},
    {"an extra key names captureId and import", R"({"captureId":"c","extra":1})",
     "unknown field `extra`, expected `captureId` or `import` at line 1 column 24"},
    {"one element", R"(["c"])", R"(ok {"captureId":"c"})"},
    {"source as a number", "1", "invalid type: integer `1`, expected struct Source at line 1 column 1"},
};

TEST(RefsPaths, EveryCaseOnEveryPath) {
  for (const PathCase& c : kRefsCases) check_paths(kRefsCodec, c);
}

TEST(SourcePaths, EveryCaseOnEveryPath) {
  for (const PathCase& c : kSourceCases) check_paths(kSourceCodec, c);
}

// The place is the field's zero-based position in the array form. Keys are compared with case, so
// Import is refused although import is known, and the refusal lists the keys of the type asked
// for.
TEST(RefsKeys, IdentifyBothTypes) {
  EXPECT_EQ(*json::identify_key<Refs>("subscriptionId"), 1u);
  EXPECT_EQ(*json::identify_key<Source>("import"), 1u);
  EXPECT_EQ(json::identify_key<Source>("Import").error(),
            "unknown field `Import`, expected `captureId` or `import`");
}

// Folds the three possible results into one string: the refusal text, the word none for null, or
// the refs in compact form. The word none is not valid JSON, so it cannot be mistaken for written
// refs.
std::string read_optional_text(const std::string& text) {
  Result<std::optional<Refs>> r = json::read_document<std::optional<Refs>>(text, &json::read_kind<RefsOrNull>);
  // Failure has to be ruled out before the optional inside the result is looked at. Below, the
  // first star in **r opens the result and the second opens the optional.
  if (!r.ok()) return r.error();
  if (!r->has_value()) return "none";
  std::string out = json::testing::compact_text(kRefsCodec.write, **r);
  return out;
}

// Null gives no refs, while {} gives refs that are present with both fields none; a Transaction
// writes these two states differently.
TEST(OptionalRefs, NullIsNoneElseTheRefsReader) {
  EXPECT_EQ(read_optional_text(" null"), "none");
  EXPECT_EQ(read_optional_text("{}"), "{}");
  EXPECT_EQ(read_optional_text(R"({"orderId":"o"})"), R"({"orderId":"o"})");
  // Once the first letter is n the input is read as null and nothing else. Input that ends too
  // early is reported at its last byte, column 3, and a wrong letter at its own place, column 4
  // for the x in nulx.
  EXPECT_EQ(read_optional_text("nul"), "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(read_optional_text("nulx"), "expected ident at line 1 column 4");
  Result<std::optional<Refs>> bytes = json::read_document<std::optional<Refs>>("null", &json::read_kind<RefsOrNull>);
  ASSERT_TRUE(bytes.ok());
  EXPECT_FALSE(bytes->has_value());
  Result<std::optional<Refs>> value = json::kind_from_value_ref<RefsOrNull>(json::Value());
  ASSERT_TRUE(value.ok());
  EXPECT_FALSE(value->has_value());
  // A value other than null goes to the plain Refs reader, so the refusal names struct Refs and
  // does not mention that null would also do. A tree keeps no positions, so none is given.
  EXPECT_EQ(json::kind_from_value_ref<RefsOrNull>(json::Value(true)).error(),
            "invalid type: boolean `true`, expected struct Refs");
}

TEST(RefsRoundTrip, EveryWriterAndReader) {
  check_round_trip(kRefsCodec, Refs{});
  // The empty orderId must return as a present empty text. A reader or writer that treated empty
  // as none would lose it, and the comparison would fail.
  check_round_trip(kRefsCodec, Refs{"", "s"});
  check_round_trip(kSourceCodec, Source{});
  check_round_trip(kSourceCodec, Source{"c", "csv"});
}

// With no field to write, the pretty writer must put nothing between the braces, not even a line
// feed. Source is checked through the tree writer, which must leave absent fields out rather than
// write them as null.
TEST(RefsWriters, EmptyIsBracesOnEveryWriter) {
  std::string pretty = json::testing::pretty_text(kRefsCodec.write, Refs{});
  EXPECT_EQ(pretty, "{}");
  EXPECT_EQ(json::to_compact_text(json::record_to_value(Source{})), "{}");
}

}  // namespace
}  // namespace tarnu::ledger
