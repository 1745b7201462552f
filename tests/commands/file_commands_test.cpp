// The file commands: the name and size rules of save_export_file, the
// dialogs and the writing, the size and encoding rules of read_import_file,
// and the preview of a plain vault file against the stored vault.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "command_fixture.hpp"
#include "store/tarnu_file.hpp"

namespace tarnu::commands {
namespace {

using testing::CommandFixture;

// Runs the file commands against scripted dialogs: a test sets the path that the save or open
// dialog answers, or leaves it empty for a cancel, and then compares the command's answer. An
// export has its name checked before the dialog appears, and an import reads the chosen file and
// checks encoding and size without parsing it. Parsing belongs to the preview, which does it
// before it turns to the vault. kLimit is 128 MiB in bytes; exactly that many are accepted and one
// more is refused, for payload and file alike.
constexpr size_t kLimit = 134217728;

class FileCommandsTest : public CommandFixture {
 protected:
  // Builds the arguments as values instead of JSON text, so names with a backslash and payloads
  // with quotes need no escaping. The payload is moved along because the limit test passes 128
  // MiB.
  Answer save(const std::string& filename, std::string payload) {
    json::Object args;
    args.insert("filename", json::Value(filename));
    args.insert("payload", json::Value(std::move(payload)));
    return host.call("save_export_file", CommandArgs(json::Value(std::move(args))));
  }
  // A missing file reads as an empty string, just like an empty one, so compare only with content
  // that is not empty.
  std::string read_file(const std::string& path) {
    std::stringstream s;
    s << std::ifstream(path, std::ios::binary).rdbuf();
    return s.str();
  }
  std::string file_path(const char* name) { return home.path + "/" + name; }
};

TEST_F(FileCommandsTest, ExportNamesAreCheckedBeforeAnyDialog) {
  struct Case {
    const char* name;
    bool shows_dialog;
    const char* filter;
  };
  // The ending is compared case-sensitively and needs its dot, but nothing has to stand before it:
  // ".csv" passes, "json" and "ledger.CSV" do not. Either kind of slash refuses the name, even
  // with a good ending.
  const Case cases[] = {
      {"vault.json", true, "json"}, {"ledger.csv", true, "csv"}, {".csv", true, "csv"},
      {".json", true, "json"},      {"ledger.CSV", false, ""},   {"notes.txt", false, ""},
      {"a/b.json", false, ""},      {"a\\b.csv", false, ""},     {"json", false, ""},
  };
  dialogs.save_answer = std::nullopt;  // the user cancels every dialog
  for (const Case& c : cases) {
    // The fake keeps the filters of all earlier cases, so a dialog shows up as growth from this
    // count and not as a fixed size.
    size_t before = dialogs.save_filters.size();
    Answer a = save(c.name, "x");
    if (!c.shows_dialog) {
      EXPECT_EQ(a.ok() ? "" : a.error(), "导出文件无效") << c.name;
      EXPECT_EQ(dialogs.save_filters.size(), before) << c.name;
      continue;
    }
    // A cancelled dialog is a successful answer of false, not an error.
    EXPECT_EQ(a.ok() ? *a : a.error(), "false") << c.name;
    ASSERT_EQ(dialogs.save_filters.size(), before + 1) << c.name;
    EXPECT_EQ(dialogs.save_filters.back(), (FileFilter{c.filter, c.filter})) << c.name;
    EXPECT_EQ(dialogs.suggested_names.back(), c.name);
  }
}

TEST_F(FileCommandsTest, PayloadLimitIsExact) {
  dialogs.save_answer = std::nullopt;
  // The dialog is cancelled, so "false" means that the payload passed the size check, and nothing
  // has to be written to show it.
  EXPECT_EQ(*save("big.json", std::string(kLimit, 'a')), "false");
  EXPECT_EQ(save("big.json", std::string(kLimit + 1, 'a')).error(), "导出文件无效");
}

TEST_F(FileCommandsTest, ExportWritesThePayloadWhereTheUserPoints) {
  std::string target = file_path("chosen.txt");  // another extension is kept
  // The temporary stream closes at the end of the statement, so the old text is on disk before the
  // export runs. Being longer than the payload, it would leave a tail if the file were not
  // truncated.
  std::ofstream(target) << "old content that is longer than the new one";
  dialogs.save_answer = target;
  EXPECT_EQ(*save("vault.json", "{\"新\":1}"), "true");
  EXPECT_EQ(read_file(target), "{\"新\":1}");

  dialogs.save_answer = home.path + "/missing-dir/x.json";
  EXPECT_EQ(save("vault.json", "x").error(), "无法写入所选文件");
  // On Linux /dev/full opens normally and fails each write with "no space left". This reaches the
  // write error, while the missing directory above already fails at opening.
  dialogs.save_answer = "/dev/full";
  EXPECT_EQ(save("vault.json", "x").error(), "导出写入失败");
}

TEST_F(FileCommandsTest, ImportFileRules) {
  EXPECT_EQ(ok("read_import_file"), "null");  // cancelled
  ASSERT_EQ(dialogs.open_filters.back(), (FileFilter{"JSON", "json"}));

  std::string path = file_path("in.json");
  std::ofstream(path) << R"({"format":"oskel-tarnu"})";
  dialogs.open_answer = path;
  // The answer is the file's text as a JSON string, hence the outer quotes and the escaped inner
  // ones.
  EXPECT_EQ(ok("read_import_file"), R"("{\"format\":\"oskel-tarnu\"}")");

  dialogs.open_answer = file_path("absent.json");
  EXPECT_EQ(error("read_import_file"), "无法读取所选文件");

  // The byte 0xFF cannot occur in UTF-8, so decoding fails although the rest looks like JSON.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string("{\"a\":\"\xff\"}");
  dialogs.open_answer = path;
  EXPECT_EQ(error("read_import_file"), "文件不是 UTF-8 JSON");
}

TEST_F(FileCommandsTest, ImportFileSizeLimitIsExact) {
  std::string path = file_path("big.json");
  dialogs.open_answer = path;
  {
    // The inner scope closes the stream, which flushes the bytes before the command reads the
    // file.
    std::ofstream out(path, std::ios::binary);
    out << std::string(kLimit, ' ');
  }
  Answer exact = call("read_import_file");
  ASSERT_TRUE(exact.ok());
  // The two extra bytes are the quotes of the JSON string; spaces need no escaping, so 134217728
  // bytes become 134217730.
  EXPECT_EQ(exact->size(), kLimit + 2);
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << ' ';
  }
  EXPECT_EQ(error("read_import_file"), "文件超过容量限制");
  // The byte past the limit starts a character that it cuts in two.
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(kLimit, ' ') << "\xe4\xbd\xa0";
  }
  // The whole file is valid UTF-8 and three bytes too long, yet the encoding error wins. Reading
  // stops just past the limit, which leaves a broken character, and the text is decoded before its
  // size is judged.
  EXPECT_EQ(error("read_import_file"), "文件不是 UTF-8 JSON");
}

TEST_F(FileCommandsTest, PreviewCountsDuplicatesOnce) {
  create_vault();
  ok("save_snapshot", R"({"snapshot":{"revision":0,"entities":[
      {"id":"e1","name":"Gmail","category":"Email"},{"id":"e2","name":"Phone","category":"Device"}],
    "relations":[{"id":"r1","sourceId":"e2","targetId":"e1","type":"USES"},
                 {"id":"r2","sourceId":"e1","targetId":"e2","type":"USES"}],
    "events":[{"id":"v1","entityId":"e1","type":"RENEWAL","dueAt":"2027-01-01","recurrence":"yearly","policy":"AUTO_RENEW","status":"UPCOMING","note":""}]}})");
  // The file: r1 matches by id and triple (counted once), r9 by triple
  // only, r2 by id only; r8 is new. e1, e2 and v1 are stored already.
  const char* file = R"({"format":"oskel-tarnu","version":1,"snapshot":{"entities":[
      {"id":"e1","name":"Gmail","category":"Email"},{"id":"e2","name":"Phone","category":"Device"},
      {"id":"e3","name":"Laptop","category":"Device"}],
    "relations":[{"id":"r1","sourceId":"e2","targetId":"e1","type":"USES"},
                 {"id":"r9","sourceId":"e1","targetId":"e2","type":"USES"},
                 {"id":"r2","sourceId":"e3","targetId":"e2","type":"USES"},
                 {"id":"r8","sourceId":"e3","targetId":"e1","type":"USES"}],
    "events":[{"id":"v1","entityId":"e1","type":"RENEWAL","dueAt":"2027-01-01","recurrence":"yearly","policy":"AUTO_RENEW","status":"UPCOMING","note":""}]}})";
  json::Object args;
  args.insert("text", json::Value(file));
  Answer preview = host.call("preview_tarnu_json", CommandArgs(json::Value(std::move(args))));
  ASSERT_TRUE(preview.ok()) << preview.error();
  // The counts cover the file's records, with duplicates included in the totals. The file's r9 and
  // r2 both match the stored r2, one by its ends and type and one by its id, and each counts: with
  // r1 that makes 3 duplicates against 2 stored relations.
  EXPECT_EQ(
      *preview,
      R"({"transactionCount":0,"entityCount":3,"relationCount":4,"eventCount":1,"duplicateEntityCount":2,"duplicateRelationCount":3,"duplicateEventCount":1})");
  // Nothing was written.
  EXPECT_EQ(ok_value("load_snapshot").as_object().find("revision")->as_u64(), 1u);
}

TEST_F(FileCommandsTest, FilesAreParsedBeforeTheVaultLock) {
  // Poisoned from the start: an answer about the file's format can then only come from a check
  // made before the vault is used.
  poison(*state.vault);
  EXPECT_EQ(error("preview_tarnu_json", R"({"text":"not json"})"), "不是有效 Tarnu JSON；请检查文件格式");
  std::string good =
      R"({"text":"{\"format\":\"oskel-tarnu\",\"version\":1,\"snapshot\":{\"entities\":[],\"relations\":[],\"events\":[]}}"})";
  EXPECT_EQ(error("preview_tarnu_json", good), "Vault 状态不可用");
}

}  // namespace
}  // namespace tarnu::commands
