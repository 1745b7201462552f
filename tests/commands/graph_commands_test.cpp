// The capture and clipboard commands with their checks before the vault
// lock, and search, impact and save through the vault.
#include <gtest/gtest.h>

#include <algorithm>

#include "command_fixture.hpp"

namespace tarnu::commands {
namespace {

using testing::CommandFixture;

// Runs capture, clipboard, search, impact and save commands against a vault that starts locked, so
// that the answers also show the order of the checks. Text capture checks its arguments before the
// vault, while the clipboard command wants the open vault before it reads anything. Each
// successful save raises the revision by one and may reorder the records, so the tests find
// records by content or sort the ids. A save must carry the revision that is currently stored.
class CaptureCommandsTest : public CommandFixture {};

TEST_F(CaptureCommandsTest, RefusalsComeBeforeTheLockAndInOrder) {
  // Exactly the longest text allowed; one space in front makes 10001 characters, which is refused
  // although trimming would bring it back to 10000.
  std::string limit(10000, 'x');
  struct Case {
    std::string what, text, input_type_json, answer;
  };
  // A case with two faults shows which check comes first: the token with the input type "Voice"
  // gets the credentials answer, and "Voice" with harmless text gets the input type answer.
  const Case cases[] = {
      {"blank", " \n ", "null", "请输入 1–10000 字的记忆"},
      {"the untrimmed text counts", " " + limit, "null", "请输入 1–10000 字的记忆"},
      {"credentials before the input type", "ghp_" + std::string(36, 'a'), R"("Voice")",
       "检测到凭据，请改用 Vaultwarden 引用"},
      {"input type is case-sensitive", "remember this", R"("Voice")", "输入来源无效"},
      // All of these pass the checks; the locked vault then answers.
      {"10000 characters", limit, "null", "Vault 已锁定"},
      {"null input type is no input type", "remember this", "null", "Vault 已锁定"},
  };
  for (const Case& c : cases) {
    json::Object args;
    args.insert("text", json::Value(c.text));
    // Parsed rather than wrapped in a string, so that null arrives as a JSON null and not as the
    // word.
    args.insert("inputType", *json::parse_value(c.input_type_json));
    Answer a = host.call("begin_text_capture", CommandArgs(json::Value(std::move(args))));
    // A call that succeeds by mistake gives an empty string here and fails the comparison, without
    // asking a successful answer for its error.
    EXPECT_EQ(a.ok() ? "" : a.error(), c.answer) << c.what;
  }
}

TEST_F(CaptureCommandsTest, CaptureIsStoredTrimmedAsPending) {
  create_vault();
  json::Value saved = ok_value("begin_text_capture", R"({"text":"  我的域名 example.org 明年续费  "})");
  // The first capture names no input type and is stored as "text"; this one names its own.
  ok_value("begin_text_capture", R"({"text":"from the clipboard","inputType":"clipboard"})");
  json::Value loaded = ok_value("load_snapshot");
  const json::Array& captures = loaded.as_object().find("captures")->as_array();
  ASSERT_EQ(captures.size(), 2u);
  // A save stores the records in a new order: find each by its text.
  bool typed_first = captures[0].as_object().find("inputType")->as_string() == "text";
  const json::Object& first = captures[typed_first ? 0 : 1].as_object();
  const json::Object& second = captures[typed_first ? 1 : 0].as_object();
  EXPECT_EQ(first.find("rawText")->as_string(), "我的域名 example.org 明年续费");
  EXPECT_EQ(first.find("inputType")->as_string(), "text");
  EXPECT_EQ(first.find("status")->as_string(), "PENDING");
  EXPECT_EQ(first.find("id")->as_string().size(), 36u);
  EXPECT_EQ(second.find("inputType")->as_string(), "clipboard");
  EXPECT_EQ(second.find("rawText")->as_string(), "from the clipboard");
  // saved is the answer to the first capture, loaded was read after the second, hence 1 and 2.
  EXPECT_EQ(saved.as_object().find("revision")->as_u64(), 1u);
  EXPECT_EQ(loaded.as_object().find("revision")->as_u64(), 2u);
}

TEST_F(CaptureCommandsTest, ClipboardIsReadOnlyWhenUnlockedAndChecked) {
  clipboard.text = "anything";
  EXPECT_EQ(error("read_capture_clipboard"), "Vault 已锁定，请重新解锁");
  // The refusal alone would not show this: the locked vault must keep the command from touching
  // the clipboard at all.
  EXPECT_EQ(clipboard.reads, 0);

  create_vault();
  struct Case {
    std::optional<std::string> clip;
    bool ok;
    std::string answer;
  };
  // The END line of a private key is enough to be refused, without a BEGIN line or a body. A good
  // text comes back trimmed and as a JSON string.
  const Case cases[] = {
      {std::nullopt, false, "无法读取剪贴板文字，请手动粘贴"},
      {"   ", false, "剪贴板需要 1–10000 字的文字"},
      {std::string(10001, 'y'), false, "剪贴板需要 1–10000 字的文字"},
      {"-----END OPENSSH PRIVATE KEY-----", false, "检测到凭据，请改用 Vaultwarden 引用"},
      {"  续费提醒 \n", true, R"("续费提醒")"},
  };
  for (const Case& c : cases) {
    clipboard.text = c.clip;
    Answer a = call("read_capture_clipboard");
    // Stops at the first wrong outcome, and prints the answer or the error, whichever there is.
    ASSERT_EQ(a.ok(), c.ok) << (a.ok() ? *a : a.error());
    EXPECT_EQ(a.ok() ? *a : a.error(), c.answer);
  }
  // Nothing was stored.
  EXPECT_EQ(ok_value("load_snapshot").as_object().find("captures"), nullptr);
}

TEST_F(CaptureCommandsTest, SearchAndImpactThroughTheVault) {
  create_vault();
  ok("save_snapshot", R"({"snapshot":{"revision":0,"entities":[
      {"id":"e1","name":"Gmail","category":"Email"},
      {"id":"e2","name":"Phone","category":"Device"},
      {"id":"e3","name":"Secret","category":"Device","privacy":"SECRET"}],
    "relations":[{"id":"r1","sourceId":"e2","targetId":"e1","type":"USES"},
                 {"id":"r2","sourceId":"e3","targetId":"e1","type":"USES"}],"events":[]}})");
  // A save stores the records in a new order, so the ids are compared as a set.
  json::Value found = ok_value("search_snapshot", R"({"query":"mail"})");
  std::vector<std::string> ids;
  for (const json::Value& id : found.as_array()) ids.push_back(id.as_string());
  std::sort(ids.begin(), ids.end());
  // e1 matches "mail" itself and e2 comes along through r1. e3 is linked to e1 as well but stays
  // out because it is SECRET.
  EXPECT_EQ(ids, (std::vector<std::string>{"e1", "e2"}));
  // The first hop goes from e2 over r1 to e1, the second over r2 to e3. Unlike the search, the
  // walk does return a SECRET entity, since r2 itself is not secret.
  EXPECT_EQ(ok("impact_lookup", R"({"entityId":"e2","hops":2})"), R"(["e1","e3"])");
  ok("lock_vault");
  EXPECT_EQ(error("search_snapshot", R"({"query":"mail"})"), "Vault 已锁定");
}

