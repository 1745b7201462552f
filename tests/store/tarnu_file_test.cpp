// The plain JSON file: what an import accepts and the one message it answers
// for each kind of file it refuses, and the indented form an export writes.
#include "store/tarnu_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json/reader.hpp"

namespace tarnu::store {
namespace {

// Feeds whole file texts to the import and compares the resulting message, then checks the export
// against exact bytes. file_with builds the texts around kSnapshot and answer reduces a parse to
// its error or kOk, so most import tests are a text and an expected string. The messages follow an
// order the cases depend on: size first, then the shape of the JSON, then format tag and version.
// The export tests work on a TarnuFile record instead, which holds the tag and version beside the
// snapshot.
const std::string kOk;
const std::string kTooLarge = "导入文件超过 32 MiB";
const std::string kNotTarnu = "不是有效 Tarnu JSON；请检查文件格式";
const std::string kVersion = "不支持的 Tarnu 文件版本";

// Binary mode keeps line breaks as stored, which the byte comparison needs. A file that cannot be
// opened gives an empty string, so callers must check for that.
std::string load_fixture(const std::string& name) {
  std::ifstream in(std::string(TARNU_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A small valid vault: one entity, revision 3.
const std::string kSnapshot =
    R"({"revision":3,"entities":[{"id":"e1","name":"Mail","category":"EMAIL","status":"ACTIVE",)"
    R"("privacy":"PRIVATE","tags":[],"fields":[],"createdAt":"2026-01-31T08:05:09+00:00",)"
    R"("updatedAt":"2026-01-31T08:05:09+00:00"}],"relations":[],"events":[]})";

// The version and snapshot go in as raw JSON text, so a case can pass "1.5" or "-1" as a number;
// only the format is put in quotes, and nothing is escaped.
std::string file_with(const std::string& format, const std::string& version, const std::string& snapshot) {
  return R"({"format":")" + format + R"(","version":)" + version + R"(,"snapshot":)" + snapshot + "}";
}

std::string answer(std::string_view text) {
  Result<vault::Snapshot> s = parse_tarnu_file(text);
  return s.ok() ? kOk : s.error();
}

TEST(ParseTarnuFile, EachKindOfFileGetsItsAnswer) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Also the base of the trailing-character cases: whitespace after the closing brace is accepted,
  // an "x" is not.
  const std::string good = file_with("oskel-tarnu", "1", kSnapshot);
  // The shape is judged before the values. Version 4294967295 fits 32 bits and is answered as
  // unsupported, while 4294967296 does not fit and makes the file invalid. Likewise a backup with
  // its own keys is invalid, but the backup's tag on an otherwise correct file is an unsupported
  // version. A snapshot's own rules have their own message: the last case has a relation between
  // "a" and "b" but no entities.
  const std::vector<Case> cases = {
      {"a valid file", good, kOk},
      {"keys in another order", R"({"snapshot":)" + kSnapshot + R"(,"version":1,"format":"oskel-tarnu"})", kOk},
      {"the array form", R"(["oskel-tarnu",1,)" + kSnapshot + "]", kOk},
      {"trailing spaces and line breaks", good + " \r\n\t\n", kOk},
      {"a trailing character", good + " x", kNotTarnu},
      {"not JSON", "{", kNotTarnu},
      {"a missing key", R"({"format":"oskel-tarnu","version":1})", kNotTarnu},
      {"an unknown key", R"({"format":"oskel-tarnu","version":1,"snapshot":)" + kSnapshot + R"(,"x":1})", kNotTarnu},
      {"a key given twice",
       R"({"format":"oskel-tarnu","format":"oskel-tarnu","version":1,"snapshot":)" + kSnapshot + "}", kNotTarnu},
      {"an array of two", R"(["oskel-tarnu",1])", kNotTarnu},
      {"an encrypted backup", R"({"format":"oskel-tarnu-backup","version":1,"meta":{},"records":[]})", kNotTarnu},
      {"a version beyond 32 bits", file_with("oskel-tarnu", "4294967296", kSnapshot), kNotTarnu},
      {"a negative version", file_with("oskel-tarnu", "-1", kSnapshot), kNotTarnu},
      {"a fractional version", file_with("oskel-tarnu", "1.5", kSnapshot), kNotTarnu},
      {"version 2", file_with("oskel-tarnu", "2", kSnapshot), kVersion},
      {"the largest 32-bit version", file_with("oskel-tarnu", "4294967295", kSnapshot), kVersion},
      {"the backup's format tag", file_with("oskel-tarnu-backup", "1", kSnapshot), kVersion},
      {"a format tag in upper case", file_with("OSKEL-TARNU", "1", kSnapshot), kVersion},
      {"a snapshot that breaks a rule",
       file_with("oskel-tarnu", "1",
                 R"({"entities":[],"relations":[{"id":"r","sourceId":"a","type":"USES",)"
                 R"("targetId":"b","privacy":"PRIVATE","createdAt":"2026-01-31T08:05:09+00:00"}],)"
                 R"("events":[]})"),
       "关系引用了不存在的实体"},
  };
  for (const Case& c : cases) {
    // Adds the case's name to a failure, since many cases expect the same message.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer(c.text), c.expected);
  }
}

TEST(ParseTarnuFile, TheSizeLimitIsCountedBeforeParsing) {
  std::string text = file_with("oskel-tarnu", "1", kSnapshot);
  text.resize(kMaxTarnuFileBytes, ' ');  // padded with trailing whitespace to exactly 32 MiB
  EXPECT_EQ(answer(text), kOk);
  // The limit is inclusive: the text one byte shorter was accepted, and this extra space would be
  // harmless whitespace if size did not count.
  text.push_back(' ');
  EXPECT_EQ(answer(text), kTooLarge);
  // These braces are not valid JSON, so parsing first would have answered kNotTarnu; the size
  // message shows which check runs first.
  EXPECT_EQ(answer(std::string(kMaxTarnuFileBytes + 1, '{')), kTooLarge);  // never parsed
}

TEST(ParseTarnuFile, KeepsTheFilesRevision) {
  Result<vault::Snapshot> s = parse_tarnu_file(file_with("oskel-tarnu", "1", kSnapshot));
  ASSERT_TRUE(s.ok());
  // The import hands back revision 3 from the file and does not start again from 0.
  EXPECT_EQ(s->revision, 3u);
  // Stops the test on a wrong count, so the index below stays in range.
  ASSERT_EQ(s->entities.size(), 1u);
  EXPECT_EQ(s->entities[0].name, "Mail");
}

// The export's indented form, byte for byte, around the full snapshot of
// the vault tests; it reads back to the same record.
TEST(WriteTarnuFile, IndentedFormIsExact) {
  const std::string fixture = load_fixture("tarnu_file_full.json");
  ASSERT_FALSE(fixture.empty());
  // Reads the whole record rather than calling parse_tarnu_file, which returns only the snapshot;
  // the writer needs format and version too.
  Result<TarnuFile> file = json::read_document<TarnuFile>(fixture, &json::read_record<TarnuFile>);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file->format, "oskel-tarnu");
  EXPECT_EQ(file->version, 1u);
  // Reading and writing must cancel out exactly, so a change in key order, indentation or number
  // form shows up here and means the fixture must change with it.
  EXPECT_EQ(write_tarnu_file_json_pretty(*file), fixture);
}

TEST(WriteTarnuFile, AnEmptyVaultWritesEmptyLists) {
  TarnuFile file{std::string(kTarnuFileFormat), kTarnuFileVersion, vault::Snapshot{}};
  // Pins the layout: two spaces a level, empty lists kept on one line as [], revision written even
  // when 0, and no line break after the last brace. The unset cloud session and the empty opaque
  // records get no key.
  EXPECT_EQ(write_tarnu_file_json_pretty(file),
            "{\n  \"format\": \"oskel-tarnu\",\n  \"version\": 1,\n  \"snapshot\": {\n    \"revision\": 0,\n"
            "    \"entities\": [],\n    \"relations\": [],\n    \"events\": []\n  }\n}");
}

}  // namespace
}  // namespace tarnu::store
