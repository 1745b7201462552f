// Reading the five graph records on every input path: which input each path
// accepts, which error text (and, from text, which position) it answers, and
// what the defaults become.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/graph_records.hpp"
#include "json/record_paths.hpp"
#include "platform/clock.hpp"

namespace tarnu::domain {
namespace {

using EntityList = json::ListOf<json::RecordOf<Entity>>;
using OptionalSourceOfTruth = json::Nullable<json::RecordOf<SourceOfTruth>>;

using json::testing::Expect;
using json::testing::kAllPaths;
using json::testing::Path;
using json::testing::path_name;
using json::testing::Readers;

// Each constant bundles the read functions of one record type. The tests hand it to check or
// check_reads_as, which are templates and so serve all five types with the same code.
const Readers<Entity> kEntity = json::testing::engine_readers<Entity>();
const Readers<Field> kField = json::testing::engine_readers<Field>();
const Readers<SourceOfTruth> kSource = json::testing::engine_readers<SourceOfTruth>();
const Readers<Relation> kRelation = json::testing::engine_readers<Relation>();
const Readers<Event> kEvent = json::testing::engine_readers<Event>();

// These lists spell the JSON keys in the order the error text shows them, so adding, renaming or
// reordering a key of a record also changes the text expected for its undeclared keys.
const std::string kEntityKeys =
    "expected one of `id`, `name`, `templateId`, `category`, `status`, `privacy`, `tags`, `fields`, "
    "`createdAt`, `updatedAt`";
const std::string kFieldKeys =
    "expected one of `id`, `entityId`, `key`, `valueType`, `value`, `privacy`, `searchable`, `sourceOfTruth`";
const std::string kSourceKeys = "expected one of `kind`, `provider`, `reference`";
const std::string kRelationKeys =
    "expected one of `id`, `sourceId`, `type`, `targetId`, `note`, `privacy`, `createdAt`";
const std::string kEventKeys =
    "expected one of `id`, `entityId`, `type`, `dueAt`, `duePrecision`, `recurrence`, `policy`, `status`, `note`";

// Builds the error expected from text input, where the position is part of the message. The line
// is fixed at 1, so this suits one-line inputs. Columns count from 1: `{}` lacking a key answers
// column 2, the closing brace.
std::string at(const std::string& message, int column) {
  return message + " at line 1 column " + std::to_string(column);
}

// One table row. In `expect` the first text is the answer to text input, position included, and
// the second is the answer from a parsed tree, which has no position of its own. Further texts
// appear where the tree paths word the same refusal differently.
struct Case {
  const char* what;
  // Owned, because many rows join a shared prefix and a tail at run time.
  std::string input;
  Expect expect;
};

// A clock that moves on by one millisecond at every reading, so each default
// time shows which reading it came from.
class GraphRecordRead : public ::testing::Test {
 protected:
  void SetUp() override { restart_clock(); }
  void TearDown() override { platform::set_clock_for_testing(nullptr); }

  void restart_clock() {
    // A new counter rather than a reset of the old one, so a clock installed earlier cannot
    // disturb the count of the new one.
    readings_ = std::make_shared<int>(0);
    // The lambda captures this copy and not `this`, so it shares ownership of the counter and does
    // not depend on the fixture still being alive.
    auto readings = readings_;
    platform::set_clock_for_testing([readings] {
      // Counting comes before the time is built, so the first reading is 1 and gives 1'000'000
      // nanoseconds, or .001 of a second. Up to 999 readings stay within the same second.
      ++*readings;
      return platform::UtcTime{1'700'000'000, static_cast<uint32_t>(*readings) * 1'000'000};
    });
  }
  // Readings since the last restart_clock. Zero shows that no default time was made.
  int readings() const { return *readings_; }

  // Runs every row on every path. The clock is not restarted between rows, so a row here must not
  // depend on the value of a default time; check_reads_as is the helper for that.
  template <class R>
  void check(const Readers<R>& readers, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // The failing check sits inside a shared helper, so the trace is what ties a failure to its
      // row.
      SCOPED_TRACE(std::string(c.what) + " / " + c.input);
      json::testing::check_every_path(readers, c.input, c.expect);
    }
  }

