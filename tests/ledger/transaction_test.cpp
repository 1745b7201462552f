// Transaction: the keys, the required ones; optional keys left out when
// none; refs in three states; source required; the array form and the
// number its short-array refusal names; the writers' layouts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger/transaction.hpp"
#include "ledger_paths.hpp"

namespace tarnu::ledger {
namespace {

using TransactionList = json::ListOf<json::RecordOf<Transaction>>;

using json::testing::check_paths;
using json::testing::check_round_trip;
using json::testing::PathCase;

// HEAD, TAIL and the macros built on them are macros because adjacent string literals are joined
// only when they are literals. HEAD and TAIL hold no braces and no outer commas. The gap between
// them is where payee, note and refs are written, so a row can insert refs there and still match
// the writer's order.
#define HEAD R"("id":"t1","occurredAt":"2026-01-02","kind":"EXPENSE","legs":[])"
#define TAIL R"("source":{},"idempotencyKey":"k1","createdAt":"2026-01-03T00:00:00Z","privacy":"PRIVATE")"
// The eight required keys in declaration order, which is also exactly what the writer gives back
// for them. Rows may append optional keys after it in the input, since keys are read in any order.
#define REQUIRED HEAD "," TAIL
// The thirteen keys in declaration order, as the refusal of an unknown key lists them. A field
// added to Transaction has to be added here too.
#define KEYS                                                                                    \
  "one of `id`, `occurredAt`, `precision`, `kind`, `legs`, `payee`, `note`, `refs`, `source`, " \
  "`idempotencyKey`, `reversalOf`, `createdAt`, `privacy`"

// Missing keys are looked for only after the object has ended, in declaration order: with both
// legs and source absent, legs is named. A repeated or unknown key stops the read earlier. That is
// why the second payee is a duplicate on text, while a tree, which keeps one payee, gets as far as
// the missing source. Null is accepted for the optional keys and means none, but source and legs
// refuse it. For refs, {} is a third state, present but empty, and it is written back as {}.
const PathCase kTransactionCases[] = {
    {"the eight required keys only: written back with exactly those", "{" REQUIRED "}", "ok {" REQUIRED "}"},
    {"optional nulls are none and left out",
     "{" REQUIRED R"(,"precision":null,"payee":null,"note":null,"refs":null,"reversalOf":null})",
     "ok {" REQUIRED "}"},
    {"refs as an empty object is present and written {}", "{" REQUIRED R"(,"refs":{}})",
     "ok {" HEAD R"(,"refs":{},)" TAIL "}"},
    {"every key, written in declaration order",
     R"({"privacy":"P","createdAt":"c","reversalOf":"t0","idempotencyKey":"k","source":{"import":"csv"},)"
     R"("refs":{"orderId":"o"},"note":"n","payee":"p","legs":[{"accountId":"a","money":["1","A"]}],)"
     R"("kind":"K","precision":"DAY","occurredAt":"o","id":"t"})",
     R"(ok {"id":"t","occurredAt":"o","precision":"DAY","kind":"K","legs":[{"accountId":"a","money":)"
     R"({"amount":"1","asset":"A"}}],"payee":"p","note":"n","refs":{"orderId":"o"},"source":{"import":"csv"},)"
     R"("idempotencyKey":"k","reversalOf":"t0","createdAt":"c","privacy":"P"})"},
    {"an empty object lacks id", "{}", "missing field `id` at line 1 column 2"},
    {"every key but legs and source: legs is reported",
     R"({"id":"t","occurredAt":"o","kind":"K","idempotencyKey":"k","createdAt":"c","privacy":"P"})",
     "missing field `legs` at line 1 column 89"},
    {"a payee after a null payee is a repeat", "{" HEAD R"(,"payee":null,"payee":"x"})",
     "duplicate field `payee` at line 1 column 84", "missing field `source`"},
    {"source null", "{" HEAD R"(,"source":null})", "invalid type: null, expected struct Source at line 1 column 77"},
    {"legs null", R"({"id":"t","occurredAt":"o","kind":"K","legs":null})",
     "invalid type: null, expected a sequence at line 1 column 49"},
    {"a faulty leg's own refusal passes up", R"({"legs":[{"accountId":"a","money":5}]})",
     "invalid type: integer `5`, expected struct Money at line 1 column 35"},
    {"a key differing only in case lists every key", R"({"ID":"t"})",
     "unknown field `ID`, expected " KEYS " at line 1 column 5"},
    {"a note as a number", "{" HEAD R"(,"note":1.5})",
     "invalid type: floating point `1.5`, expected a string at line 1 column 74"},
    {"an array of 13 with nulls at the optional places",
     R"(["t1","2026-01-02",null,"EXPENSE",[],null,null,null,{},"k1",null,"2026-01-03T00:00:00Z","PRIVATE"])",
     "ok {" REQUIRED "}"},
    {"an array of 14", R"(["t","o",null,"K",[],null,null,null,{},"k",null,"c","P",0])",
     "trailing characters at line 1 column 57", "invalid length 14, expected fewer elements in array",
     "invalid length 14, expected 13 elements in sequence", "invalid length 14, expected 13 elements in sequence"},
    {"a transaction as a text", R"("t")",
     R"(invalid type: string "t", expected struct Transaction at line 1 column 3)"},
    {"a transaction as null", "null", "invalid type: null, expected struct Transaction at line 1 column 4"},
};

#undef KEYS

TEST(TransactionPaths, EveryCaseOnEveryPath) {
  for (const PathCase& c : kTransactionCases) check_paths(kTransactionCodec, c);
}

// A short array names the place of the first required key it lacks, not
// its own length: optional places are passed over with none first.
TEST(TransactionPaths, ShortArraysNameTheMissingRequiredPlace) {
  // Twelve elements for thirteen fields: the last one, privacy, is left out, so an array cut from
  // this list at any length is still too short. Nulls stand at the optional places 2, 5, 6, 7 and
  // 10.
  const std::vector<std::string> elements = {R"("t")", R"("o")", "null", R"("K")", "[]",   "null",
                                             "null",   "null",   "{}",   R"("k")", "null", R"("c")"};
  // Indexed by the number of elements given. With two given, place 2 (precision) is optional and
  // is passed over, so 3 (kind) is named. With five given, places 5, 6 and 7 are passed over and 8
  // (source) is named.
  const size_t expected[] = {0, 1, 3, 3, 4, 8, 8, 8, 8, 9, 11, 11, 12};
  for (size_t given = 0; given <= 12; ++given) {
    std::string text = "[";
    for (size_t i = 0; i < given; ++i) text += (i ? "," : "") + elements[i];
    text += "]";
    // The number after "invalid length" is the missing place: five elements give "invalid length
    // 8", although the array has five.
    const std::string message =
        "invalid length " + std::to_string(expected[given]) + ", expected struct Transaction with 13 elements";
    // The text is a single line and the refusal comes at the closing bracket, its last byte, so
    // the column equals the text's size. For [] that is 2.
    check_paths(kTransactionCodec,
                {"short array", text, message + " at line 1 column " + std::to_string(text.size())});
  }
}

// Every top-level field is set, with values in declaration order because the initializer goes by
// position. Each leg has one of its two optional references, and refs and source have one of their
// two fields, so both written and omitted keys occur at each level below the top.
const Transaction kFull{
    "t1",
    "2026-01-02",
    "DAY",
    "EXPENSE",
    {Leg{"cash", {"-12.50", "USD"}, "p1", std::nullopt}, Leg{"food", {"12.50", "USD"}, std::nullopt, "r1"}},
    "Shop",
    "lunch\n",
    Refs{"o1", std::nullopt},
    Source{"cap1", std::nullopt},
    "k1",
    "t0",
    "2026-01-03T00:00:00Z",
    "PRIVATE"};

// The tree sorts the keys of each object, so createdAt comes first and id moves to second place.
// Where names share a beginning the next byte decides: refs precedes reversalOf because f sorts
// before v. The legs are an array and keep their order.
TEST(TransactionWriters, ValueTreeListsKeysInByteOrder) {
  EXPECT_EQ(json::to_compact_text(json::record_to_value(kFull)),
            R"({"createdAt":"2026-01-03T00:00:00Z","id":"t1","idempotencyKey":"k1","kind":"EXPENSE","legs":[)"
            R"({"accountId":"cash","money":{"amount":"-12.50","asset":"USD"},"projectId":"p1"},)"
            R"({"accountId":"food","money":{"amount":"12.50","asset":"USD"},"resourceId":"r1"}],)"
            R"("note":"lunch\n","occurredAt":"2026-01-02","payee":"Shop","precision":"DAY","privacy":"PRIVATE",)"
            R"("refs":{"orderId":"o1"},"reversalOf":"t0","source":{"captureId":"cap1"}})");
}

TEST(TransactionWriters, PrettyLayoutWithEmptyContainers) {
  // Legs, refs and source are empty but present and must appear as [] and {}, while the fields set
  // to none must not appear at all.
  Transaction t{"t",    "o",      std::nullopt, "K",          {},  std::nullopt, std::nullopt,
                Refs{}, Source{}, "k",          std::nullopt, "c", "P"};
  std::string out = json::testing::pretty_text(kTransactionCodec.write, t);
  EXPECT_EQ(out,
            "{\n  \"id\": \"t\",\n  \"occurredAt\": \"o\",\n  \"kind\": \"K\",\n  \"legs\": [],\n"
            "  \"refs\": {},\n  \"source\": {},\n  \"idempotencyKey\": \"k\",\n  \"createdAt\": \"c\",\n"
            "  \"privacy\": \"P\"\n}");
  t.legs.push_back(Leg{"a", {"1", "A"}, std::nullopt, std::nullopt});
  // The first layout must be gone before the same string is used again, or the searches below
  // could match text left over from it.
  out.clear();
  // Starting at depth 1 imitates a transaction nested in another object. At two spaces a level its
  // keys stand at four spaces, each leg at six and the leg's keys at eight.
  json::PrettyWriter nested(out, 1);
  json::write_record(nested, t);
  EXPECT_NE(out.find("\n    \"legs\": [\n      {\n        \"accountId\": \"a\",\n        \"money\": {\n"
                     "          \"amount\": \"1\",\n"),
            std::string::npos)
      << out;
  // The last four bytes are a line feed, two spaces and the brace, so the closing brace must stand
  // at the starting depth and not at the margin.
  EXPECT_EQ(out.substr(out.size() - 4), "\n  }");
}

TEST(TransactionWriters, CompactHasNoWhitespaceOutsideTexts) {
  std::string out = json::testing::compact_text(kTransactionCodec.write, kFull);
  // kFull's texts hold no space or tab; its line feed is written escaped.
  EXPECT_EQ(out.find_first_of(" \t\n"), std::string::npos);
  // In this raw literal \n is a backslash and the letter n, so the search proves that the note's
  // line feed was escaped and not dropped.
  EXPECT_NE(out.find(R"("note":"lunch\n")"), std::string::npos);
}

// One bad element fails the whole list, and its own refusal comes out unchanged, without saying
// which element it was.
TEST(TransactionLists, TheThirdElementFails) {
  std::string text = "[{" REQUIRED "},{" REQUIRED "},7]";
  Result<std::vector<Transaction>> r =
      json::read_document<std::vector<Transaction>>(text, &json::read_kind<TransactionList>);
  ASSERT_FALSE(r.ok());
  // The text ends in 7], so the 7 is the last byte but one and its column is the size minus 1.
  EXPECT_EQ(r.error(), "invalid type: integer `7`, expected struct Transaction at line 1 column " +
                           std::to_string(text.size() - 1));
  Result<json::Value> tree = json::parse_value(text);
  ASSERT_TRUE(tree.ok());
  // The same list read from a tree gives the same wording without a position.
  EXPECT_EQ(json::kind_from_value<TransactionList>(std::move(*tree)).error(),
            "invalid type: integer `7`, expected struct Transaction");
}

#undef HEAD
#undef TAIL
#undef REQUIRED

// Places follow declaration order from zero and agree with the array form, where refs is element 7
// and privacy element 12. The lookup respects case, so Privacy is refused.
TEST(TransactionKeys, PlacesZeroToTwelve) {
  EXPECT_EQ(*json::identify_key<Transaction>("id"), 0u);
  EXPECT_EQ(*json::identify_key<Transaction>("refs"), 7u);
  EXPECT_EQ(*json::identify_key<Transaction>("privacy"), 12u);
  EXPECT_FALSE(json::identify_key<Transaction>("Privacy").ok());
}

TEST(TransactionRoundTrip, EveryWriterAndReader) {
  check_round_trip(kTransactionCodec, kFull);
  // Every text is empty, including the optional ones, and each must return as present and empty.
  // The record below is the counterpart: its optional fields are none and must come back as none,
  // so the two states may not be merged by a writer or a reader.
  check_round_trip(kTransactionCodec,
                   Transaction{"", "", "", "", {}, "", "", Refs{"", ""}, Source{"", ""}, "", "", "", ""});
  check_round_trip(kTransactionCodec, Transaction{"t",
                                                  "o",
                                                  std::nullopt,
                                                  "K",
                                                  {},
                                                  std::nullopt,
                                                  std::nullopt,
                                                  std::nullopt,
                                                  Source{},
                                                  "k",
                                                  std::nullopt,
                                                  "c",
                                                  "P"});
}

}  // namespace
}  // namespace tarnu::ledger
