// The redacted export, the plain JSON import and dismissing a capture
// through the window commands.
#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace tarnu::commands {
namespace {

using testing::CommandFixture;

constexpr const char* kFile =
    R"({"text":"{\"format\":\"oskel-tarnu\",\"version\":1,\"snapshot\":{\"entities\":[{\"id\":\"e9\",\"name\":\"Laptop\",\"category\":\"Device\"}],\"relations\":[],\"events\":[]}}"})";

class ExchangeCommandsTest : public CommandFixture {};

TEST_F(ExchangeCommandsTest, RedactedExportNeedsTheOpenVaultAndABoolean) {
  EXPECT_EQ(error("export_redacted", R"({"maskPrivate":"yes"})"),
            "invalid args `maskPrivate` for command `export_redacted`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(error("export_redacted", R"({"maskPrivate":true})"), "Vault 已锁定");
  create_vault();
  ok("save_snapshot",
     R"({"snapshot":{"revision":0,"entities":[{"id":"e1","name":"Gmail","category":"Email"}],"relations":[],"events":[]}})");
  json::Value text = ok_value("export_redacted", R"({"maskPrivate":false})");
  ASSERT_TRUE(text.is_string());
  EXPECT_EQ(text.as_string().rfind("{\n  \"format\": \"oskel-tarnu\",\n  \"version\": 1,", 0), 0u) << text.as_string();
  // Ids are replaced in the export.
  EXPECT_EQ(text.as_string().find("\"e1\""), std::string::npos);
}

TEST_F(ExchangeCommandsTest, ImportMergesAndIsParsedBeforeTheLock) {
  EXPECT_EQ(error("import_tarnu_json", R"({"text":"[]"})"), "不是有效 Tarnu JSON；请检查文件格式");
  EXPECT_EQ(error("import_tarnu_json", kFile), "Vault 已锁定");
  create_vault();
  json::Value saved = ok_value("import_tarnu_json", kFile);
  EXPECT_EQ(saved.as_object().find("entities")->as_array().size(), 1u);
  EXPECT_EQ(saved.as_object().find("revision")->as_u64(), 1u);
  // The file's entity has no times of its own, so a second reading differs
  // from the stored one: the import refuses rather than overwrite.
  EXPECT_EQ(error("import_tarnu_json", kFile), "导入 ID 与现有数据冲突；请先备份或导入空库");
  EXPECT_EQ(ok_value("load_snapshot").as_object().find("revision")->as_u64(), 1u);
  poison(*state.vault);
  EXPECT_EQ(error("import_tarnu_json", R"({"text":"[]"})"), "不是有效 Tarnu JSON；请检查文件格式");
  EXPECT_EQ(error("import_tarnu_json", kFile), "Vault 状态不可用");
}

TEST_F(ExchangeCommandsTest, DismissOnlyAPendingCapture) {
  create_vault();
  json::Value saved = ok_value("begin_text_capture", R"({"text":"记一下"})");
  std::string id = saved.as_object().find("captures")->as_array()[0].as_object().find("id")->as_string();
  std::string args = R"({"captureId":")" + id + "\"}";
  json::Value dismissed = ok_value("dismiss_capture", args);
  EXPECT_EQ(dismissed.as_object().find("captures")->as_array()[0].as_object().find("status")->as_string(), "DISMISSED");
  EXPECT_EQ(error("dismiss_capture", args), "原文不存在或已处理");
  EXPECT_EQ(error("stage_proposal", R"({"provider":"x"})"),
            "invalid args `captureId` for command `stage_proposal`: command stage_proposal missing required key captureId");
}

}  // namespace
}  // namespace tarnu::commands