  // Reads `input` on every path with a fresh clock; each must give `expected`.
  template <class R>
  void check_reads_as(const Readers<R>& readers, const std::string& input, const R& expected) {
    for (Path p : kAllPaths) {
      // Without a restart for each path, the second path would get .003 and .004 as its default
      // times and could not equal the same expected record.
      restart_clock();
      Result<R> result = json::testing::read_via(readers, p, input);
      // A failed ASSERT returns from this helper before `*result` is touched, which skips the
      // remaining paths, but the calling test still goes on to its next line.
      ASSERT_TRUE(result.ok()) << path_name(p) << " / " << input << ": " << result.error();
      EXPECT_EQ(*result, expected) << path_name(p) << " / " << input;
    }
  }

  // Shared with the installed clock lambda, which increments it; the fixture itself just reads it.
  std::shared_ptr<int> readings_;
};

// The default times after one and two readings of the fixture's clock. They change if its base
// second or its step of one millisecond changes.
const std::string kFirstReading = "2023-11-14T22:13:20.001+00:00";
const std::string kSecondReading = "2023-11-14T22:13:20.002+00:00";

// From text, the column is that of the last character read when the refusal is made. For an
// undeclared or repeated key that is its closing quote, so `{"colour":1}` gives 9. For a value of
// the wrong type it is the value's last character, as with the null that ends at column 36. For a
// missing key or a short array it is the closing brace or bracket.
TEST_F(GraphRecordRead, EntityRefusals) {
  // One element more than the ten members. From text the refusal comes at the first character of
  // the surplus element: the tenth, "t2", ends at column 41, the comma is 42 and "x" starts at 43.
  // The tree paths know the whole length and report 11.
  const std::string long_array = R"(["a","b",null,"c","s","p",[],[],"t1","t2","x"])";
  // Missing keys are looked for after all present keys are read, so an undeclared or badly typed
  // key is reported first. Trees hand over their keys sorted by bytes: in `{"zzz":1,"id":5}` text
  // stops at `zzz`, but a tree meets `id` first and reports the integer. Null stands for absence
  // at `templateId` alone; at `category` or `tags` it is a type error and does not bring in the
  // default. A repeated key is refused from text even when the first value was null or both are
  // equal.
  check(
      kEntity,
      {
          {"empty object", "{}", {at("missing field `id`", 2), "missing field `id`"}},
          {"only name", R"({"name":"n"})", {at("missing field `id`", 12), "missing field `id`"}},
          {"only id", R"({"id":"a"})", {at("missing field `name`", 10), "missing field `name`"}},
          {"undeclared key wins over missing keys",
           R"({"colour":1})",
           {at("unknown field `colour`, " + kEntityKeys, 9), "unknown field `colour`, " + kEntityKeys}},
          {"letter case differs",
           R"({"Id":"a","name":"n"})",
           {at("unknown field `Id`, " + kEntityKeys, 5), "unknown field `Id`, " + kEntityKeys}},
          {"snake case is not the key",
           R"({"id":"a","name":"n","created_at":"t"})",
           {at("unknown field `created_at`, " + kEntityKeys, 33), "unknown field `created_at`, " + kEntityKeys}},
          {"text meets keys in document order, trees in byte order",
           R"({"zzz":1,"id":5})",
           {at("unknown field `zzz`, " + kEntityKeys, 6), "invalid type: integer `5`, expected a string"}},
          {"undeclared zeta before alpha",
           R"({"zeta":1,"alpha":2})",
           {at("unknown field `zeta`, " + kEntityKeys, 7), "unknown field `alpha`, " + kEntityKeys}},
          {"repeat after null",
           R"({"id":"a","name":"n","templateId":null,"templateId":"t"})",
           {at("duplicate field `templateId`", 51), ""}},
          {"repeat of an equal value", R"({"id":"a","name":"n","id":"a"})", {at("duplicate field `id`", 25), ""}},
          {"null category is no default",
           R"({"id":"a","name":"n","category":null})",
           {at("invalid type: null, expected a string", 36), "invalid type: null, expected a string"}},
          {"null tags",
           R"({"id":"a","name":"n","tags":null})",
           {at("invalid type: null, expected a sequence", 32), "invalid type: null, expected a sequence"}},
          {"tag not a text",
           R"({"id":"a","name":"n","tags":["x",1]})",
           {at("invalid type: integer `1`, expected a string", 34), "invalid type: integer `1`, expected a string"}},
          {"bad field passes its own error",
           R"({"id":"a","name":"n","fields":[{}]})",
           {at("missing field `id`", 33), "missing field `id`"}},
          {"field without value",
           R"({"id":"a","name":"n","fields":[{"id":"f","entityId":"a","key":"k","valueType":"text"}]})",
           {at("missing field `value`", 85), "missing field `value`"}},
          {"field list element of the wrong kind",
           R"({"id":"a","name":"n","fields":[7]})",
           {at("invalid type: integer `7`, expected struct Field", 32),
            "invalid type: integer `7`, expected struct Field"}},
          {"empty array",
           "[]",
           {at("invalid length 0, expected struct Entity with 10 elements", 2),
            "invalid length 0, expected struct Entity with 10 elements"}},
          {"two elements",
           R"(["a","b"])",
           {at("invalid length 2, expected struct Entity with 10 elements", 9),
            "invalid length 2, expected struct Entity with 10 elements"}},
          {"null fourth element",
           R"(["a","b",null,null])",
           {at("invalid type: null, expected a string", 18), "invalid type: null, expected a string"}},
          {"eleven elements",
           long_array,
           {at("trailing characters", 43), "invalid length 11, expected fewer elements in array",
            "invalid length 11, expected 10 elements in sequence",
            "invalid length 11, expected 10 elements in sequence"}},
          {"true",
           "true",
           {at("invalid type: boolean `true`, expected struct Entity", 4),
            "invalid type: boolean `true`, expected struct Entity"}},
          {"null",
           "null",
           {at("invalid type: null, expected struct Entity", 4), "invalid type: null, expected struct Entity"}},
          {"a text",
           R"("e")",
           {at("invalid type: string \"e\", expected struct Entity", 3),
            "invalid type: string \"e\", expected struct Entity"}},
      });
}

TEST_F(GraphRecordRead, EntityDefaultsAreMadePerAbsentKey) {
  // `created_at` is filled before `updated_at`, so they get the first and second readings and
  // differ by a millisecond. Reading the clock once for both, or in the other order, would fail
  // here.
  const Entity expected{"a", "n", std::nullopt, "", "ACTIVE", "PRIVATE", {}, {}, kFirstReading, kSecondReading};
  check_reads_as(kEntity, R"({"id":"a","name":"n"})", expected);
  // The order of the keys does not matter, and a null `templateId` equals an absent one.
  check_reads_as(kEntity, R"({"name":"n","id":"a","templateId":null})", expected);
  // The shortest array that is accepted. `templateId` must be present by position, if just as
  // null, since two elements are refused; from the fourth element on, the defaults step in.
  check_reads_as(kEntity, R"(["a","n",null])", expected);
  // Eight elements: both times still come from the clock.
  check_reads_as(kEntity, R"(["a","n","t","c","S","P",["x"],[]])",
                 Entity{"a", "n", "t", "c", "S", "P", {"x"}, {}, kFirstReading, kSecondReading});

  // Present keys keep their values, the empty text included; no clock reading.
  restart_clock();
  Result<Entity> full = json::testing::read_via(
      kEntity, Path::Text,
      R"({"id":"a","name":"n","templateId":"t","category":"","status":"","privacy":"secret","tags":[],"fields":[],"createdAt":"c","updatedAt":"u"})");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(*full, (Entity{"a", "n", "t", "", "", "secret", {}, {}, "c", "u"}));
  EXPECT_EQ(readings(), 0);
}

// The first record lacks both times and takes readings 1 and 2. The second lacks `createdAt` alone
// and takes reading 3, while its given "u" costs no reading, so three in total.
TEST_F(GraphRecordRead, EntityListReadsTheClockForEachRecord) {
  for (Path p : kAllPaths) {
    restart_clock();
    // The `Readers` bundle handles a single record, so the list has to choose its own read
    // function for each path.
    auto read = [&]() -> Result<std::vector<Entity>> {
      const std::string text = R"([{"id":"a","name":"n"},{"id":"b","name":"m","updatedAt":"u"}])";
      using List = EntityList;
      // Text and bytes go through the same call here; the other three paths start from a parsed
      // tree.
      if (p == Path::Text || p == Path::Bytes)
        return json::read_document<std::vector<Entity>>(text, &json::read_kind<List>);
      Result<json::Value> tree = json::parse_value(text);
      if (p == Path::ValueBorrowed) return json::kind_from_value_ref<List>(*tree);
      // The tree is given up to the reader here, while the borrowed path above passes it without a
      // move.
      if (p == Path::ValueTaken) return json::kind_from_value<List>(std::move(*tree));
      return json::kind_from_content<List>(json::content_from_value(std::move(*tree)));
    };
    Result<std::vector<Entity>> list = read();
    ASSERT_TRUE(list.ok()) << list.error();
    // Must be an ASSERT, as the lines below index both elements.
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].created_at, kFirstReading) << path_name(p);
    EXPECT_EQ((*list)[0].updated_at, kSecondReading) << path_name(p);
    EXPECT_EQ((*list)[1].created_at, "2023-11-14T22:13:20.003+00:00") << path_name(p);
    EXPECT_EQ((*list)[1].updated_at, "u") << path_name(p);
    EXPECT_EQ(readings(), 3) << path_name(p);
  }
}

