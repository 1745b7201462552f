// Allocation and Share: weights as doubles in the writers' layout, "f64"
// refusals, the non-finite weight written null and refused on reading, the
// optional effectiveTo, the shares list, and the array forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ledger/allocation.hpp"
#include "ledger/share.hpp"
#include "ledger_paths.hpp"

namespace tarnu::ledger {
namespace {

using ShareList = json::ListOf<json::RecordOf<Share>>;

using json::testing::check_paths;
using json::testing::check_round_trip;
using json::testing::PathCase;

// Weights are doubles whatever the input looks like, so 1 comes back as 1.0 and 25e-7 as 2.5e-6.
// The layout changes at both ends: 0.00001 stays plain while 0.000001 becomes 1e-6, and 1e16 gains
// an exponent with a plus sign. A number such as 1e400 fails in the JSON reading itself, so there
// is no tree for the other paths to try. A repeated weight is refused from text at column 20, but
// a tree holds a key once, so there the missing projectId is reported instead.
const PathCase kShareCases[] = {
    {"object form", R"({"projectId":"p1","weight":0.25})", R"(ok {"projectId":"p1","weight":0.25})"},
    {"array form", R"(["p1",0.25])", R"(ok {"projectId":"p1","weight":0.25})"},
    {"an integer weight is written with a point", R"({"weight":1,"projectId":"p"})",
     R"(ok {"projectId":"p","weight":1.0})"},
    {"zero", R"(["p",0])", R"(ok {"projectId":"p","weight":0.0})"},
    {"a negative integer is converted", R"(["p",-3])", R"(ok {"projectId":"p","weight":-3.0})"},
    {"plain notation down to 0.00001", R"(["p",0.00001])", R"(ok {"projectId":"p","weight":0.00001})"},
    {"exponent form below", R"(["p",0.000001])", R"(ok {"projectId":"p","weight":1e-6})"},
    {"six decimals", R"(["p",0.333333])", R"(ok {"projectId":"p","weight":0.333333})"},
    {"an exponent in the input", R"(["p",25e-7])", R"(ok {"projectId":"p","weight":2.5e-6})"},
    {"1e16 and above in exponent form", R"(["p",1e16])", R"(ok {"projectId":"p","weight":1e+16})"},
    {"above 1 is kept for the ledger rules to judge", R"(["p",7.5])", R"(ok {"projectId":"p","weight":7.5})"},
    {"a weight as a text spelling a number", R"({"projectId":"p","weight":"0.5"})",
     R"(invalid type: string "0.5", expected f64 at line 1 column 31)"},
    {"a weight as null: what a non-finite weight is written as", R"({"projectId":"p","weight":null})",
     "invalid type: null, expected f64 at line 1 column 30"},
    {"a weight as true", R"(["p",true])", "invalid type: boolean `true`, expected f64 at line 1 column 9"},
    {"a weight too large for a double", R"(["p",1e400])", "number out of range at line 1 column 10",
     json::testing::kSkip, json::testing::kSkip, json::testing::kSkip},
    {"weight twice", R"({"weight":1,"weight":2})", "duplicate field `weight` at line 1 column 20",
     "missing field `projectId`"},
    {"neither key", "{}", "missing field `projectId` at line 1 column 2"},
    {"only projectId", R"({"projectId":"p"})", "missing field `weight` at line 1 column 17"},
    {"projectID with a capital D", R"({"projectID":"p"})",
     "unknown field `projectID`, expected `projectId` or `weight` at line 1 column 12"},
    {"empty array", "[]", "invalid length 0, expected struct Share with 2 elements at line 1 column 2"},
    {"one string", R"(["p"])", "invalid length 1, expected struct Share with 2 elements at line 1 column 5"},
    {"three elements", R"(["p",1,2])", "trailing characters at line 1 column 8",
     "invalid length 3, expected fewer elements in array", "invalid length 3, expected 2 elements in sequence",
     "invalid length 3, expected 2 elements in sequence"},
    {"a share as a text", R"("p")", R"(invalid type: string "p", expected struct Share at line 1 column 3)"},
};

// Range is not judged on these paths: -3 and 7.5 pass as weights here, although parse_share_weight
// accepts only 0 to 1.
TEST(SharePaths, EveryCaseOnEveryPath) {
  for (const PathCase& c : kShareCases) check_paths(kShareCodec, c);
}

// A weight that is not finite is written as null, and null is then refused by
// the share reader: such a share could never be read back, so the finance
// rules refuse it before anything is saved.
TEST(ShareWeights, NonFiniteIsWrittenNullAndThenRefused) {
  // Not-a-number and both infinities have no JSON form. All three give the same null, so the text
  // cannot tell which one it was.
  for (double weight : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()}) {
    const Share share{"p", weight};
    std::string compact = json::testing::compact_text(kShareCodec.write, share);
    EXPECT_EQ(compact, R"({"projectId":"p","weight":null})");
    std::string pretty = json::testing::pretty_text(kShareCodec.write, share);
    EXPECT_EQ(pretty, "{\n  \"projectId\": \"p\",\n  \"weight\": null\n}");
    // The tree must hold the key with a null value, not leave it out as an absent optional would
    // be. Otherwise reading back would complain of a missing field instead of a wrong type.
    const json::Value tree = json::record_to_value(share);
    ASSERT_TRUE(tree.is_object());
    // This stops the test when the key is absent, because the next line follows the pointer.
    ASSERT_NE(tree.as_object().find("weight"), nullptr);
    EXPECT_TRUE(tree.as_object().find("weight")->is_null());

    // The null ends at column 30, after 26 characters of object text. The tree read below gives
    // the same words without a position.
    Result<Share> back = json::read_document<Share>(compact, &json::read_record<Share>);
    ASSERT_FALSE(back.ok());
    EXPECT_EQ(back.error(), "invalid type: null, expected f64 at line 1 column 30");
    EXPECT_EQ(json::record_from_value_ref<Share>(tree).error(), "invalid type: null, expected f64");
  }
}

// The first share fills columns 2 to 31 and the second 33 to 49, so the refusal points at the end
// of the second share and not at the end of the list.
TEST(ShareLists, FirstFailingShareEndsTheList) {
  const std::string text = R"([{"projectId":"a","weight":0.5},{"projectId":"b"}])";
  Result<std::vector<Share>> r = json::read_document<std::vector<Share>>(text, &json::read_kind<ShareList>);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "missing field `weight` at line 1 column 49");
  // Both tree reads borrow, so one tree serves the direct read and the read through content.
  Result<json::Value> tree = json::parse_value(text);
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(json::kind_from_value_ref<ShareList>(*tree).error(), "missing field `weight`");
  EXPECT_EQ(json::kind_from_content<ShareList>(json::content_from_value_ref(*tree)).error(),
            "missing field `weight`");
  // A whole number still gets its point when written from a value: the weight 1 becomes 1.0, as it
  // does in text.
  EXPECT_EQ(json::to_compact_text(json::kind_to_value<ShareList>({Share{"a", 0.5}, Share{"b", 1}})),
            R"([{"projectId":"a","weight":0.5},{"projectId":"b","weight":1.0}])");
}

