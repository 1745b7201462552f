// The encrypted backup and its restore, the redacted export, the plain
// JSON import and dismissing a capture through the window commands.
#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace tarnu::commands {
namespace {

using testing::CommandFixture;

// Calls the exchange commands by name through the fixture and compares each answer, or the exact
// error text, with the expected one. Until create_vault() runs, a command that gets as far as the
// vault answers that it is locked, which shows which checks come earlier. State builds up within a
// test: a save must carry the stored revision, 0 in a new vault, and raises it by one. poison()
// comes last, because the commands called after it answer that the vault is unavailable once they
// reach it.
constexpr const char* kFile =
    R"({"text":"{\"format\":\"oskel-tarnu\",\"version\":1,\"snapshot\":{\"entities\":[{\"id\":\"e9\",\"name\":\"Laptop\",\"category\":\"Device\"}],\"relations\":[],\"events\":[]}}"})";

class ExchangeCommandsTest : public CommandFixture {};

TEST_F(ExchangeCommandsTest, RedactedExportNeedsTheOpenVaultAndABoolean) {
  // The vault is still locked here, so this answer shows that the argument's type is checked
  // before the lock.
  EXPECT_EQ(
      error("export_redacted", R"({"maskPrivate":"yes"})"),
      "invalid args `maskPrivate` for command `export_redacted`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(error("export_redacted", R"({"maskPrivate":true})"), "Vault 已锁定");
  create_vault();
  ok("save_snapshot",
     R"({"snapshot":{"revision":0,"entities":[{"id":"e1","name":"Gmail","category":"Email"}],"relations":[],"events":[]}})");
  // Even with maskPrivate false the export is not verbatim: the id check below still applies.
  json::Value text = ok_value("export_redacted", R"({"maskPrivate":false})");
  ASSERT_TRUE(text.is_string());
  // rfind with position 0 can match only at the start, so this is a prefix test. It also pins the
  // two-space indentation and the key order.
  EXPECT_EQ(text.as_string().rfind("{\n  \"format\": \"oskel-tarnu\",\n  \"version\": 1,", 0), 0u)
      << text.as_string();
  // Ids are replaced in the export.
  EXPECT_EQ(text.as_string().find("\"e1\""), std::string::npos);
}

TEST_F(ExchangeCommandsTest, ImportMergesAndIsParsedBeforeTheLock) {
  // "[]" is valid JSON but no Tarnu file. It is refused as such although the vault is locked; the
  // well-formed file on the next line gets as far as the lock.
  EXPECT_EQ(error("import_tarnu_json", R"({"text":"[]"})"), "不是有效 Tarnu JSON；请检查文件格式");
  EXPECT_EQ(error("import_tarnu_json", kFile), "Vault 已锁定");
  create_vault();
  json::Value saved = ok_value("import_tarnu_json", kFile);
  EXPECT_EQ(saved.as_object().find("entities")->as_array().size(), 1u);
  // An import counts as one save: revision 0 becomes 1.
  EXPECT_EQ(saved.as_object().find("revision")->as_u64(), 1u);
  // The file's entity has no times of its own, so a second reading differs
  // from the stored one: the import refuses rather than overwrite.
  EXPECT_EQ(error("import_tarnu_json", kFile), "导入 ID 与现有数据冲突；请先备份或导入空库");
  // The refused import saved nothing, otherwise the revision would be 2.
  EXPECT_EQ(ok_value("load_snapshot").as_object().find("revision")->as_u64(), 1u);
  poison(*state.vault);
  EXPECT_EQ(error("import_tarnu_json", R"({"text":"[]"})"), "不是有效 Tarnu JSON；请检查文件格式");
  EXPECT_EQ(error("import_tarnu_json", kFile), "Vault 状态不可用");
}

TEST_F(ExchangeCommandsTest, ABackupRestoresOnALockedVault) {
  EXPECT_EQ(error("export_backup"), "Vault 已锁定");
  create_vault();
  ok("save_snapshot",
     R"({"snapshot":{"revision":0,"entities":[{"id":"e1","name":"Gmail","category":"Email"}],"relations":[],"events":[]}})");
  // Kept as text, so the comparisons below cover the whole answer, including revision 1 and the
  // order of the records.
  const std::string before = ok("load_snapshot");
  json::Value backup = ok_value("export_backup");
  ASSERT_TRUE(backup.is_string());
  EXPECT_EQ(backup.as_string().rfind(R"({"format":"oskel-tarnu-backup","version":1,)", 0), 0u);

  // Empties the vault and moves it to revision 2. The restored snapshot can then come only from
  // the backup, and the restore has to bring back the older revision as well.
  ok("save_snapshot", R"({"snapshot":{"revision":1,"entities":[],"relations":[],"events":[]}})");
  ASSERT_EQ(ok("lock_vault"), "null");
  json::Object args;
  args.insert("payload", backup);
  // export_backup took no password of its own; the backup opens with the password of the vault it
  // was made from.
  args.insert("password", json::Value("correct horse battery"));
  const std::string args_text = json::to_compact_text(json::Value(std::move(args)));
  EXPECT_EQ(ok("import_backup", args_text), before) << "the answer is the restored snapshot";
  // No unlock comes in between: the restore itself leaves the vault open.
  EXPECT_EQ(ok("load_snapshot"), before);
  EXPECT_TRUE(ok_value("vault_status").as_object().find("unlocked")->as_bool());
}

// The arguments are read in their order, the first failing one decides;
// then the restore's own refusals.
TEST_F(ExchangeCommandsTest, ImportBackupRefusals) {
  create_vault();
  // The compact text of a string value keeps its quotes and escapes, so it can be spliced into the
  // arguments below as a finished JSON string.
  const std::string backup = json::to_compact_text(ok_value("export_backup"));
  struct Case {
    const char* name;
    std::string args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no payload (checked before the password)", "{}",
       "invalid args `payload` for command `import_backup`: command import_backup missing required key payload"},
      {"no password", R"({"payload":"x"})",
       "invalid args `password` for command `import_backup`: command import_backup missing required key password"},
      {"a payload that is no backup", R"({"payload":"{}","password":"p"})", "不是有效 Tarnu 加密备份"},
      {"the wrong password", R"({"payload":)" + backup + R"(,"password":"not the password"})",
       "认证失败：密码错误或数据被篡改"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error("import_backup", c.args), c.expected);
  }
  poison(*state.vault);
  EXPECT_EQ(error("export_backup"), "Vault 状态不可用");
  // The same arguments were answered above with "not a valid backup". Now the vault's state
  // decides, so it is looked at before the payload's content, the reverse of import_tarnu_json.
  EXPECT_EQ(error("import_backup", R"({"payload":"{}","password":"p"})"), "Vault 状态不可用");
}

TEST_F(ExchangeCommandsTest, DismissOnlyAPendingCapture) {
  create_vault();
  json::Value saved = ok_value("begin_text_capture", R"({"text":"记一下"})");
  // The command makes up the id, so it is read from the answer. Index 0 is enough because the new
  // vault holds just this one capture.
  std::string id = saved.as_object().find("captures")->as_array()[0].as_object().find("id")->as_string();
  std::string args = R"({"captureId":")" + id + "\"}";
  json::Value dismissed = ok_value("dismiss_capture", args);
  EXPECT_EQ(dismissed.as_object().find("captures")->as_array()[0].as_object().find("status")->as_string(),
            "DISMISSED");
  // The first call moved the capture from pending to DISMISSED, so the same id is now refused.
  EXPECT_EQ(error("dismiss_capture", args), "原文不存在或已处理");
  EXPECT_EQ(error("stage_proposal", R"({"provider":"x"})"),
            "invalid args `captureId` for command `stage_proposal`: command stage_proposal missing required key "
            "captureId");
}

}  // namespace
}  // namespace tarnu::commands