TEST_F(GraphRecordRead, RepeatedKeyInATreeKeepsTheLaterMember) {
  // The two text paths are left out because they refuse a repeated key. A tree holds one member
  // for each key, and here that is the later one, "y".
  for (Path p : {Path::ValueTaken, Path::ValueBorrowed, Path::Content}) {
    Result<Entity> e = json::testing::read_via(kEntity, p, R"({"id":"a","name":"x","name":"y"})");
    ASSERT_TRUE(e.ok()) << e.error();
    EXPECT_EQ(e->name, "y") << path_name(p);
  }
}

TEST_F(GraphRecordRead, FieldRules) {
  // Left without its closing brace so that rows can append more keys. It is 60 characters long, so
  // an appended tail starts at column 61: the closing quote of `"Value"` in `,"Value":1}` is
  // column 68.
  const std::string base = R"({"id":"f","entityId":"a","key":"k","valueType":"t","value":1)";
  // `privacy` and `searchable` have defaults but refuse null, whereas `sourceOfTruth` takes null.
  // 1E400 exceeds the range of a double, which ends near 1.8E308, so it fails while the JSON is
  // being parsed, before there is a tree to read the record from. That is why this row's tree
  // errors carry a position and a `parse:` or `buffer:` prefix.
  check(kField, {
                    {"empty object", "{}", {at("missing field `id`", 2), "missing field `id`"}},
                    {"value",
                     base + R"(,"Value":1})",
                     {at("unknown field `Value`, " + kFieldKeys, 68), "unknown field `Value`, " + kFieldKeys}},
                    {"null privacy",
                     base + R"(,"privacy":null})",
                     {at("invalid type: null, expected a string", 75), "invalid type: null, expected a string"}},
                    {"null searchable",
                     base + R"(,"searchable":null})",
                     {at("invalid type: null, expected a boolean", 78), "invalid type: null, expected a boolean"}},
                    {"number searchable",
                     base + R"(,"searchable":1})",
                     {at("invalid type: integer `1`, expected a boolean", 75),
                      "invalid type: integer `1`, expected a boolean"}},
                    {"text as source of truth",
                     base + R"(,"sourceOfTruth":"x"})",
                     {at("invalid type: string \"x\", expected struct SourceOfTruth", 80),
                      "invalid type: string \"x\", expected struct SourceOfTruth"}},
                    {"source of truth repeated after null",
                     base + R"(,"sourceOfTruth":null,"sourceOfTruth":null})",
                     {at("duplicate field `sourceOfTruth`", 97), ""}},
                    {"four elements",
                     R"(["f","a","k","t"])",
                     {at("invalid length 4, expected struct Field with 8 elements", 17),
                      "invalid length 4, expected struct Field with 8 elements"}},
                    {"null sixth element",
                     R"(["f","a","k","t",1,null])",
                     {at("invalid type: null, expected a string", 23), "invalid type: null, expected a string"}},
                    {"nine elements",
                     R"(["f","a","k","t",1,"p",true,null,0])",
                     {at("trailing characters", 34), "invalid length 9, expected fewer elements in array",
                      "invalid length 9, expected 8 elements in sequence",
                      "invalid length 9, expected 8 elements in sequence"}},
                    {"number beyond a double inside value",
                     R"({"id":"f","entityId":"a","key":"k","valueType":"t","value":[1E400]})",
                     {at("number out of range", 65), "parse: number out of range at line 1 column 65", std::nullopt,
                      "buffer: number out of range at line 1 column 65"}},
                });
  // The record that the three inputs below share: an object with five keys, an array that stops
  // after `value`, and a full array that spells out the defaults. Here the optional last element
  // may be left out, unlike `templateId` in an entity.
  Field minimal{"f", "a", "k", "t", json::Value(uint64_t{1}), "PRIVATE", false, std::nullopt};
  check_reads_as(kField, base + "}", minimal);
  check_reads_as(kField, R"(["f","a","k","t",1])", minimal);
  check_reads_as(kField, R"(["f","a","k","t",1,"PRIVATE",false,null])", minimal);
  // A null `value` is a value in its own right and is kept as JSON null. Leaving the key out is an
  // error instead, as the entity rows show.
  Field null_value = minimal;
  null_value.value = json::Value();
  check_reads_as(kField, R"({"id":"f","entityId":"a","key":"k","valueType":"t","value":null})", null_value);
}

