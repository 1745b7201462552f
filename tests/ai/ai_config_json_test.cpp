/*
 * Checks how an AiConfig is read from and written to JSON, down to the exact error texts and
 * columns. Inputs run through several reading paths, from text and from a parsed tree, which may
 * word the same mistake differently. The writers are compared with literal texts, and a last test
 * feeds their output back through each path to show that both sides agree. Field order matters
 * throughout, since a record may also be read from an array by position.
 */
#include "ai/ai_config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/record_paths.hpp"

namespace tarnu::ai {
namespace {

using OptionalAiConfig = json::Nullable<json::RecordOf<AiConfig>>;

using json::testing::Expect;
using json::testing::Path;

// One set of readers for the record, handed to the shared helpers that run an input through the
// different paths.
json::testing::Readers<AiConfig> ai_config_readers() { return json::testing::engine_readers<AiConfig>(); }

// Serves both as input and as expected output, so the keys must stay in declaration order and
// without blanks.
constexpr const char* kDefaultObject =
    R"({"kind":"local","baseUrl":"http://127.0.0.1:11435","model":"qwen3.5:4b-q4_K_M","apiKey":"","responseFormat":"json_object"})";

// write_record appends to the text it is given, so each call starts from an empty one.
std::string compact(const AiConfig& c) {
  std::string out;
  json::write_record(out, c);
  return out;
}

TEST(AiConfigJson, ReadingPaths) {
  // Shared by two expectations: the text reader adds the position to this message, the tree
  // readers have none to add.
  const std::string kUnknown =
      "unknown field `extra`, expected one of `kind`, `baseUrl`, `model`, `apiKey`, `responseFormat`";
  struct Case {
    const char* what;
    std::string input;
    // The first text is for reading from text and carries line and column; the second is for a
    // tree. Further entries are given where the remaining paths differ. An empty text means the
    // input is accepted.
    Expect expect;
  } cases[] = {
      {"the five keys", kDefaultObject, {"", ""}},
      {"keys in any order",
       R"({"responseFormat":"prompt","apiKey":"k","model":"m","baseUrl":"u","kind":"ollama"})",
       {"", ""}},
      {"array of five", R"(["local","http://127.0.0.1:11435","qwen3.5:4b-q4_K_M","","json_object"])", {"", ""}},
      {"apiKey missing",
       R"({"kind":"a","baseUrl":"b","model":"c","responseFormat":"d"})",
       {"missing field `apiKey` at line 1 column 59", "missing field `apiKey`"}},
      {"empty object names the first key", "{}", {"missing field `kind` at line 1 column 2", "missing field `kind`"}},
      {"a sixth key, met before a missing one",
       R"({"kind":"a","extra":1})",
       {kUnknown + " at line 1 column 19", kUnknown}},
      {"case matters",
       R"({"Kind":"a"})",
       {"unknown field `Kind`, expected one of `kind`, `baseUrl`, `model`, `apiKey`, `responseFormat` at line 1 "
        "column 7",
        "unknown field `Kind`, expected one of `kind`, `baseUrl`, `model`, `apiKey`, `responseFormat`"}},
      {"repeat refused in text, later wins in a tree",
       R"({"kind":"a","kind":"b","baseUrl":"b","model":"c","apiKey":"d","responseFormat":"e"})",
       {"duplicate field `kind` at line 1 column 18", "", std::nullopt, "duplicate field `kind`"}},
      {"number for a text",
       R"({"kind":"a","baseUrl":"b","model":"c","apiKey":5,"responseFormat":"e"})",
       {"invalid type: integer `5`, expected a string at line 1 column 48",
        "invalid type: integer `5`, expected a string"}},
      {"null for a text",
       R"({"kind":null})",
       {"invalid type: null, expected a string at line 1 column 12", "invalid type: null, expected a string"}},
      {"array of four",
       R"(["a","b","c","d"])",
       {"invalid length 4, expected struct AiConfig with 5 elements at line 1 column 17",
        "invalid length 4, expected struct AiConfig with 5 elements"}},
      {"empty array",
       "[]",
       {"invalid length 0, expected struct AiConfig with 5 elements at line 1 column 2",
        "invalid length 0, expected struct AiConfig with 5 elements"}},
      {"array of six",
       R"(["a","b","c","d","e","f"])",
       {"trailing characters at line 1 column 22", "invalid length 6, expected fewer elements in array",
        "invalid length 6, expected 5 elements in sequence", "invalid length 6, expected 5 elements in sequence"}},
      {"not a record",
       "true",
       {"invalid type: boolean `true`, expected struct AiConfig at line 1 column 4",
        "invalid type: boolean `true`, expected struct AiConfig"}},
      {"null is not a record here",
       "null",
       {"invalid type: null, expected struct AiConfig at line 1 column 4",
        "invalid type: null, expected struct AiConfig"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json::testing::check_every_path(ai_config_readers(), c.input, c.expect);
  }
}

// Reading by position ties the order of the fields to the input: swapping two text fields in the
// record would still parse, but the comparison with the default would fail.
TEST(AiConfigJson, ArrayOfDefaultsIsTheDefaultConfig) {
  Result<AiConfig> read = json::testing::read_via(
      ai_config_readers(), Path::Text, R"(["local","http://127.0.0.1:11435","qwen3.5:4b-q4_K_M","","json_object"])");
  // The value is dereferenced next, so a failed read has to end the test here.
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, default_ai_config());
}

// The optional readers: null (or absence, for the snapshot) means none; a
// broken null is a syntax error, not a record error.
TEST(AiConfigJson, OptionalReaders) {
  struct Case {
    const char* input;
    const char* expected;  // "none", "some" or the error
  } cases[] = {
      {"null", "none"},
      {"  null", "none"},
      {kDefaultObject, "some"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"5", "invalid type: integer `5`, expected struct AiConfig at line 1 column 1"},
  };
  for (const Case& c : cases) {
    for (auto read : {&json::read_kind<OptionalAiConfig>, &json::read_kind<OptionalAiConfig>}) {
      Result<std::optional<AiConfig>> r = json::read_document<std::optional<AiConfig>>(c.input, read);
      // The error is looked at first, because the optional inside may be asked for only when the
      // read succeeded.
      const std::string got = !r.ok() ? r.error() : (r->has_value() ? "some" : "none");
      EXPECT_EQ(got, c.expected) << c.input;
    }
  }
  // A tree value that is null gives an empty optional, like the text "null" above.
  EXPECT_FALSE(json::kind_from_value_ref<OptionalAiConfig>(json::Value())->has_value());
  // From a tree the message has no line or column, unlike the row for "5".
  Result<std::optional<AiConfig>> bad = json::kind_from_value_ref<OptionalAiConfig>(json::Value("x"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid type: string \"x\", expected struct AiConfig");
}

// Every key is written, empty ones included, in declaration order; the tree
// holds them in byte order.
TEST(AiConfigJson, Writers) {
  const AiConfig config = default_ai_config();
  EXPECT_EQ(compact(config), kDefaultObject);
  // Byte order puts "apiKey" first, although it is the fourth field of the record.
  EXPECT_EQ(
      json::to_compact_text(json::record_to_value(config)),
      R"({"apiKey":"","baseUrl":"http://127.0.0.1:11435","kind":"local","model":"qwen3.5:4b-q4_K_M","responseFormat":"json_object"})");
  std::string pretty;
  json::PrettyWriter w(pretty);
  // The tab and the quote in the model must come out as \t and \", and the empty key must still be
  // written.
  json::write_record(w, AiConfig{"ollama", "http://localhost:11434", "m\t\"", "", "prompt"});
  EXPECT_EQ(pretty,
            "{\n  \"kind\": \"ollama\",\n  \"baseUrl\": \"http://localhost:11434\",\n  \"model\": \"m\\t\\\"\",\n"
            "  \"apiKey\": \"\",\n  \"responseFormat\": \"prompt\"\n}");
}

TEST(AiConfigJson, EveryWriterReadsBackOnEveryPath) {
  // The values are picked to strain the writers: characters outside ASCII, and a control character
  // that JSON allows only in escaped form.
  const AiConfig config{"openai-compatible", "https://api.example.com/v1", "模型 é", "sk-\u0001", "json_schema"};
  std::string pretty;
  json::PrettyWriter w(pretty);
  json::write_record(w, config);
  // Three layouts of the same record: compact, indented, and with the keys sorted by the tree.
  // Readers must not depend on blanks or key order.
  const std::string texts[] = {compact(config), pretty, json::to_compact_text(json::record_to_value(config))};
  for (const std::string& text : texts) {
    for (Path p : json::testing::kAllPaths) {
      Result<AiConfig> back = json::testing::read_via(ai_config_readers(), p, text);
      ASSERT_TRUE(back.ok()) << back.error();
      // Path and text are printed on a mismatch, since the nested loops give no other hint of
      // which pair failed.
      EXPECT_EQ(*back, config) << json::testing::path_name(p) << " | " << text;
    }
  }
}

}  // namespace
}  // namespace tarnu::ai
