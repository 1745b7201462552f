// Action: the two-stage tagged read on every path (tag refusals where they
// are met; the variant's refusals after the whole action on text), numeric
// tags on buffered content only, the array forms, and the writers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger/action.hpp"
#include "ledger_paths.hpp"

namespace tarnu::ledger {
namespace {

using json::testing::check_paths;
using json::testing::check_round_trip;
using json::testing::kSkip;
using json::testing::PathCase;

// ACC is 46 characters long and TXN 111. The columns expected after them depend on this:
// ledger.add without evidence ends at 35 + 111 + 1 = 147.
#define ACC R"({"id":"a","name":"n","kind":"k","privacy":"P"})"
#define TXN                                                                                              \
  R"({"id":"t","occurredAt":"o","kind":"K","legs":[],"source":{},"idempotencyKey":"k","createdAt":"c",)" \
  R"("privacy":"P"})"
#define TAGS "one of `account.add`, `ledger.add`, `ledger.reverse`"

// Where a refusal points tells which stage made it. A bad tag is reported where the tag ends, as
// in column 14 for nope, and nothing after it is read. A fault in the chosen variant is reported
// at the end of the whole action: evidence inside account.add gives column 94, the closing brace,
// not the key's own column. Rows with malformed JSON skip the other paths, since no tree can be
// built from such text. In the array form the tag is not counted, so a tag and one text have
// length 1.
const PathCase kActionCases[] = {
    {"account.add with the tag first", R"({"type":"account.add","account":)" ACC "}",
     R"(ok {"type":"account.add","account":)" ACC "}"},
    {"the tag last reads the same; written back first", R"({"account":)" ACC R"(,"type":"account.add"})",
     R"(ok {"type":"account.add","account":)" ACC "}"},
    {"ledger.add", R"({"evidence":"paid 12","transaction":)" TXN R"(,"type":"ledger.add"})",
     R"(ok {"type":"ledger.add","transaction":)" TXN R"(,"evidence":"paid 12"})"},
    {"an empty object", "{}", "missing field `type` at line 1 column 2"},
    {"an empty array", "[]", "missing field `type` at line 1 column 2"},
    {"the tag twice, even with equal values", R"({"type":"ledger.add","type":"ledger.add"})",
     "duplicate field `type` at line 1 column 27", "missing field `transaction`", json::testing::kSame,
     "duplicate field `type`"},
    {"a tag differing in case", R"({"type":"Ledger.add"})",
     "unknown variant `Ledger.add`, expected " TAGS " at line 1 column 20"},
    {"a numeric tag: refused on text and trees, a place in content", R"({"type":1})",
     "invalid type: integer `1`, expected variant identifier at line 1 column 9", json::testing::kSame,
     "missing field `transaction`", "missing field `transaction`"},
    {"a numeric tag beyond the variants", R"({"type":3})",
     "invalid type: integer `3`, expected variant identifier at line 1 column 9", json::testing::kSame,
     "invalid value: integer `3`, expected variant index 0 <= i < 3",
     "invalid value: integer `3`, expected variant index 0 <= i < 3"},
    {"a negative tag is no place", R"({"type":-1})",
     "invalid type: integer `-1`, expected variant identifier at line 1 column 10"},
    {"a fractional tag", R"({"type":1.0})",
     "invalid type: floating point `1.0`, expected variant identifier at line 1 column 11"},
    {"a null tag", R"({"type":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
    {"an unknown tag with a foreign key before it: only the tag is refused", R"({"aaa":1,"type":"nope"})",
     "unknown variant `nope`, expected " TAGS " at line 1 column 22"},
    {"reading stops at a refused tag, before malformed JSON", R"({"type":"nope",})",
     "unknown variant `nope`, expected " TAGS " at line 1 column 14", kSkip, kSkip, kSkip},
    {"malformed JSON in the body is met in the first stage", R"({"type":"account.add","account":{"id":tru}})",
     "expected ident at line 1 column 42", kSkip, kSkip, kSkip},
    {"account.add with evidence", R"({"type":"account.add","account":)" ACC R"(,"evidence":"e"})",
     "unknown field `evidence`, expected `account` at line 1 column 94"},
    {"ledger.add with an account", R"({"type":"ledger.add","account":)" ACC "}",
     "unknown field `account`, expected `transaction` or `evidence` at line 1 column 78"},
    {"ledger.reverse with a transaction", R"({"type":"ledger.reverse","transaction":{}})",
     "unknown field `transaction`, expected one of `transactionId`, `id`, `idempotencyKey`, `occurredAt` at line "
     "1 column 42"},
    {"ledger.add without evidence", R"({"type":"ledger.add","transaction":)" TXN "}",
     "missing field `evidence` at line 1 column 147"},
    {"ledger.add with neither key", R"({"type":"ledger.add"})", "missing field `transaction` at line 1 column 21"},
    {"ledger.reverse missing id", R"({"type":"ledger.reverse","transactionId":"a","occurredAt":"d"})",
     "missing field `id` at line 1 column 62"},
    {"ledger.reverse with a null text", R"({"type":"ledger.reverse","transactionId":null})",
     "invalid type: null, expected a string at line 1 column 46"},
    {"a repeated body key: refused from text, the later wins in a tree",
     R"({"type":"ledger.add","evidence":"a","evidence":"b"})", "duplicate field `evidence` at line 1 column 51",
     "missing field `transaction`", json::testing::kSame, "duplicate field `evidence`"},
    {"the nested account's refusal stands after the whole action", R"({"type":"account.add","account":{"id":5}})",
     "invalid type: integer `5`, expected a string at line 1 column 41"},
    {"the nested transaction is read from content: a repeat inside it is refused on text",
     R"({"type":"ledger.add","transaction":{"id":"a","id":"b"},"evidence":"e"})",
     "duplicate field `id` at line 1 column 70", "missing field `occurredAt`", json::testing::kSame,
     "duplicate field `id`"},
    {"the array form of ledger.reverse", R"(["ledger.reverse","A","B","C","D"])",
     R"(ok {"type":"ledger.reverse","transactionId":"A","id":"B","idempotencyKey":"C","occurredAt":"D"})"},
    {"the array form too short", R"(["ledger.reverse","A"])",
     "invalid length 1, expected struct variant Action::LedgerReverse with 4 elements at line 1 column 22"},
    {"the array form with a surplus value: worded alike on every path", R"(["account.add",)" ACC ",1]",
     "invalid length 2, expected 1 element in sequence at line 1 column 64"},
    {"only the tag", R"(["ledger.add"])",
     "invalid length 0, expected struct variant Action::LedgerAdd with 2 elements at line 1 column 14"},
    {"a numeric tag in the array form", R"([1,"A"])",
     "invalid type: integer `1`, expected variant identifier at line 1 column 2", json::testing::kSame,
     R"(invalid type: string "A", expected struct Transaction)",
     R"(invalid type: string "A", expected struct Transaction)"},
    {"a bare text", R"("x")",
     R"(invalid type: string "x", expected internally tagged enum Action at line 1 column 3)"},
    {"null", "null", "invalid type: null, expected internally tagged enum Action at line 1 column 4"},
};

// The same table serves each path, so a row must state where paths part. A tag of 1 is refused
// from text, yet in content it picks ledger.add and fails later on the missing transaction.
TEST(ActionPaths, EveryCaseOnEveryPath) {
  for (const PathCase& c : kActionCases) check_paths(kActionCodec, c);
}

// Inside a list read from text, a variant's refusal takes the position after
// its own action, not after the list.
TEST(ActionPaths, SecondStagePositionIsAfterTheActionInAList) {
  // The first action fills columns 2 to 22 and the list ends at 49. Expecting 22 therefore tells
  // the two positions apart, and the second action is not reached.
  const std::string text = R"([{"type":"ledger.add"},{"type":"ledger.reverse"}])";
  Result<std::vector<Action>> r =
      json::read_document<std::vector<Action>>(text, &json::read_kind<json::ListOf<ActionKind>>);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "missing field `transaction` at line 1 column 22");
}

// These indexes must agree with the order of names in the message and with the numeric tags tested
// above. Reordering the variants would make a buffered tag of 1 select something other than
// ledger.add. The spelling ledger.Add is refused because matching respects case.
TEST(ActionTags, IdentifyInVariantOrder) {
  EXPECT_EQ(*identify_action_tag("account.add"), 0u);
  EXPECT_EQ(*identify_action_tag("ledger.add"), 1u);
  EXPECT_EQ(*identify_action_tag("ledger.reverse"), 2u);
  EXPECT_EQ(identify_action_tag("ledger.Add").error(), "unknown variant `ledger.Add`, expected " TAGS);
}

#undef TAGS

// Setting archived to false, not none, makes the key appear in the expected outputs below, between
// name or kind and privacy in text and first in a value.
const Account kAccount{"a", "n", "k", std::nullopt, std::nullopt, std::nullopt, false, "P"};
// The fields are given by position, so the none entries hold places and cannot be dropped. One leg
// keeps the nested list from being empty, unlike the TXN text, whose legs are an empty array.
const Transaction kTransaction{
    "t",          "o",          std::nullopt, "K",      {Leg{"a", {"1", "A"}, std::nullopt, std::nullopt}},
    std::nullopt, std::nullopt, std::nullopt, Source{}, "k",
    std::nullopt, "c",          "P"};

// The text writer puts the tag in front so that a reader meets it before the body. A value sorts
// its keys by bytes, and type lands last because it follows account, evidence, transaction and
// transactionId. Readers accept the tag at either end, so both layouts can be read back.
TEST(ActionWriters, TypeFirstInTextLastInAValue) {
  const Action reverse = LedgerReverse{"t0", "t1", "k1", "2026-01-02"};
  std::string compact = json::testing::compact_text(kActionCodec.write, reverse);
  EXPECT_EQ(compact, R"({"type":"ledger.reverse","transactionId":"t0","id":"t1","idempotencyKey":"k1",)"
                     R"("occurredAt":"2026-01-02"})");
  // All four body keys sort before type: transactionId comes closest, and its r still precedes the
  // y.
  EXPECT_EQ(json::to_compact_text(json::kind_to_value<ActionKind>(reverse)),
            R"({"id":"t1","idempotencyKey":"k1","occurredAt":"2026-01-02","transactionId":"t0",)"
            R"("type":"ledger.reverse"})");
  EXPECT_EQ(json::to_compact_text(json::kind_to_value<ActionKind>(AccountAdd{kAccount})),
            R"({"account":{"archived":false,"id":"a","kind":"k","name":"n","privacy":"P"},"type":"account.add"})");
  // Only the two ends are compared, which leaves the transaction's own keys out of this test. On a
  // mismatch the full text is printed, since a bare offset would say little.
  const std::string add_text = json::to_compact_text(json::kind_to_value<ActionKind>(LedgerAdd{kTransaction, "e"}));
  EXPECT_EQ(add_text.find(R"({"evidence":"e","transaction":{)"), 0u) << add_text;
  // The tail is exactly 22 characters long, counting both braces. If the tag or the expected text
  // changes, this number has to change with it, or the comparison starts at the wrong character.
  EXPECT_EQ(add_text.substr(add_text.size() - 22), R"(},"type":"ledger.add"})");

  // Nesting adds two spaces a level, so the account's keys stand at four. The account's absent
  // optionals leave no blank line or null behind.
  std::string pretty = json::testing::pretty_text(kActionCodec.write, AccountAdd{kAccount});
  EXPECT_EQ(pretty,
            "{\n  \"type\": \"account.add\",\n  \"account\": {\n    \"id\": \"a\",\n    \"name\": \"n\",\n"
            "    \"kind\": \"k\",\n    \"archived\": false,\n    \"privacy\": \"P\"\n  }\n}");
}

// Each variant appears once. The evidence text holds quotes and a newline, which must be escaped
// in JSON and restored on reading, and the reverse holds four empty texts, which must survive as
// values.
TEST(ActionRoundTrip, EveryVariantThroughEveryWriterAndReader) {
  check_round_trip(kActionCodec, AccountAdd{kAccount});
  check_round_trip(kActionCodec, LedgerAdd{kTransaction, "paid \"12\"\n"});
  check_round_trip(kActionCodec, LedgerReverse{"", "", "", ""});
}

}  // namespace
}  // namespace tarnu::ledger