TEST_F(GraphRecordRead, SourceOfTruthRules) {
  // An object needs `kind` alone, but an array needs all three elements: `["EXTERNAL",null]` is
  // refused with length 2 although the missing `reference` is optional. Null fills a position; it
  // cannot be dropped from the end. A fourth element is refused from text at its first character,
  // column 23.
  check(kSource, {
                     {"empty", "{}", {at("missing field `kind`", 2), "missing field `kind`"}},
                     {"kind absent",
                      R"({"provider":"p","reference":"r"})",
                      {at("missing field `kind`", 32), "missing field `kind`"}},
                     {"null kind",
                      R"({"kind":null})",
                      {at("invalid type: null, expected a string", 12), "invalid type: null, expected a string"}},
                     {"number provider",
                      R"({"kind":"x","provider":7})",
                      {at("invalid type: integer `7`, expected a string", 24),
                       "invalid type: integer `7`, expected a string"}},
                     {"provider after null",
                      R"({"kind":"x","provider":null,"provider":"p"})",
                      {at("duplicate field `provider`", 38), ""}},
                     {"equal kinds", R"({"kind":"a","kind":"a"})", {at("duplicate field `kind`", 18), ""}},
                     {"undeclared url",
                      R"({"kind":"x","url":"u"})",
                      {at("unknown field `url`, " + kSourceKeys, 17), "unknown field `url`, " + kSourceKeys}},
                     {"Kind",
                      R"({"Kind":"x"})",
                      {at("unknown field `Kind`, " + kSourceKeys, 7), "unknown field `Kind`, " + kSourceKeys}},
                     {"empty array",
                      "[]",
                      {at("invalid length 0, expected struct SourceOfTruth with 3 elements", 2),
                       "invalid length 0, expected struct SourceOfTruth with 3 elements"}},
                     {"one element",
                      R"(["EXTERNAL"])",
                      {at("invalid length 1, expected struct SourceOfTruth with 3 elements", 12),
                       "invalid length 1, expected struct SourceOfTruth with 3 elements"}},
                     {"optional element still needed",
                      R"(["EXTERNAL",null])",
                      {at("invalid length 2, expected struct SourceOfTruth with 3 elements", 17),
                       "invalid length 2, expected struct SourceOfTruth with 3 elements"}},
                     {"four elements",
                      R"(["EXTERNAL",null,null,null])",
                      {at("trailing characters", 23), "invalid length 4, expected fewer elements in array",
                       "invalid length 4, expected 3 elements in sequence",
                       "invalid length 4, expected 3 elements in sequence"}},
                     {"false",
                      "false",
                      {at("invalid type: boolean `false`, expected struct SourceOfTruth", 5),
                       "invalid type: boolean `false`, expected struct SourceOfTruth"}},
                 });
  // Absent keys in an object and nulls in a full array must give the same record.
  const SourceOfTruth external{"EXTERNAL", std::nullopt, std::nullopt};
  check_reads_as(kSource, R"({"kind":"EXTERNAL"})", external);
  check_reads_as(kSource, R"(["EXTERNAL",null,null])", external);
  // Empty texts are accepted and stay set; they are not turned into absent values.
  check_reads_as(kSource, R"({"kind":"","provider":"","reference":""})", SourceOfTruth{"", "", ""});
}

