// The window's sync run and adoption: both are tasks; the strategy is a
// text or none (null), read before the task, and judged by the engine after
// the vault's state; the adoption needs its password as a text.
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "sync/fake_sync_server.hpp"

namespace tarnu::commands {
namespace {

using testing::CommandFixture;

constexpr const char* kUnconfigured =
    R"({"configured":false,"kind":"webdav","url":"","username":"","automatic":false,"lastSync":null,"conflicts":[]})";

class SyncCommandsTest : public CommandFixture {};

TEST_F(SyncCommandsTest, RunAndAdoptionInTheWindow) {
  EXPECT_EQ(host.runs_of("sync_run"), Runs::Async);
  EXPECT_EQ(host.runs_of("sync_adopt"), Runs::Async);
  // Arguments first, in the window's wording.
  EXPECT_NE(error("sync_run", R"({"strategy":5})").find("`strategy`"), std::string::npos);
  EXPECT_NE(error("sync_adopt", "{}").find("`password`"), std::string::npos);
  EXPECT_NE(error("sync_adopt", R"({"password":1})").find("`password`"), std::string::npos);
  // Then the vault, before the strategy's text.
  EXPECT_EQ(error("sync_run", R"({"strategy":"sideways"})"), "Vault 已锁定");
  EXPECT_EQ(error("sync_run", R"({"strategy":null})"), "Vault 已锁定");
  EXPECT_EQ(error("sync_adopt", R"({"password":"p"})"), "Vault 已锁定");

  create_vault();
  EXPECT_EQ(error("sync_run", R"({"strategy":""})"), "冲突选择无效");
  EXPECT_EQ(ok("sync_run"), kUnconfigured);
  EXPECT_EQ(error("sync_adopt", R"({"password":"p"})"), "请先配置 WebDAV");

  sync::testing::FakeSyncServer<> server("window-token");
  ASSERT_TRUE(server.start());
  ASSERT_NE(ok("sync_configure", R"({"config":{"kind":"server","url":")" + server.url() +
                                     R"(","username":"","password":"window-token","automatic":false}})"),
            "");
  json::Value status = ok_value("sync_run", R"({"strategy":null})");
  ASSERT_TRUE(status.is_object());
  EXPECT_TRUE(status.as_object().find("lastSync")->is_string());
  EXPECT_TRUE(server.file().has_value());
  EXPECT_EQ(error("sync_adopt", R"({"password":"not it"})"), "认证失败：密码错误或数据被篡改");
  json::Value adopted = ok_value("sync_adopt", R"({"password":"correct horse battery"})");
  ASSERT_TRUE(adopted.is_object());
  EXPECT_EQ(adopted.as_object().find("url")->as_string(), server.url());
}

}  // namespace
}  // namespace tarnu::commands