// BASE is 57 characters, so the object without shares ends at column 59 and a null given for
// shares ends at 72. A change to the sample values moves these columns.
#define BASE R"("id":"r1","resourceId":"res","effectiveFrom":"2026-01-01")"
// This list is needed again by AllocationKeys, so it outlives BASE.
#define KEYS "one of `id`, `resourceId`, `effectiveFrom`, `effectiveTo`, `shares`"

// Of the five fields only effectiveTo may be absent or null; shares must be present even when
// empty. That explains the array lengths: with three values, place 3 is read as none and place 4,
// shares, fails, giving length 4, the same as with four values. An object given for effectiveTo is
// refused before its brace is consumed, hence column 15, the colon. Shares may themselves use the
// array form, but they are written back as objects.
const PathCase kAllocationCases[] = {
    {"no effectiveTo and no shares", "{" BASE R"(,"shares":[]})", "ok {" BASE R"(,"shares":[]})"},
    {"effectiveTo null disappears", "{" BASE R"(,"effectiveTo":null,"shares":[]})", "ok {" BASE R"(,"shares":[]})"},
    {"effectiveTo written between effectiveFrom and shares", R"({"shares":[["p",0.5]],"effectiveTo":"",)" BASE "}",
     "ok {" BASE R"(,"effectiveTo":"","shares":[{"projectId":"p","weight":0.5}]})"},
    {"effectiveTo repeated after null", R"({"effectiveTo":null,"effectiveTo":"x"})",
     "duplicate field `effectiveTo` at line 1 column 33", "missing field `id`"},
    {"shares null", "{" BASE R"(,"shares":null})", "invalid type: null, expected a sequence at line 1 column 72"},
    {"shares absent", "{" BASE "}", "missing field `shares` at line 1 column 59"},
    {"id and shares missing: id first", R"({"resourceId":"r","effectiveFrom":"f"})",
     "missing field `id` at line 1 column 38"},
    {"resourceId and effectiveFrom missing", R"({"id":"i","shares":[]})",
     "missing field `resourceId` at line 1 column 22"},
    {"an underscore key", R"({"resource_id":"r"})",
     "unknown field `resource_id`, expected " KEYS " at line 1 column 14"},
    {"an id as a number", R"({"id":1})", "invalid type: integer `1`, expected a string at line 1 column 7"},
    {"effectiveTo as an object", R"({"effectiveTo":{}})",
     "invalid type: map, expected a string at line 1 column 15"},
    {"a refused share ends the read", "{" BASE R"(,"shares":[["p","0.5"]]})",
     R"(invalid type: string "0.5", expected f64 at line 1 column 79)"},
    {"array of five", R"(["r1","res","2026-01-01",null,[]])", "ok {" BASE R"(,"shares":[]})"},
    {"array of four", R"(["r1","res","2026-01-01",null])",
     "invalid length 4, expected struct Allocation with 5 elements at line 1 column 30"},
    {"array of three", R"(["r1","res","2026-01-01"])",
     "invalid length 4, expected struct Allocation with 5 elements at line 1 column 25"},
    {"array of two", R"(["r1","res"])",
     "invalid length 2, expected struct Allocation with 5 elements at line 1 column 12"},
    {"empty array", "[]", "invalid length 0, expected struct Allocation with 5 elements at line 1 column 2"},
    {"array of six", R"(["r1","res","f",null,[],1])", "trailing characters at line 1 column 25",
     "invalid length 6, expected fewer elements in array", "invalid length 6, expected 5 elements in sequence",
     "invalid length 6, expected 5 elements in sequence"},
    {"an allocation as true", "true", "invalid type: boolean `true`, expected struct Allocation at line 1 column 4"},
};