TEST_F(GraphRecordRead, OptionalSourceOfTruthReaders) {
  // The leading space checks that blanks are skipped before the reader decides between null and a
  // record.
  json::Reader null_reader(" null");
  Result<std::optional<SourceOfTruth>> none = json::read_kind<OptionalSourceOfTruth>(null_reader);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());

  // The letter n already commits the reader to null, so the broken word is reported as a bad
  // literal and not as a wrong type for the record.
  json::Reader broken("nul!");
  Result<std::optional<SourceOfTruth>> bad = json::read_kind<OptionalSourceOfTruth>(broken);
  ASSERT_FALSE(bad.ok());
  // The position is cut off, so this check covers the wording alone.
  EXPECT_EQ(json::testing::strip_position(bad.error()), "expected ident");

  // A default-built Value is JSON null, the tree counterpart of the text case above.
  Result<std::optional<SourceOfTruth>> from_tree = json::kind_from_value_ref<OptionalSourceOfTruth>(json::Value());
  ASSERT_TRUE(from_tree.ok());
  EXPECT_FALSE(from_tree->has_value());
  // Anything but null goes on to the record reader, so the error names the struct and says nothing
  // of null being allowed.
  Result<std::optional<SourceOfTruth>> number = json::kind_from_value_ref<OptionalSourceOfTruth>(json::Value(5));
  ASSERT_FALSE(number.ok());
  EXPECT_EQ(number.error(), "invalid type: integer `5`, expected struct SourceOfTruth");
}

