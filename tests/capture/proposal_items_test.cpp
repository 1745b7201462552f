// The four proposal item forms on every input path: key matching, repeats,
// kinds, missing keys, the array form's ends and surplus, and the writers'
// omissions and key order.
#include "capture/proposal_items.hpp"

#include <gtest/gtest.h>

#include "json/record_paths.hpp"

namespace tarnu::capture {
namespace {

using json::testing::accepted;
using json::testing::Case;
using json::testing::check_cases;
using json::testing::check_round_trip;
using json::testing::compact;

// The reader sets are built once at namespace scope and shared by the case tables and the round
// trips below. They are const, so no case can change the set that the next one runs against.
const json::testing::Readers<ProposedRemoval> kRemoval = json::testing::engine_readers<ProposedRemoval>();
const json::testing::Readers<ProposedEntity> kEntityReaders = json::testing::engine_readers<ProposedEntity>();
const json::testing::Readers<ProposedRelation> kRelation = json::testing::engine_readers<ProposedRelation>();
const json::testing::Readers<ProposedEvent> kEvent = json::testing::engine_readers<ProposedEvent>();

// The tail of the unknown-key message lists the keys in declaration order, not in the byte order
// of a value tree. Text and tree cases append the same string, so adding, renaming or reordering a
// key changes each message built from it.
const std::string kRemovalKeys = ", expected one of `id`, `expectedUpdatedAt`, `evidence`";
// The 3 counts the declared keys with the optional one included. It stays the same whichever
// element is missing; the number in front of this tail is the one that varies.
const std::string kRemovalShort = ", expected struct ProposedRemoval with 3 elements";

// In a failing case the first message is for text input and carries a position; the second is for
// a value tree, which has none. An empty second message means that the tree is accepted. A tree
// holds one value per key, so {"id":"a","id":"b"} has already become id = b before the record is
// read, while text still meets the second key and refuses it. Where an output follows the
// messages, it is what the accepted tree writes back.
TEST(ProposedRemovalForm, ObjectForm) {
  // Columns count from 1. In {"Id":"a" the key's closing quote is column 5, in {"id":5 the digit
  // is column 7, and a missing key is known only at the closing brace, column 16 for
  // {"evidence":"q"}. Members are judged in reading order, so {"id":5,"evidence":7} fails on 5 in
  // text but on 7 in a tree, where evidence sorts before id. Missing keys come after all members,
  // which is why zz is reported although evidence is absent too.
  check_cases(
      kRemoval,
      {
          accepted("optional key absent", R"({"id":"a","evidence":"q"})", R"({"id":"a","evidence":"q"})"),
          accepted("null optional key is none and left out", R"({"id":"a","expectedUpdatedAt":null,"evidence":"q"})",
                   R"({"id":"a","evidence":"q"})"),
          accepted("keys in any order", R"({"evidence":"x","expectedUpdatedAt":null,"id":"e1"})",
                   R"({"id":"e1","evidence":"x"})"),
          accepted("present optional key written back", R"({"id":"a","expectedUpdatedAt":"t","evidence":"q"})",
                   R"({"id":"a","expectedUpdatedAt":"t","evidence":"q"})"),
          accepted("escaped key letter is the same key", R"({"\u0069d":"a","evidence":"q"})",
                   R"({"id":"a","evidence":"q"})"),
          accepted("empty texts", R"({"id":"","evidence":""})", R"({"id":"","evidence":""})"),
          {"capitalised key is undeclared",
           R"({"Id":"a","evidence":"q"})",
           {"unknown field `Id`" + kRemovalKeys + " at line 1 column 5", "unknown field `Id`" + kRemovalKeys}},
          {"repeated key: text refuses, a tree keeps the later value",
           R"({"id":"a","id":"b","evidence":"q"})",
           {"duplicate field `id` at line 1 column 14", ""},
           R"({"id":"b","evidence":"q"})"},
          {"a repeat of a null optional key counts",
           R"({"id":"a","expectedUpdatedAt":null,"expectedUpdatedAt":null,"evidence":"q"})",
           {"duplicate field `expectedUpdatedAt` at line 1 column 54", ""}},
          {"missing id names the closing brace",
           R"({"evidence":"q"})",
           {"missing field `id` at line 1 column 16", "missing field `id`"}},
          {"empty object", "{}", {"missing field `id` at line 1 column 2", "missing field `id`"}},
          {"id before evidence when both are absent",
           R"({"expectedUpdatedAt":"t"})",
           {"missing field `id` at line 1 column 25", "missing field `id`"}},
          {"missing evidence",
           R"({"id":"e1"})",
           {"missing field `evidence` at line 1 column 11", "missing field `evidence`"}},
          {"integer text",
           R"({"id":5,"evidence":"q"})",
           {"invalid type: integer `5`, expected a string at line 1 column 7",
            "invalid type: integer `5`, expected a string"}},
          {"null required text",
           R"({"id":null,"evidence":"q"})",
           {"invalid type: null, expected a string at line 1 column 10", "invalid type: null, expected a string"}},
          {"boolean optional text",
           R"({"id":"a","expectedUpdatedAt":true,"evidence":"q"})",
           {"invalid type: boolean `true`, expected a string at line 1 column 34",
            "invalid type: boolean `true`, expected a string"}},
          {"minus zero is a double",
           R"({"id":-0,"evidence":"q"})",
           {"invalid type: floating point `-0.0`, expected a string at line 1 column 8",
            "invalid type: floating point `-0.0`, expected a string"}},
          {"integer zero optional text",
           R"({"id":"e1","expectedUpdatedAt":0,"evidence":"x"})",
           {"invalid type: integer `0`, expected a string at line 1 column 32",
            "invalid type: integer `0`, expected a string"}},
          {"text order versus byte order",
           R"({"id":5,"evidence":7})",
           {"invalid type: integer `5`, expected a string at line 1 column 7",
            "invalid type: integer `7`, expected a string"}},
          {"undeclared key before a missing one",
           R"({"zz":1,"id":"a"})",
           {"unknown field `zz`" + kRemovalKeys + " at line 1 column 5", "unknown field `zz`" + kRemovalKeys}},
          {"undeclared key after a present one",
           R"({"id":"a","zz":1})",
           {"unknown field `zz`" + kRemovalKeys + " at line 1 column 14", "unknown field `zz`" + kRemovalKeys}},
      });
}

// The array form fills keys by position, so an optional key in the middle cannot be skipped: in
// ["a","q"] the q becomes expectedUpdatedAt and evidence is the missing one. Passing null at index
// 1 is the way to leave it out. The length in the message is the index of the first required key
// without an element. For ["a"] that is 2, not 1, because the absent optional key at index 1
// counts as none and reading moves on to evidence.
TEST(ProposedRemovalForm, ArrayFormAndOtherKinds) {
  // Surplus is looked for only once the declared elements have been read, so ["a","t",5,"x"]
  // reports the 5 and not the length. With good elements, text stops at the first surplus
  // character, column 14 of ["a","t","q","x"], and never learns the full length. The tree readers
  // do know it and report 4, in two different wordings, which is why this case lists four messages
  // instead of two.
  check_cases(kRemoval,
              {
                  accepted("null optional element", R"(["a",null,"q"])", R"({"id":"a","evidence":"q"})"),
                  accepted("all three", R"(["a","t","q"])", R"({"id":"a","expectedUpdatedAt":"t","evidence":"q"})"),
                  {"two elements: the second is expectedUpdatedAt",
                   R"(["a","q"])",
                   {"invalid length 2" + kRemovalShort + " at line 1 column 9", "invalid length 2" + kRemovalShort}},
                  {"one element passes over the optional key",
                   R"(["a"])",
                   {"invalid length 2" + kRemovalShort + " at line 1 column 5", "invalid length 2" + kRemovalShort}},
                  {"empty array",
                   "[]",
                   {"invalid length 0" + kRemovalShort + " at line 1 column 2", "invalid length 0" + kRemovalShort}},
                  {"surplus element",
                   R"(["a","t","q","x"])",
                   {"trailing characters at line 1 column 14", "invalid length 4, expected fewer elements in array",
                    "invalid length 4, expected 3 elements in sequence",
                    "invalid length 4, expected 3 elements in sequence"}},
                  {"declared elements are judged before the surplus",
                   R"(["a","t",5,"x"])",
                   {"invalid type: integer `5`, expected a string at line 1 column 10",
                    "invalid type: integer `5`, expected a string"}},
                  {"integer",
                   "7",
                   {"invalid type: integer `7`, expected struct ProposedRemoval at line 1 column 1",
                    "invalid type: integer `7`, expected struct ProposedRemoval"}},
                  {"boolean",
                   "true",
                   {"invalid type: boolean `true`, expected struct ProposedRemoval at line 1 column 4",
                    "invalid type: boolean `true`, expected struct ProposedRemoval"}},
                  {"null",
                   "null",
                   {"invalid type: null, expected struct ProposedRemoval at line 1 column 4",
                    "invalid type: null, expected struct ProposedRemoval"}},
                  {"string",
                   R"("x")",
                   {R"(invalid type: string "x", expected struct ProposedRemoval at line 1 column 3)",
                    R"(invalid type: string "x", expected struct ProposedRemoval)"}},
              });
}

// The three declared elements are filled before the comma, so this is not a length fault: a
// closing bracket stands where another value would have to follow. That separates it from the
// surplus case above, where a fourth value does follow and the message is about trailing
// characters.
TEST(ProposedRemovalForm, TrailingCommaAfterLastElementOnTextPaths) {
  for (auto read : {&json::read_record<ProposedRemoval>, &json::read_record<ProposedRemoval>}) {
    Result<ProposedRemoval> r = json::read_document<ProposedRemoval>(
        R"(["a","t","q",])", [read](json::Reader& reader) { return read(reader); });
    // The assertion leaves the test when the input is accepted, so that error() is asked only of a
    // failed result.
    ASSERT_FALSE(r.ok());
    // The position is cut off before comparing, so only the wording is pinned here, not the
    // column.
    EXPECT_EQ(json::testing::strip_position(r.error()), "trailing comma");
  }
}

// The direct writer follows declaration order, while the tree sorts by byte: evidence comes before
// expectedUpdatedAt because v (0x76) is less than x (0x78), and id comes last. Anything that
// compares output text has to know which of the two routes produced it.
TEST(ProposedRemovalForm, ValueTreeListsKeysInByteOrder) {
  const ProposedRemoval removal{"e1", "2024-01-01T00:00:00Z", "x"};
  EXPECT_EQ(compact(removal), R"({"id":"e1","expectedUpdatedAt":"2024-01-01T00:00:00Z","evidence":"x"})");
  EXPECT_EQ(json::to_compact_text(json::record_to_value(removal)),
            R"({"evidence":"x","expectedUpdatedAt":"2024-01-01T00:00:00Z","id":"e1"})");
  // Without the optional text the tree has no expectedUpdatedAt member at all, rather than one
  // holding null, which matches what the direct writer does.
  const ProposedRemoval bare{"e1", std::nullopt, "x"};
  EXPECT_EQ(json::to_compact_text(json::record_to_value(bare)), R"({"evidence":"x","id":"e1"})");
}

// Two spaces per level, one space after the colon and no newline after the closing brace. The
// omitted optional key must leave neither a blank line nor a stray comma between id and evidence.
TEST(ProposedRemovalForm, IndentedLayout) {
  std::string out;
  json::PrettyWriter w(out);
  json::write_record(w, ProposedRemoval{"a", std::nullopt, "q"});
  EXPECT_EQ(out, "{\n  \"id\": \"a\",\n  \"evidence\": \"q\"\n}");
}

// LF and TAB have short escapes, while the other two control characters take the four-digit form
// with lower-case hex. U+007F, the slash and the two UTF-8 bytes of é pass through unchanged, so
// 10 input bytes become 24.
TEST(ProposedRemovalForm, TextsEscapeOnlyQuoteBackslashAndControls) {
  // '"', '\', LF, TAB, U+0001, U+001F, U+007F, '/', 'é'.
  const std::string text = "\"\\\n\t\x01\x1f\x7f/\xc3\xa9";
  std::string out;
  json::CompactWriter w(out);
  json::write_record(w, ProposedRemoval{text, std::nullopt, ""});
  const std::string quoted = "\\\"\\\\\\n\\t\\u0001\\u001f\x7f/\xc3\xa9";
  // This checks the hand-written expectation, not the writer: four two-byte escapes (8), two
  // six-byte escapes (12) and four bytes passed through (4) make 24. A slip in the doubled
  // backslashes would show here first.
  EXPECT_EQ(quoted.size(), 24u);
  EXPECT_EQ(out, "{\"id\":\"" + quoted + "\",\"evidence\":\"\"}");
}

// This order is also the order of positions in the array form: ref, id and expectedUpdatedAt take
// indexes 0 to 2, the required keys take 3 to 8, and attributesToRemove takes 9.
const std::string kEntityKeys =
    ", expected one of `ref`, `id`, `expectedUpdatedAt`, `name`, `type`, `status`, `attributes`, "
    "`notes`, `evidence`, `attributesToRemove`";
const std::string kEntityShort = ", expected struct ProposedEntity with 10 elements";
// Empty texts and an empty attributes map are written, because these keys are required. The string
// is therefore both a valid input and the exact output for an entity with nothing filled in.
const std::string kMinimalEntity = R"({"name":"","type":"","status":"","attributes":{},"notes":"","evidence":""})";

// The six required keys around one extra member.
std::string entity_with(const std::string& extra) {
  // The fixed text holds only five of the required keys, so extra has to bring attributes itself
  // unless a case wants it missing. The text before extra is 33 characters long, so extra starts
  // at column 34, and the columns in the cases that use this helper are counted from there.
  return R"({"name":"","type":"","status":"",)" + extra + R"(,"notes":"","evidence":""})";
}

TEST(ProposedEntityForm, ObjectForm) {
  // The cases reuse this literal as expected output, so its length is pinned before the table
  // runs. ASSERT stops the test at once if the literal has been edited.
  ASSERT_EQ(kMinimalEntity.size(), 74u);
  // Repeats are treated differently by level. A repeated record key is refused in text, but inside
  // attributes the later value wins on every path, so {"b":1,"a":2,"b":3} is written as a = 2, b =
  // 3. Numbers keep their kind: 1e2 is floating and comes back as 100.0, while 7 stays an integer.
  // A list where a map is expected is reported before its bracket is consumed: 33 characters plus
  // the 13 of the quoted key and colon give column 46, whereas null is consumed first and gives
  // 50.
  check_cases(
      kEntityReaders,
      {
          accepted("six required keys", kMinimalEntity, kMinimalEntity),
          accepted("null optional texts are left out",
                   R"({"ref":null,"id":null,"expectedUpdatedAt":null,"name":"","type":"","status":"",)"
                   R"("attributes":{},"notes":"","evidence":""})",
                   kMinimalEntity),
          accepted("empty attributesToRemove is left out", entity_with(R"("attributes":{},"attributesToRemove":[])"),
                   kMinimalEntity),
          accepted("attributes written in byte order, later repeat wins",
                   entity_with(R"("attributes":{"b":1,"a":2,"b":3})"),
                   R"({"name":"","type":"","status":"","attributes":{"a":2,"b":3},"notes":"","evidence":""})"),
          accepted("attribute values of every kind",
                   entity_with(R"("attributes":{"":null,"x":[7,-2,1e2,"s",{"z":true}],"y":1.5})"),
                   R"({"name":"","type":"","status":"","attributes":{"":null,"x":[7,-2,100.0,"s",{"z":true}],)"
                   R"("y":1.5},"notes":"","evidence":""})"),
          {"empty object", "{}", {"missing field `name` at line 1 column 2", "missing field `name`"}},
          {"only evidence",
           R"({"evidence":""})",
           {"missing field `name` at line 1 column 15", "missing field `name`"}},
          {"attributes missing",
           R"({"name":"","type":"","status":"","notes":"","evidence":""})",
           {"missing field `attributes` at line 1 column 58", "missing field `attributes`"}},
          {"missing type names the closing brace",
           R"({"name":"a"})",
           {"missing field `type` at line 1 column 12", "missing field `type`"}},
          {"null attributesToRemove",
           entity_with(R"("attributes":{},"attributesToRemove":null)"),
           {"invalid type: null, expected a sequence at line 1 column 74",
            "invalid type: null, expected a sequence"}},
          {"non-text element of attributesToRemove",
           entity_with(R"("attributes":{},"attributesToRemove":["a",1])"),
           {"invalid type: integer `1`, expected a string at line 1 column 76",
            "invalid type: integer `1`, expected a string"}},
          {"null attributes",
           entity_with(R"("attributes":null)"),
           {"invalid type: null, expected a map at line 1 column 50", "invalid type: null, expected a map"}},
          {"array attributes",
           entity_with(R"("attributes":[])"),
           {"invalid type: sequence, expected a map at line 1 column 46", "invalid type: sequence, expected a map"}},
          {"null name",
           R"({"name":null})",
           {"invalid type: null, expected a string at line 1 column 12", "invalid type: null, expected a string"}},
          {"integer ref",
           R"({"ref":5})",
           {"invalid type: integer `5`, expected a string at line 1 column 8",
            "invalid type: integer `5`, expected a string"}},
          {"capitalised key",
           R"({"Name":""})",
           {"unknown field `Name`" + kEntityKeys + " at line 1 column 7", "unknown field `Name`" + kEntityKeys}},
          {"key of the stored entity",
           R"({"fields":[]})",
           {"unknown field `fields`" + kEntityKeys + " at line 1 column 9", "unknown field `fields`" + kEntityKeys}},
          {"repeated valid name",
           R"({"name":"a","name":"a"})",
           {"duplicate field `name` at line 1 column 18", "missing field `type`"}},
          {"null ref then ref: text refuses, a tree keeps the text",
           R"({"ref":null,"ref":"r","name":"","type":"","status":"","attributes":{},"notes":"","evidence":""})",
           {"duplicate field `ref` at line 1 column 17", ""},
           R"({"ref":"r","name":"","type":"","status":"","attributes":{},"notes":"","evidence":""})"},
          {"document order versus byte order",
           R"({"type":1,"name":2})",
           {"invalid type: integer `1`, expected a string at line 1 column 9",
            "invalid type: integer `2`, expected a string"}},
          {"a record expected",
           "true",
           {"invalid type: boolean `true`, expected struct ProposedEntity at line 1 column 4",
            "invalid type: boolean `true`, expected struct ProposedEntity"}},
      });
}

// The three leading optional keys may be absent even from an empty array, so reading gets as far
// as name at index 3 and reports length 3, the same as for three nulls. With five elements the
// first gap is status at index 5.
TEST(ProposedEntityForm, ArrayForm) {
  // The closing bracket is left off so that a case can either end the array here or append more.
  // The text is 37 characters long; after ,[], the surplus 7 therefore stands at column 42. Nine
  // elements are enough, because only the optional attributesToRemove remains.
  const std::string nine = R"([null,null,null,"n","t","s",{},"","e")";
  check_cases(
      kEntityReaders,
      {
          {"empty array: the three optional keys pass",
           "[]",
           {"invalid length 3" + kEntityShort + " at line 1 column 2", "invalid length 3" + kEntityShort}},
          {"three nulls",
           "[null,null,null]",
           {"invalid length 3" + kEntityShort + " at line 1 column 16", "invalid length 3" + kEntityShort}},
          {"five elements",
           R"([null,null,null,"n","t"])",
           {"invalid length 5" + kEntityShort + " at line 1 column 24", "invalid length 5" + kEntityShort}},
          accepted("nine elements", nine + "]",
                   R"({"name":"n","type":"t","status":"s","attributes":{},"notes":"","evidence":"e"})"),
          accepted("ten elements", R"(["r",null,"u","n","t","s",{"k":1},"","e",["x"]])",
                   R"({"ref":"r","expectedUpdatedAt":"u","name":"n","type":"t","status":"s","attributes":{"k":1},)"
                   R"("notes":"","evidence":"e","attributesToRemove":["x"]})"),
          {"eleven elements",
           nine + R"(,[],7])",
           {"trailing characters at line 1 column 42", "invalid length 11, expected fewer elements in array",
            "invalid length 11, expected 10 elements in sequence",
            "invalid length 11, expected 10 elements in sequence"}},
      });
}

// An absent optional text and an empty attributesToRemove produce no key, whereas the required
// texts and attributes are written even when empty. That is how an entity carrying a ref and one
// carrying an id share one type without null members in the output.
TEST(ProposedEntityForm, WritersOmitAbsentNamesAndKeepDeclarationOrder) {
  ProposedEntity create;
  create.ref = "new1";
  create.name = "n";
  EXPECT_EQ(compact(create),
            R"({"ref":"new1","name":"n","type":"","status":"","attributes":{},"notes":"","evidence":""})");
  ProposedEntity update;
  update.id = "e1";
  update.expected_updated_at = "t";
  // The list is kept as given: the same name twice is neither merged nor sorted by the writers.
  update.attributes_to_remove = {"a", "a"};
  EXPECT_EQ(compact(update), R"({"id":"e1","expectedUpdatedAt":"t","name":"","type":"","status":"","attributes":{},)"
                             R"("notes":"","evidence":"","attributesToRemove":["a","a"]})");
  // In the tree attributes sorts before attributesToRemove, since a key that is a prefix of
  // another comes first. The list itself keeps its order, as only object keys are sorted.
  EXPECT_EQ(json::to_compact_text(json::record_to_value(update)),
            R"({"attributes":{},"attributesToRemove":["a","a"],"evidence":"","expectedUpdatedAt":"t",)"
            R"("id":"e1","name":"","notes":"","status":"","type":""})");
}

// The values are chosen to need care in writing: quotes inside name, a line break in notes, a
// non-ASCII evidence text, and nested attribute values. The ref is left unset so that an absent
// optional text goes through the same trip as two present ones.
TEST(ProposedEntityForm, RoundTrip) {
  ProposedEntity e;
  e.id = "e1";
  e.expected_updated_at = "2024-01-01T00:00:00+00:00";
  e.name = "Mail \"main\"";
  e.type = "Email";
  e.status = "ACTIVE";
  e.attributes.insert("address", json::Value("a@example.org"));
  // The list mixes an unsigned, a negative, a floating and a null element. The 2.0 has to be
  // written with its fraction, as 100.0 is in the object cases, or it would be read back as an
  // integer.
  e.attributes.insert("limits", json::Value(json::Array{json::Value(uint64_t{7}), json::Value(int64_t{-3}),
                                                        json::Value(2.0), json::Value(nullptr)}));
  e.notes = "line\nbreak";
  e.evidence = "é";
  e.attributes_to_remove = {"old"};
  check_round_trip(kEntityReaders, e);
}

const std::string kRelationKeys = ", expected one of `from`, `to`, `type`, `note`, `evidence`";
// All five keys are required here, so the reported length is simply the number of elements given:
// 4 for ["a","b","OWNS",""]. Nothing is passed over as in the two forms above.
const std::string kRelationShort = ", expected struct ProposedRelation with 5 elements";
const std::string kRelationText = R"({"from":"a","to":"b","type":"OWNS","note":"","evidence":"q"})";

// One table covers both forms, since no optional key complicates them. The empty note in the
// shared text shows that required means present, not filled: "" is accepted, while null is refused
// as a wrong type.
TEST(ProposedRelationForm, EveryPath) {
  // A repeated key shows the difference between the paths again. For {"from":"a","from":"b"} text
  // stops at the second key, column 18, before any missing key is looked for. The tree holds just
  // from = b, gets past it and then reports to, the next required key in declaration order.
  check_cases(
      kRelation,
      {
          accepted("declaration order", kRelationText, kRelationText),
          accepted("any order", R"({"evidence":"q","note":"","type":"OWNS","to":"b","from":"a"})", kRelationText),
          accepted("array form", R"(["a","b","OWNS","","q"])", kRelationText),
          {"empty object", "{}", {"missing field `from` at line 1 column 2", "missing field `from`"}},
          {"only to", R"({"to":"b"})", {"missing field `from` at line 1 column 10", "missing field `from`"}},
          {"lacking evidence",
           R"({"from":"a","to":"b","type":"OWNS","note":""})",
           {"missing field `evidence` at line 1 column 45", "missing field `evidence`"}},
          {"sixth key",
           R"({"from":"a","to":"b","type":"OWNS","note":"","evidence":"q","weight":1})",
           {"unknown field `weight`" + kRelationKeys + " at line 1 column 68",
            "unknown field `weight`" + kRelationKeys}},
          {"key of the stored relation",
           R"({"sourceId":"a"})",
           {"unknown field `sourceId`" + kRelationKeys + " at line 1 column 11",
            "unknown field `sourceId`" + kRelationKeys}},
          {"capitalised key",
           R"({"From":"a"})",
           {"unknown field `From`" + kRelationKeys + " at line 1 column 7", "unknown field `From`" + kRelationKeys}},
          {"null note",
           R"({"note":null})",
           {"invalid type: null, expected a string at line 1 column 12", "invalid type: null, expected a string"}},
          {"repeated from, other keys absent",
           R"({"from":"a","from":"b"})",
           {"duplicate field `from` at line 1 column 18", "missing field `to`"}},
          {"document order versus byte order",
           R"({"type":1,"from":2})",
           {"invalid type: integer `1`, expected a string at line 1 column 9",
            "invalid type: integer `2`, expected a string"}},
          {"four texts",
           R"(["a","b","OWNS",""])",
           {"invalid length 4" + kRelationShort + " at line 1 column 19", "invalid length 4" + kRelationShort}},
          {"third element a number",
           R"(["a","b",7,"",""])",
           {"invalid type: integer `7`, expected a string at line 1 column 10",
            "invalid type: integer `7`, expected a string"}},
          {"six texts",
           R"(["a","b","OWNS","","q","x"])",
           {"trailing characters at line 1 column 24", "invalid length 6, expected fewer elements in array",
            "invalid length 6, expected 5 elements in sequence",
            "invalid length 6, expected 5 elements in sequence"}},
          {"null record",
           "null",
           {"invalid type: null, expected struct ProposedRelation at line 1 column 4",
            "invalid type: null, expected struct ProposedRelation"}},
      });
  // Byte order moves evidence to the front and puts to before type, since o is less than y in the
  // second letter.
  EXPECT_EQ(json::to_compact_text(json::record_to_value(ProposedRelation{"a", "b", "OWNS", "", "q"})),
            R"({"evidence":"q","from":"a","note":"","to":"b","type":"OWNS"})");
}

const std::string kEventKeys =
    ", expected one of `entityRef`, `type`, `dueAt`, `precision`, `policy`, `note`, `evidence`";
// Seven required keys and no optional one, so a short array reports its own element count, as for
// relations.
const std::string kEventShort = ", expected struct ProposedEvent with 7 elements";
// The dueAt text is empty on purpose: an unknown date is carried as "" and the key must still be
// there. Leaving it out or passing null both fail, as the cases below show.
const std::string kEventText =
    R"({"entityRef":"r","type":"EXPIRY","dueAt":"","precision":"unknown","policy":"MANUAL","note":"","evidence":"q"})";

TEST(ProposedEventForm, EveryPath) {
  // In {"type":1,"dueAt":2} the text path fails on 1, the first value written, and the tree fails
  // on 2, because dueAt sorts before type. Keys match exactly, so duePrecision and EntityRef are
  // refused as undeclared; the message ends at the key's closing quote, column 15 for
  // {"duePrecision".
  check_cases(
      kEvent,
      {
          accepted("declaration order", kEventText, kEventText),
          accepted("any order",
                   R"({"evidence":"q","note":"","policy":"MANUAL","precision":"unknown","dueAt":"","type":"EXPIRY",)"
                   R"("entityRef":"r"})",
                   kEventText),
          accepted("array form", R"(["r","EXPIRY","","unknown","MANUAL","","q"])", kEventText),
          {"empty object", "{}", {"missing field `entityRef` at line 1 column 2", "missing field `entityRef`"}},
          {"without dueAt",
           R"({"entityRef":"r","type":"EXPIRY","precision":"","policy":"","note":"","evidence":""})",
           {"missing field `dueAt` at line 1 column 84", "missing field `dueAt`"}},
          {"null dueAt",
           R"({"dueAt":null})",
           {"invalid type: null, expected a string at line 1 column 13", "invalid type: null, expected a string"}},
          {"key of the stored event",
           R"({"duePrecision":"day"})",
           {"unknown field `duePrecision`" + kEventKeys + " at line 1 column 15",
            "unknown field `duePrecision`" + kEventKeys}},
          {"capitalised key",
           R"({"EntityRef":"r"})",
           {"unknown field `EntityRef`" + kEventKeys + " at line 1 column 12",
            "unknown field `EntityRef`" + kEventKeys}},
          {"repeated note",
           R"({"note":"","note":""})",
           {"duplicate field `note` at line 1 column 17", "missing field `entityRef`"}},
          {"document order versus byte order",
           R"({"type":1,"dueAt":2})",
           {"invalid type: integer `1`, expected a string at line 1 column 9",
            "invalid type: integer `2`, expected a string"}},
          {"six texts",
           R"(["r","EXPIRY","","unknown","MANUAL",""])",
           {"invalid length 6" + kEventShort + " at line 1 column 39", "invalid length 6" + kEventShort}},
          {"fourth element a number",
           R"(["r","EXPIRY","",7,"MANUAL","","q"])",
           {"invalid type: integer `7`, expected a string at line 1 column 18",
            "invalid type: integer `7`, expected a string"}},
          {"eight texts",
           R"(["r","EXPIRY","","unknown","MANUAL","","q","x"])",
           {"trailing characters at line 1 column 44", "invalid length 8, expected fewer elements in array",
            "invalid length 8, expected 7 elements in sequence",
            "invalid length 8, expected 7 elements in sequence"}},
          {"boolean record",
           "false",
           {"invalid type: boolean `false`, expected struct ProposedEvent at line 1 column 5",
            "invalid type: boolean `false`, expected struct ProposedEvent"}},
      });
  // Sorted by byte, entityRef comes before evidence (n before v) and policy before precision (o
  // before r). The empty dueAt and note stay in the tree, as only absent optional keys are
  // dropped.
  EXPECT_EQ(
      json::to_compact_text(json::record_to_value(ProposedEvent{"r", "EXPIRY", "", "unknown", "MANUAL", "", "q"})),
      R"({"dueAt":"","entityRef":"r","evidence":"q","note":"","policy":"MANUAL","precision":"unknown",)"
      R"("type":"EXPIRY"})");
}

// The second removal leaves its optional text unset and the other two empty, so none and "" have
// to stay distinct. The relation's note is a lone tab, which must be escaped on writing. The
// event's dates and kinds are plain texts to this form, so "2025-06" goes through as it stands.
TEST(ProposalItems, RoundTrip) {
  check_round_trip(kRemoval, ProposedRemoval{"e1", "t", "x"});
  check_round_trip(kRemoval, ProposedRemoval{"", std::nullopt, ""});
  check_round_trip(kRelation, ProposedRelation{"a", "b", "USES", "\t", "q"});
  check_round_trip(kEvent, ProposedEvent{"r", "RENEWAL", "2025-06", "month", "AUTO_RENEW", "n", "e"});
}

}  // namespace
}  // namespace tarnu::capture