#undef BASE

// Nested refusals pass through unchanged: the text weight inside a share is reported at its own
// end, column 79, and not at the end of the allocation.
TEST(AllocationPaths, EveryCaseOnEveryPath) {
  for (const PathCase& c : kAllocationCases) check_paths(kAllocationCodec, c);
}

// The last of five keys has index 4, matching its place in the array form. A capital S makes a
// different, unknown key.
TEST(AllocationKeys, Identify) {
  EXPECT_EQ(*json::identify_key<Allocation>("shares"), 4u);
  EXPECT_EQ(json::identify_key<Allocation>("Shares").error(), "unknown field `Shares`, expected " KEYS);
}

#undef KEYS

// An empty list has no line of its own to break onto, so both brackets follow the key. The absent
// effectiveTo leaves no line either.
TEST(AllocationWriters, PrettyEmptySharesStayOnTheKeyLine) {
  std::string out = json::testing::pretty_text(kAllocationCodec.write, Allocation{"i", "r", "f", std::nullopt, {}});
  EXPECT_EQ(out, "{\n  \"id\": \"i\",\n  \"resourceId\": \"r\",\n  \"effectiveFrom\": \"f\",\n  \"shares\": []\n}");
  // With one share the list opens up, and each level adds two spaces: the share's brace stands at
  // four and its keys at six.
  out = json::testing::pretty_text(kAllocationCodec.write, Allocation{"i", "r", "f", "t", {Share{"p", 1}}});
  EXPECT_EQ(out,
            "{\n  \"id\": \"i\",\n  \"resourceId\": \"r\",\n  \"effectiveFrom\": \"f\",\n  \"effectiveTo\": \"t\",\n"
            "  \"shares\": [\n    {\n      \"projectId\": \"p\",\n      \"weight\": 1.0\n    }\n  ]\n}");
}

// The weights probe number handling: 0.1 has no exact binary form, -0.0 has a sign that plain zero
// lacks, and 1.8446744073709552e19 is 2 to the 64th, one past the largest unsigned 64-bit integer.
TEST(AllocationRoundTrip, EveryWriterAndReader) {
  check_round_trip(kShareCodec, Share{"p", 0.1});
  check_round_trip(kShareCodec, Share{"", -0.0});
  check_round_trip(kShareCodec, Share{"p", 1.8446744073709552e19});
  check_round_trip(kAllocationCodec, Allocation{"i", "r", "f", std::nullopt, {}});
  // An empty effectiveTo is set and differs from none, which the line above covers. Two shares
  // also put the separator and the order of the list to the test.
  check_round_trip(kAllocationCodec, Allocation{"i", "r", "f", "", {Share{"a", 0.5}, Share{"b", 0.25}}});
}

}  // namespace
}  // namespace tarnu::ledger