TEST_F(GraphRecordRead, RelationRules) {
  // The four required keys, left open for a tail. The prefix is 50 characters long, so
  // `,"privacy":null` ends at column 65.
  const std::string four = R"({"id":"a","sourceId":"s","type":"t","targetId":"x")";
  // With several keys missing, the first in declared order is named: without `sourceId` and `type`
  // it is `sourceId`. A wrong type is reported as soon as it is met, so the boolean `type` wins
  // over the `targetId` that is also missing. Four elements are too few because `note`, the fifth,
  // must be present by position even though it is optional.
  check(kRelation,
        {
            {"null privacy",
             four + R"(,"privacy":null})",
             {at("invalid type: null, expected a string", 65), "invalid type: null, expected a string"}},
            {"lacks sourceId and type",
             R"({"id":"a","targetId":"x"})",
             {at("missing field `sourceId`", 25), "missing field `sourceId`"}},
            {"Id",
             R"({"Id":"a"})",
             {at("unknown field `Id`, " + kRelationKeys, 5), "unknown field `Id`, " + kRelationKeys}},
            {"note after null", four + R"(,"note":null,"note":"n"})", {at("duplicate field `note`", 69), ""}},
            {"empty array",
             "[]",
             {at("invalid length 0, expected struct Relation with 7 elements", 2),
              "invalid length 0, expected struct Relation with 7 elements"}},
            {"four elements",
             R"(["a","s","t","x"])",
             {at("invalid length 4, expected struct Relation with 7 elements", 17),
              "invalid length 4, expected struct Relation with 7 elements"}},
            {"eight elements",
             R"(["a","s","t","x",null,"p","c","z"])",
             {at("trailing characters", 31), "invalid length 8, expected fewer elements in array",
              "invalid length 8, expected 7 elements in sequence",
              "invalid length 8, expected 7 elements in sequence"}},
            {"boolean type",
             R"({"id":"a","sourceId":"s","type":true})",
             {at("invalid type: boolean `true`, expected a string", 36),
              "invalid type: boolean `true`, expected a string"}},
        });
  // A relation has a single time, so its default is the first reading. Both `note` forms, absent
  // and null, end up as the same record, and an array may stop after `note` because `privacy` and
  // `createdAt` have defaults.
  const Relation minimal{"a", "s", "t", "x", std::nullopt, "PRIVATE", kFirstReading};
  check_reads_as(kRelation, four + "}", minimal);
  check_reads_as(kRelation, four + R"(,"note":null})", minimal);
  check_reads_as(kRelation, R"(["a","s","t","x",null])", minimal);
  check_reads_as(kRelation, R"(["a","s","t","x",null,"PRIVATE"])", minimal);
  check_reads_as(kRelation, R"(["a","s","t","x","n","P","c"])", Relation{"a", "s", "t", "x", "n", "P", "c"});
  // Contents are not judged on reading: an empty id, an unfamiliar type and a relation from "s" to
  // itself all pass.
  check_reads_as(kRelation, R"({"id":"","sourceId":"s","type":"?","targetId":"s"})",
                 Relation{"", "s", "?", "s", std::nullopt, "PRIVATE", kFirstReading});
}

