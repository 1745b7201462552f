// Writing the graph records: key order and omissions of the three writers,
// the indented layout, and round trips through every writer and reader.
#include <gtest/gtest.h>

#include "domain/graph_records.hpp"
#include "json/record_paths.hpp"

namespace tarnu::domain {
namespace {

using json::testing::compact_text;
using json::testing::kAllPaths;
using json::testing::Path;
using json::testing::path_name;
using json::testing::pretty_text;
using json::testing::value_text;

// The initializers are positional and follow the declaration order of Event, so the four empty
// optionals before "s" are dueAt, duePrecision, recurrence and policy. Tests copy this record and
// change one member to see what that member alone does to the output.
const Event kMinimalEvent{"e", "x", "t", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "s", std::nullopt};

struct WriteCase {
  const char* what;
  std::string compact;  // declaration order
  std::string value;    // a value tree written as text: byte order
};

// Uses EXPECT for both texts, so a mismatch in one key order does not hide the other and the cases
// after it still run.
void expect_written(const WriteCase& c, const std::string& compact, const std::string& value) {
  EXPECT_EQ(compact, c.compact) << c.what;
  EXPECT_EQ(value, c.value) << c.what;
}

TEST(GraphRecordWrite, KeyOrderAndOmissions) {
  Event with_precision = kMinimalEvent;
  // An empty text still counts as a value, so the key appears. duePrecision is dropped only when
  // the optional itself is empty, whereas dueAt and note are then written as null.
  with_precision.due_precision = "";
  expect_written(
      {"event without duePrecision",
       R"({"id":"e","entityId":"x","type":"t","dueAt":null,"recurrence":null,"policy":null,"status":"s","note":null})",
       R"({"dueAt":null,"entityId":"x","id":"e","note":null,"policy":null,"recurrence":null,"status":"s","type":"t"})"},
      compact_text(kMinimalEvent), value_text(kMinimalEvent));
  expect_written(
      {"empty duePrecision is written",
       R"({"id":"e","entityId":"x","type":"t","dueAt":null,"duePrecision":"","recurrence":null,"policy":null,"status":"s","note":null})",
       R"({"dueAt":null,"duePrecision":"","entityId":"x","id":"e","note":null,"policy":null,"recurrence":null,"status":"s","type":"t"})"},
      compact_text(with_precision), value_text(with_precision));

  // The two empty braces are tags and fields: empty lists are written as [] and keep their keys.
  const Entity entity{"a", "n", std::nullopt, "", "ACTIVE", "PRIVATE", {}, {}, "c", "u"};
  expect_written(
      {"entity with defaults",
       R"({"id":"a","name":"n","templateId":null,"category":"","status":"ACTIVE","privacy":"PRIVATE","tags":[],"fields":[],"createdAt":"c","updatedAt":"u"})",
       R"({"category":"","createdAt":"c","fields":[],"id":"a","name":"n","privacy":"PRIVATE","status":"ACTIVE","tags":[],"templateId":null,"updatedAt":"u"})"},
      compact_text(entity), value_text(entity));

  // Two kinds of absence in one record: a default json::Value is written as null, while an empty
  // source of truth drops its key altogether.
  const Field field{"f", "a", "k", "t", json::Value(), "PRIVATE", false, std::nullopt};
  expect_written(
      {"field without source of truth",
       R"({"id":"f","entityId":"a","key":"k","valueType":"t","value":null,"privacy":"PRIVATE","searchable":false})",
       R"({"entityId":"a","id":"f","key":"k","privacy":"PRIVATE","searchable":false,"value":null,"valueType":"t"})"},
      compact_text(field), value_text(field));

  // kind, provider and reference are already in byte order, so both expected texts are the same.
  const SourceOfTruth source{"EXTERNAL", std::nullopt, std::nullopt};
  expect_written({"source of truth", R"({"kind":"EXTERNAL","provider":null,"reference":null})",
                  R"({"kind":"EXTERNAL","provider":null,"reference":null})"},
                 compact_text(source), value_text(source));

  // Declaration order puts type before targetId; byte order swaps them, since "ta" sorts before
  // "ty".
  const Relation relation{"r", "s", "t", "x", std::nullopt, "PRIVATE", "c"};
  expect_written(
      {"relation",
       R"({"id":"r","sourceId":"s","type":"t","targetId":"x","note":null,"privacy":"PRIVATE","createdAt":"c"})",
       R"({"createdAt":"c","id":"r","note":null,"privacy":"PRIVATE","sourceId":"s","targetId":"x","type":"t"})"},
      compact_text(relation), value_text(relation));
}

TEST(GraphRecordWrite, IndentedLayoutNestsRecordsOnTheKeyLine) {
  Field field{
      "f", "a", "k", "t", json::Value(uint64_t{1}), "PRIVATE", true, SourceOfTruth{"EXTERNAL", "p", std::nullopt}};
  // One list is empty and the other is not, so a single text shows both layouts: [] stays on its
  // key line, while a filled list opens there and puts its items on lines of their own.
  Entity entity{"a", "n", std::nullopt, "", "ACTIVE", "PRIVATE", {}, {field}, "c", "u"};
  std::string out;
  json::PrettyWriter w(out);
  json::write_record(w, entity);
  // Each level adds two spaces: the keys of the field stand at six, those of its source of truth
  // at eight. No newline follows the last brace.
  EXPECT_EQ(out,
            "{\n"
            "  \"id\": \"a\",\n"
            "  \"name\": \"n\",\n"
            "  \"templateId\": null,\n"
            "  \"category\": \"\",\n"
            "  \"status\": \"ACTIVE\",\n"
            "  \"privacy\": \"PRIVATE\",\n"
            "  \"tags\": [],\n"
            "  \"fields\": [\n"
            "    {\n"
            "      \"id\": \"f\",\n"
            "      \"entityId\": \"a\",\n"
            "      \"key\": \"k\",\n"
            "      \"valueType\": \"t\",\n"
            "      \"value\": 1,\n"
            "      \"privacy\": \"PRIVATE\",\n"
            "      \"searchable\": true,\n"
            "      \"sourceOfTruth\": {\n"
            "        \"kind\": \"EXTERNAL\",\n"
            "        \"provider\": \"p\",\n"
            "        \"reference\": null\n"
            "      }\n"
            "    }\n"
            "  ],\n"
            "  \"createdAt\": \"c\",\n"
            "  \"updatedAt\": \"u\"\n"
            "}");
}

// An entity that exercises every kind: numbers of each kind inside `value`,
// an object whose keys were given out of order, texts that need escapes.
Entity rich_entity() {
  Result<json::Value> value = json::parse_value(
      R"({"b":[18446744073709551615,18446744073709551616,-1,-0,1.0,1e2,0.00001,1e16],"a":{"z":null,"y":true},"t":"tab\tline\n\u001f é"})");
  EXPECT_TRUE(value.ok());
  // The three empty texts must come back as empty texts, neither as null nor as a missing source
  // of truth.
  Field numbers{"f1", "a", "numbers", "json", std::move(*value), "SECRET", true, SourceOfTruth{"", "", ""}};
  // This literal is not raw, so the value holds real quotes and a single backslash, which the
  // writers have to escape again.
  Field plain{"f2", "a", "", "", json::Value("\"quoted\" \\ /"), "PRIVATE", false, std::nullopt};
  return Entity{"a", "n\u00e9", "tpl", "cat", "", "PUBLIC", {"x", "", "y z"}, {numbers, plain}, "c", "u"};
}

TEST(GraphRecordWrite, EveryWriterReadsBackEqualOnEveryPath) {
  const Entity original = rich_entity();
  const json::testing::Readers<Entity> readers = json::testing::engine_readers<Entity>();
  const std::pair<const char*, std::string> written[] = {
      {"compact", compact_text(original)}, {"indented", pretty_text(original)}, {"value", value_text(original)}};
  // Crosses each written text with each read path. The value text has its keys in byte order, so
  // the readers are also shown not to rely on declaration order.
  for (const auto& [writer, text] : written) {
    for (Path p : kAllPaths) {
      Result<Entity> back = json::testing::read_via(readers, p, text);
      // ASSERT rather than EXPECT, because the next line dereferences the result.
      ASSERT_TRUE(back.ok()) << writer << " / " << path_name(p) << ": " << back.error();
      EXPECT_EQ(*back, original) << writer << " / " << path_name(p);
    }
  }
  // The tree is taken over directly too, without a text in between.
  Result<Entity> from_tree = json::record_from_value<Entity>(json::record_to_value(original));
  ASSERT_TRUE(from_tree.ok());
  EXPECT_EQ(*from_tree, original);
}

TEST(GraphRecordWrite, NumbersInsideAValueKeepTheirKindAndLayout) {
  const std::string text = compact_text(rich_entity().fields[0]);
  // Looks for the value part alone within the text of the field. Its keys were given as b, a, t
  // and come out as a, b, t, although the record's own keys keep declaration order. Doubles stay
  // recognisable as doubles: 1e2 becomes 100.0, 1e16 becomes 1e+16, and -0 keeps its sign as -0.0.
  EXPECT_NE(
      text.find(
          R"("value":{"a":{"y":true,"z":null},"b":[18446744073709551615,1.8446744073709552e+19,-1,-0.0,1.0,100.0,0.00001,1e+16],"t":"tab\tline\n\u001f é"})"),
      std::string::npos)
      << text;
}

TEST(GraphRecordWrite, CompactTextHasNoWhitespaceOutsideTexts) {
  const std::string text = compact_text(rich_entity());
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    // A quote after a backslash belongs to the text and does not end it. Looking back one
    // character is enough for this entity, because its text with an escaped backslash ends in a
    // slash, not in the backslash.
    if (text[i] == '"' && (i == 0 || text[i - 1] != '\\')) in_string = !in_string;
    if (!in_string) {
      EXPECT_TRUE(text[i] != ' ' && text[i] != '\n' && text[i] != '\t') << i << " in " << text;
    }
  }
}

}  // namespace
}  // namespace tarnu::domain
