// Account: the required privacy, the three-state archived flag, optional
// texts left out when none, the array form of exactly 8, the value tree's
// byte order, and the list readers.
#include <gtest/gtest.h>

#include "ledger/account.hpp"
#include "ledger_paths.hpp"

namespace tarnu::ledger {
namespace {

using AccountList = json::ListOf<json::RecordOf<Account>>;

using json::testing::check_paths;
using json::testing::check_round_trip;
using json::testing::PathCase;

// The macro joins with neighbouring string literals at compile time, which a named constant could
// not do. It expands to 38 characters, so the object holding only these keys ends at column 40.
// Longer sample values would shift the columns expected below.
#define REQ R"("id":"a1","name":"Cash","kind":"ASSET")"
// The names stand in declaration order, as the unknown-key message lists them. AccountKeys needs
// this text too, so it stays defined after the table while REQ is dropped.
#define KEYS "one of `id`, `name`, `kind`, `asset`, `entityRef`, `parentId`, `archived`, `privacy`"

// A row holds a name, an input and the outcome of reading it from text; further strings give the
// wording where another path differs. A null still counts as a first sight of its key: the second
// archived is refused at column 27, where that key ends. In the array form, absent optional places
// read as none, so three texts pass places 3 to 6 and fail at place 7, while two texts fail at
// kind, place 2.
const PathCase kAccountCases[] = {
    {"the four required keys; privacy written after kind", "{" REQ R"(,"privacy":"PRIVATE"})",
     "ok {" REQ R"(,"privacy":"PRIVATE"})"},
    {"every key, in any order; written back in declaration order",
     R"({"privacy":"P","archived":true,"parentId":"p","entityRef":"e","asset":"USD",)" REQ "}",
     "ok {" REQ R"(,"asset":"USD","entityRef":"e","parentId":"p","archived":true,"privacy":"P"})"},
    {"archived false is set and written; null is none and left out",
     "{" REQ R"(,"archived":false,"asset":null,"privacy":"P"})", "ok {" REQ R"(,"archived":false,"privacy":"P"})"},
    {"an empty asset is set and written", "{" REQ R"(,"asset":"","privacy":"P"})",
     "ok {" REQ R"(,"asset":"","privacy":"P"})"},
    {"any kind and privacy text are kept", R"({"id":"","name":"","kind":"whatever","privacy":"x"})",
     R"(ok {"id":"","name":"","kind":"whatever","privacy":"x"})"},
    {"no privacy is filled in", "{" REQ "}", "missing field `privacy` at line 1 column 40"},
    {"none of the required keys: id first", "{}", "missing field `id` at line 1 column 2"},
    {"id and privacy only: name is missing", R"({"privacy":"P","id":"a"})",
     "missing field `name` at line 1 column 24"},
    {"archived as a text", "{" REQ R"(,"archived":"false"})",
     R"(invalid type: string "false", expected a boolean at line 1 column 58)"},
    {"archived as a number", "{" REQ R"(,"archived":0})",
     "invalid type: integer `0`, expected a boolean at line 1 column 52"},
    {"archived twice, the first null", R"({"archived":null,"archived":true})",
     "duplicate field `archived` at line 1 column 27", "missing field `id`"},
    {"a key differing only in case", R"({"ParentId":"p"})",
     "unknown field `ParentId`, expected " KEYS " at line 1 column 11"},
    {"eight elements with nulls in the middle", R"(["a1","Cash","ASSET",null,null,null,null,"P"])",
     "ok {" REQ R"(,"privacy":"P"})"},
    {"eight elements, all set", R"(["a1","Cash","ASSET","USD","e","p",false,"P"])",
     "ok {" REQ R"(,"asset":"USD","entityRef":"e","parentId":"p","archived":false,"privacy":"P"})"},
    {"three texts: the missing privacy's place is named", R"(["a1","Cash","ASSET"])",
     "invalid length 7, expected struct Account with 8 elements at line 1 column 21"},
    {"seven elements", R"(["a1","Cash","ASSET",null,null,null,null])",
     "invalid length 7, expected struct Account with 8 elements at line 1 column 41"},
    {"two texts", R"(["a1","Cash"])",
     "invalid length 2, expected struct Account with 8 elements at line 1 column 13"},
    {"nine elements", R"(["a1","Cash","ASSET",null,null,null,null,"P",1])",
     "trailing characters at line 1 column 46", "invalid length 9, expected fewer elements in array",
     "invalid length 9, expected 8 elements in sequence", "invalid length 9, expected 8 elements in sequence"},
    {"an account as false", "false", "invalid type: boolean `false`, expected struct Account at line 1 column 5"},
    {"an account as null", "null", "invalid type: null, expected struct Account at line 1 column 4"},
};

#undef REQ

TEST(AccountPaths, EveryCaseOnEveryPath) {
  for (const PathCase& c : kAccountCases) check_paths(kAccountCodec, c);
}

// The index counts from zero in declaration order, so privacy, the eighth key, is 7. It is also
// its place in the array form. Matching is exact, so Id is not id.
TEST(AccountKeys, IdentifyNamesEveryKeyInOrder) {
  EXPECT_EQ(*json::identify_key<Account>("privacy"), 7u);
  EXPECT_EQ(json::identify_key<Account>("Id").error(), "unknown field `Id`, expected " KEYS);
}

#undef KEYS

// The values are positional, so a field added or moved in Account changes what they mean here.
// With each optional set, no key can go missing unnoticed in the tests that use it.
const Account kFull{"a1", "Cash", "ASSET", "USD", "e1", "p1", true, "PRIVATE"};

// Sorting by bytes puts archived before asset, since r precedes s, and moves id behind entityRef.
// The text writer keeps declaration order instead, so the two outputs are not interchangeable as
// strings.
TEST(AccountWriters, ValueTreeListsKeysInByteOrder) {
  EXPECT_EQ(json::to_compact_text(json::record_to_value(kFull)),
            R"({"archived":true,"asset":"USD","entityRef":"e1","id":"a1","kind":"ASSET","name":"Cash",)"
            R"("parentId":"p1","privacy":"PRIVATE"})");
  // With four fields at none the tree holds four keys, not eight with nulls among them.
  const Account bare{"a", "n", "k", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "P"};
  EXPECT_EQ(json::to_compact_text(json::record_to_value(bare)), R"({"id":"a","kind":"k","name":"n","privacy":"P"})");
}

// The second element lacks its name and kind, and the third is a bare 5. The message about name
// shows that the 5 was not judged.
TEST(AccountLists, TheFirstFailingElementEndsTheList) {
  const std::string text = R"([{"id":"a","name":"n","kind":"k","privacy":"P"},{"id":"b"},5])";
  Result<std::vector<Account>> from_text =
      json::read_document<std::vector<Account>>(text, &json::read_kind<AccountList>);
  ASSERT_FALSE(from_text.ok());
  // The first object fills columns 2 to 47 and the second 49 to 58, so the position is the closing
  // brace of the element that failed.
  EXPECT_EQ(from_text.error(), "missing field `name` at line 1 column 58");
  Result<json::Value> tree = json::parse_value(text);
  ASSERT_TRUE(tree.ok());
  // The borrowing reader has to go first, because the next line moves the tree away. Messages read
  // from a tree carry no position.
  EXPECT_EQ(json::kind_from_value_ref<AccountList>(*tree).error(), "missing field `name`");
  EXPECT_EQ(json::kind_from_value<AccountList>(std::move(*tree)).error(), "missing field `name`");

  // No elements is a valid list, and reads as an empty vector rather than a refusal.
  Result<std::vector<Account>> empty =
      json::read_document<std::vector<Account>>("[]", &json::read_kind<AccountList>);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(AccountRoundTrip, EveryWriterAndReader) {
  check_round_trip(kAccountCodec, kFull);
  // Empty texts and false are values, not none. A writer that skipped them would lose the asset
  // and the archived flag here, while entityRef and parentId are truly absent.
  check_round_trip(kAccountCodec, Account{"a", "", "k", "", std::nullopt, std::nullopt, false, ""});
}

}  // namespace
}  // namespace tarnu::ledger