TEST_F(GraphRecordRead, EventRules) {
  // Ten elements for nine members. The ninth, null, ends at column 41, so the surplus "z" starts
  // at column 43, where text input is refused.
  const std::string long_array = R"(["e","x","t",null,null,null,null,"s",null,"z"])";
  // The length reported for a short array is the position at which a needed element was missing,
  // which can exceed the number of elements given. With `["e","x","t",null]` the absent
  // `duePrecision` takes its default, then `recurrence` is missing after five positions, so the
  // error says 5, the same as for five real elements. `status` has no default here, unlike in an
  // entity. The trailing comma is a syntax error, so the tree paths fail while parsing and show a
  // position.
  check(kEvent, {
                    {"lacks id and status",
                     R"({"entityId":"x","type":"t"})",
                     {at("missing field `id`", 27), "missing field `id`"}},
                    {"lacks status",
                     R"({"id":"e","entityId":"x","type":"t"})",
                     {at("missing field `status`", 36), "missing field `status`"}},
                    {"entityid",
                     R"({"entityid":"x"})",
                     {at("unknown field `entityid`, " + kEventKeys, 11), "unknown field `entityid`, " + kEventKeys}},
                    {"note after null",
                     R"({"id":"e","entityId":"x","type":"t","status":"s","note":null,"note":"n"})",
                     {at("duplicate field `note`", 67), ""}},
                    {"number dueAt",
                     R"({"id":"e","entityId":"x","type":"t","dueAt":5,"status":"s"})",
                     {at("invalid type: integer `5`, expected a string", 45),
                      "invalid type: integer `5`, expected a string"}},
                    {"null status",
                     R"({"id":"e","entityId":"x","type":"t","status":null})",
                     {at("invalid type: null, expected a string", 49), "invalid type: null, expected a string"}},
                    {"empty array",
                     "[]",
                     {at("invalid length 0, expected struct Event with 9 elements", 2),
                      "invalid length 0, expected struct Event with 9 elements"}},
                    {"three elements",
                     R"(["e","x","t"])",
                     {at("invalid length 3, expected struct Event with 9 elements", 13),
                      "invalid length 3, expected struct Event with 9 elements"}},
                    {"four elements skip duePrecision",
                     R"(["e","x","t",null])",
                     {at("invalid length 5, expected struct Event with 9 elements", 18),
                      "invalid length 5, expected struct Event with 9 elements"}},
                    {"five elements",
                     R"(["e","x","t",null,null])",
                     {at("invalid length 5, expected struct Event with 9 elements", 23),
                      "invalid length 5, expected struct Event with 9 elements"}},
                    {"eight elements",
                     R"(["e","x","t",null,null,null,null,"s"])",
                     {at("invalid length 8, expected struct Event with 9 elements", 37),
                      "invalid length 8, expected struct Event with 9 elements"}},
                    {"ten elements",
                     long_array,
                     {at("trailing characters", 43), "invalid length 10, expected fewer elements in array",
                      "invalid length 10, expected 9 elements in sequence",
                      "invalid length 10, expected 9 elements in sequence"}},
                    {"trailing comma",
                     R"(["e","x","t",null,null,null,null,"s",null,])",
                     {at("trailing comma", 43), "parse: trailing comma at line 1 column 43", std::nullopt,
                      "buffer: trailing comma at line 1 column 43"}},
                    {"true",
                     "true",
                     {at("invalid type: boolean `true`, expected struct Event", 4),
                      "invalid type: boolean `true`, expected struct Event"}},
                });
  // The unset members are the four optional ones before `status`, and `note` after it. The inputs
  // below reach this record through absent keys, explicit nulls and a full array.
  const Event minimal{"e", "x", "t", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "s", std::nullopt};
  check_reads_as(kEvent, R"({"id":"e","entityId":"x","type":"t","status":"s"})", minimal);
  check_reads_as(kEvent, R"({"id":"e","entityId":"x","type":"t","status":"s","duePrecision":null,"dueAt":null})",
                 minimal);
  check_reads_as(kEvent, R"(["e","x","t",null,null,null,null,"s",null])", minimal);
  // An empty `duePrecision` must stay distinct from an unset one, so the expected record differs
  // from `minimal` in that member alone.
  Event empty_precision = minimal;
  empty_precision.due_precision = "";
  check_reads_as(kEvent, R"({"id":"e","entityId":"x","type":"t","status":"s","duePrecision":""})", empty_precision);
}

TEST_F(GraphRecordRead, KeyWithAnEscapeMatchesTheKey) {
  check_reads_as(kEvent, R"({"\u0069d":"e","entityId":"x","type":"t","status":"s"})",
                 Event{"e", "x", "t", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "s", std::nullopt});
}

TEST_F(GraphRecordRead, PositionCountsLines) {
  // Reads through json::read_record directly, with an input that spans two lines.
  json::Reader reader("{\"id\":\"e\",\n  \"bad\":1}");
  Result<Event> e = json::read_record<Event>(reader);
  ASSERT_FALSE(e.ok());
  // Spelled out because the `at` helper fixes the line at 1. Columns start again after the line
  // break: two spaces, then `"bad"` in columns 3 to 7, so the closing quote is column 7.
  EXPECT_EQ(e.error(), "unknown field `bad`, " + kEventKeys + " at line 2 column 7");
}

}  // namespace
}  // namespace tarnu::domain
