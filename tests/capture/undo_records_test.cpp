// The undo forms (ProposalUndo, ChangeRecords) on every input path: the id
// lists' defaults and omission, the u64 revision's limits, the array forms'
// length texts, nested graph records read by their own readers.
#include "capture/undo_records.hpp"

#include <gtest/gtest.h>

#include "json/record_paths.hpp"

namespace tarnu::capture {
namespace {

using OptionalProposalUndo = json::Nullable<json::RecordOf<ProposalUndo>>;

using json::testing::accepted;
using json::testing::Case;
using json::testing::check_cases;
using json::testing::check_round_trip;
using json::testing::compact;

// ChangeRecords has its own readers as well as being nested in ProposalUndo, so its length and key
// errors can be tested without an undo record around them.
const json::testing::Readers<ProposalUndo> kUndo = json::testing::engine_readers<ProposalUndo>();
const json::testing::Readers<ChangeRecords> kChanges = json::testing::engine_readers<ChangeRecords>();

// Has 42 characters, which the columns of later errors include. With one empty record in `before`,
// the undo object that lacks `after` closes at 30 + 42 + 1 = 73.
const std::string kEmptyChanges = R"({"entities":[],"relations":[],"events":[]})";
// The shortest accepted object and also its written form, since absent id lists are not written.
// The revision must stay a single digit: a row below replaces the character at index 19 to get
// another revision. It is built from kEmptyChanges and so has to be defined after it.
const std::string kBare = R"({"appliedRevision":3,"before":)" + kEmptyChanges + R"(,"after":)" + kEmptyChanges + "}";
// Lists the id lists too, although they may be absent: the message names the keys that are
// allowed, not those still missing.
const std::string kUndoKeys =
    ", expected one of `accountIds`, `transactionIds`, `appliedRevision`, `before`, `after`";
const std::string kUndoShort = ", expected struct ProposalUndo with 5 elements";

// Takes the revision as raw JSON text and not as a number, so that rows can insert `-1`, `1.0`,
// `null` or a value too large for 64 bits.
std::string undo_with_revision(const std::string& revision) {
  return R"({"appliedRevision":)" + revision + R"(,"before":)" + kEmptyChanges + R"(,"after":)" + kEmptyChanges +
         "}";
}

// Only the two id lists have defaults; appliedRevision, before and after are required and are
// reported missing in that order. An unknown key is refused when its name ends, so `note` fails at
// column 27, before the closing brace at which the absent `before` would be noticed.
TEST(ProposalUndoForm, ObjectForm) {
  // The revision rows separate two kinds of refusal. `-1` is an integer out of range, hence an
  // invalid value; `1.0` is a floating point number, hence an invalid type even though it is
  // whole. The limit is 2^64 - 1, or 18446744073709551615. One more no longer fits an integer, is
  // parsed as floating point and gets the type message with its rounded value. Repeated keys also
  // split the paths: the tree has already kept just the later value, so it goes on to judge
  // whatever else is wrong, such as the missing `before`.
  check_cases(
      kUndo, {
                 accepted("id lists absent", kBare, kBare),
                 accepted("empty id lists are left out",
                          R"({"accountIds":[],"transactionIds":[],"appliedRevision":3,"before":)" + kEmptyChanges +
                              R"(,"after":)" + kEmptyChanges + "}",
                          kBare),
                 accepted("id lists written first, in declaration order",
                          R"({"after":)" + kEmptyChanges + R"(,"before":)" + kEmptyChanges +
                              R"(,"appliedRevision":3,"transactionIds":["t1",""],"accountIds":["a1"]})",
                          R"({"accountIds":["a1"],"transactionIds":["t1",""],"appliedRevision":3,"before":)" +
                              kEmptyChanges + R"(,"after":)" + kEmptyChanges + "}"),
                 accepted("revision zero", undo_with_revision("0"), undo_with_revision("0")),
                 accepted("largest revision", undo_with_revision("18446744073709551615"),
                          undo_with_revision("18446744073709551615")),
                 {"negative revision",
                  undo_with_revision("-1"),
                  {"invalid value: integer `-1`, expected u64 at line 1 column 21",
                   "invalid value: integer `-1`, expected u64"}},
                 {"revision with a fraction",
                  undo_with_revision("1.0"),
                  {"invalid type: floating point `1.0`, expected u64 at line 1 column 22",
                   "invalid type: floating point `1.0`, expected u64"}},
                 {"revision beyond u64",
                  undo_with_revision("18446744073709551616"),
                  {"invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 39",
                   "invalid type: floating point `1.8446744073709552e+19`, expected u64"}},
                 {"null revision",
                  undo_with_revision("null"),
                  {"invalid type: null, expected u64 at line 1 column 23", "invalid type: null, expected u64"}},
                 {"null id list is not an absent one",
                  R"({"accountIds":null})",
                  {"invalid type: null, expected a sequence at line 1 column 18",
                   "invalid type: null, expected a sequence"}},
                 {"non-text id",
                  R"({"transactionIds":["t",2]})",
                  {"invalid type: integer `2`, expected a string at line 1 column 24",
                   "invalid type: integer `2`, expected a string"}},
                 {"empty object",
                  "{}",
                  {"missing field `appliedRevision` at line 1 column 2", "missing field `appliedRevision`"}},
                 {"only the revision",
                  R"({"appliedRevision":1})",
                  {"missing field `before` at line 1 column 21", "missing field `before`"}},
                 {"lacking after",
                  R"({"appliedRevision":1,"before":)" + kEmptyChanges + "}",
                  {"missing field `after` at line 1 column 73", "missing field `after`"}},
                 {"undeclared key wins over a missing one",
                  R"({"appliedRevision":1,"note":""})",
                  {"unknown field `note`" + kUndoKeys + " at line 1 column 27", "unknown field `note`" + kUndoKeys}},
                 {"capitalised key",
                  R"({"AppliedRevision":1})",
                  {"unknown field `AppliedRevision`" + kUndoKeys + " at line 1 column 18",
                   "unknown field `AppliedRevision`" + kUndoKeys}},
                 {"null before",
                  R"({"before":null})",
                  {"invalid type: null, expected struct ChangeRecords at line 1 column 14",
                   "invalid type: null, expected struct ChangeRecords"}},
                 {"repeated before: the text paths judge the first value, a tree holds only the later one",
                  R"({"appliedRevision":1,"after":)" + kEmptyChanges +
                      R"(,"before":{"entities":[],"relations":[],"events":[7]},"before":)" + kEmptyChanges + "}",
                  {"invalid type: integer `7`, expected struct Event at line 1 column 122", ""}},
                 {"repeated before: text refuses, a tree keeps the later value",
                  R"({"appliedRevision":1,"after":)" + kEmptyChanges + R"(,"before":)" + kEmptyChanges +
                      R"(,"before":[[],[],[]]})",
                  {"duplicate field `before` at line 1 column 132", ""},
                  kBare.substr(0, 19) + "1" + kBare.substr(20)},
                 {"repeated key with equal values",
                  R"({"appliedRevision":1,"appliedRevision":1})",
                  {"duplicate field `appliedRevision` at line 1 column 38", "missing field `before`"}},
                 {"document order versus byte order",
                  R"({"transactionIds":5,"appliedRevision":-1})",
                  {"invalid type: integer `5`, expected a sequence at line 1 column 19",
                   "invalid value: integer `-1`, expected u64"}},
             });
}

// The id lists come first, so an array that ends early passes over them and fails at the revision:
// zero, one or two elements all report length 2. After that no element has a default, and the
// reported length is the real one, 3 or 4. Exactly five elements are accepted.
TEST(ProposalUndoForm, ArrayForm) {
  // Change records may use the array form inside an undo record, and they are written back in
  // object form. At 10 characters each, two of them after `[[],[],1,` end at column 30 with the
  // comma between them, which puts the surplus 0 at column 32.
  const std::string empty_array_changes = "[[],[],[]]";
  check_cases(kUndo,
              {
                  {"empty array: the id lists pass",
                   "[]",
                   {"invalid length 2" + kUndoShort + " at line 1 column 2", "invalid length 2" + kUndoShort}},
                  {"one list",
                   "[[]]",
                   {"invalid length 2" + kUndoShort + " at line 1 column 4", "invalid length 2" + kUndoShort}},
                  {"two lists",
                   R"([["a"],[]])",
                   {"invalid length 2" + kUndoShort + " at line 1 column 10", "invalid length 2" + kUndoShort}},
                  {"three elements",
                   "[[],[],1]",
                   {"invalid length 3" + kUndoShort + " at line 1 column 9", "invalid length 3" + kUndoShort}},
                  {"four elements",
                   "[[],[],1," + empty_array_changes + "]",
                   {"invalid length 4" + kUndoShort + " at line 1 column 20", "invalid length 4" + kUndoShort}},
                  accepted("five elements, change records in array form",
                           R"([["a1"],["t1"],7,)" + empty_array_changes + "," + empty_array_changes + "]",
                           R"({"accountIds":["a1"],"transactionIds":["t1"],"appliedRevision":7,"before":)" +
                               kEmptyChanges + R"(,"after":)" + kEmptyChanges + "}"),
                  {"six elements",
                   "[[],[],1," + empty_array_changes + "," + empty_array_changes + ",0]",
                   {"trailing characters at line 1 column 32", "invalid length 6, expected fewer elements in array",
                    "invalid length 6, expected 5 elements in sequence",
                    "invalid length 6, expected 5 elements in sequence"}},
                  {"null",
                   "null",
                   {"invalid type: null, expected struct ProposalUndo at line 1 column 4",
                    "invalid type: null, expected struct ProposalUndo"}},
              });
}

// Keys are checked against the struct being read. `fields` is a key of an entity, yet at this
// level it is refused.
const std::string kChangesKeys = ", expected one of `entities`, `relations`, `events`";
// Used as input and as expected output, so it must be exactly what the entity writer produces,
// including the null templateId and the empty lists. It is 194 characters long, and the column of
// the second-entity error depends on that.
const std::string kEntity =
    R"({"id":"e1","name":"n","templateId":null,"category":"","status":"ACTIVE","privacy":"PRIVATE",)"
    R"("tags":[],"fields":[],"createdAt":"2024-01-01T00:00:00+00:00","updatedAt":"2024-01-01T00:00:00+00:00"})";

// None of the three lists has a default, so two array elements report their true length and an
// object without events is refused at its closing brace. Null is not taken for an empty list.
TEST(ChangeRecordsForm, EveryPath) {
  // Errors inside an element keep the element reader's wording, with a position counted from the
  // start of the whole text. For the second entity that is 13 characters of opening, 194 of the
  // first entity, a comma and 12 of `{"name":"x"}`: column 220, its closing brace.
  check_cases(kChanges,
              {
                  accepted("empty lists written back", kEmptyChanges, kEmptyChanges),
                  accepted("array form", "[[],[],[]]", kEmptyChanges),
                  accepted("whole graph records", R"({"entities":[)" + kEntity + R"(],"relations":[],"events":[]})",
                           R"({"entities":[)" + kEntity + R"(],"relations":[],"events":[]})"),
                  {"without events",
                   R"({"entities":[],"relations":[]})",
                   {"missing field `events` at line 1 column 30", "missing field `events`"}},
                  {"null list",
                   R"({"relations":null})",
                   {"invalid type: null, expected a sequence at line 1 column 17",
                    "invalid type: null, expected a sequence"}},
                  {"undeclared key",
                   R"({"fields":[]})",
                   {"unknown field `fields`" + kChangesKeys + " at line 1 column 9",
                    "unknown field `fields`" + kChangesKeys}},
                  {"two elements",
                   "[[],[]]",
                   {"invalid length 2, expected struct ChangeRecords with 3 elements at line 1 column 7",
                    "invalid length 2, expected struct ChangeRecords with 3 elements"}},
                  {"four elements",
                   "[[],[],[],[]]",
                   {"trailing characters at line 1 column 11", "invalid length 4, expected fewer elements in array",
                    "invalid length 4, expected 3 elements in sequence",
                    "invalid length 4, expected 3 elements in sequence"}},
                  {"second entity lacks its id: the entity reader's message",
                   R"({"entities":[)" + kEntity + R"(,{"name":"x"}],"relations":[],"events":[]})",
                   {"missing field `id` at line 1 column 220", "missing field `id`"}},
                  {"null event",
                   R"({"events":[null]})",
                   {"invalid type: null, expected struct Event at line 1 column 15",
                    "invalid type: null, expected struct Event"}},
                  {"number relation",
                   R"({"relations":[7]})",
                   {"invalid type: integer `7`, expected struct Relation at line 1 column 15",
                    "invalid type: integer `7`, expected struct Relation"}},
              });
}

// Sorting applies at each level of the tree: `after` comes ahead of `appliedRevision`, and within
// the change records `events` moves ahead of `relations`. The direct writer would put
// appliedRevision, before and after in that order.
TEST(ProposalUndoForm, ValueTreeListsKeysInByteOrder) {
  ProposalUndo u;
  u.account_ids = {"a1"};
  u.transaction_ids = {"t1"};
  u.applied_revision = 9;
  EXPECT_EQ(json::to_compact_text(json::record_to_value(u)),
            R"({"accountIds":["a1"],"after":{"entities":[],"events":[],"relations":[]},"appliedRevision":9,)"
            R"("before":{"entities":[],"events":[],"relations":[]},"transactionIds":["t1"]})");
  // A default record has revision 0 and empty id lists, so the lists leave no key while the
  // revision and both change records are still written.
  std::string out;
  json::write_record(out, ProposalUndo{});
  EXPECT_EQ(out, undo_with_revision("0"));
}

// Two layers have to be told apart: the Result says whether reading succeeded, the optional inside
// it whether there was a record. A null gives success with an empty optional, and input that is
// neither null nor a record gives an error.
TEST(ProposalUndoForm, OptionalReadersTakeNullAsNone) {
  // The leading spaces must be skipped before the reader decides between null and a record;
  // looking at the first character alone would miss the null.
  json::Reader reader("  null");
  Result<std::optional<ProposalUndo>> text = json::read_kind<OptionalProposalUndo>(reader);
  ASSERT_TRUE(text.ok());
  EXPECT_FALSE(text->has_value());
  // With a record present the wrapper hands over to the ProposalUndo reader. The first dereference
  // below opens the Result, the arrow opens the optional.
  json::Reader bytes(kBare);
  Result<std::optional<ProposalUndo>> present = json::read_kind<OptionalProposalUndo>(bytes);
  ASSERT_TRUE(present.ok());
  EXPECT_EQ((*present)->applied_revision, 3u);
  // A cut-off null must fail. Deciding on the letter `n` alone would turn damaged input into a
  // valid absence.
  json::Reader broken("nul");
  EXPECT_FALSE(json::read_kind<OptionalProposalUndo>(broken).ok());
  // A default-constructed Value is JSON null, so the tree path must also succeed with nothing in
  // the optional.
  Result<std::optional<ProposalUndo>> value = json::kind_from_value_ref<OptionalProposalUndo>(json::Value());
  ASSERT_TRUE(value.ok());
  EXPECT_FALSE(value->has_value());
  // A value of the wrong type is refused in the record's own words. The message names struct
  // ProposalUndo and does not mention that null would have been accepted.
  Result<std::optional<ProposalUndo>> wrong = json::kind_from_value_ref<OptionalProposalUndo>(json::Value(true));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "invalid type: boolean `true`, expected struct ProposalUndo");
}

}  // namespace
}  // namespace tarnu::capture