TEST_F(CaptureCommandsTest, SaveRefusesAnOutdatedRevisionAndTakesUnlinkIds) {
  create_vault();
  // A null unlinkIds is accepted like a missing one.
  ok("save_snapshot", R"({"snapshot":{"revision":0,"entities":[
      {"id":"e1","name":"Gmail","category":"Email"},{"id":"e2","name":"Phone","category":"Device"}],
    "relations":[{"id":"r1","sourceId":"e2","targetId":"e1","type":"USES"}],"events":[]},"unlinkIds":null})");
  // The save above moved the vault to revision 1, so a second save based on 0 is outdated and must
  // not overwrite it.
  EXPECT_EQ(error("save_snapshot", R"({"snapshot":{"revision":0,"entities":[],"relations":[],"events":[]}})"),
            "数据已在插件或其他入口更新；请刷新后重试");
  const char* without_e1 =
      R"({"snapshot":{"revision":1,"entities":[{"id":"e2","name":"Phone","category":"Device"}],"relations":[],"events":[]}%s})";
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, without_e1, "");
  // The new snapshot drops r1 together with e1, but the stored r1 still links e1, so leaving the
  // relation out does not count as consent. Naming e1 in unlinkIds does.
  EXPECT_EQ(error("save_snapshot", buffer), "实体仍有关系；需要明确确认解除关系后删除");
  std::snprintf(buffer, sizeof buffer, without_e1, R"(,"unlinkIds":["e1"])");
  // The two refused saves left the revision at 1, so this one still fits and makes it 2.
  EXPECT_EQ(ok_value("save_snapshot", buffer).as_object().find("revision")->as_u64(), 2u);
}

}  // namespace
}  // namespace tarnu::commands
