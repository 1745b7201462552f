// The window's sync run and adoption: both are tasks; the strategy is a
// text or none (null), read before the task, and judged by the engine after
// the vault's state; the adoption needs its password as a text.
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "sync/fake_sync_server.hpp"

namespace tarnu::commands {
namespace {

using testing::CommandFixture;

constexpr const char* kSyncUnconfigured =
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
  EXPECT_EQ(ok("sync_run"), kSyncUnconfigured);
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

// A settled run writes nothing: the revision stays, so a deletion staged
// before it is still confirmed after it.
TEST_F(SyncCommandsTest, ASettledRunKeepsAStagedDeletionConfirmable) {
  create_vault();
  sync::testing::FakeSyncServer<> server("window-token");
  ASSERT_TRUE(server.start());
  ASSERT_NE(ok("sync_configure", R"({"config":{"kind":"server","url":")" + server.url() +
                                     R"(","username":"","password":"window-token","automatic":true}})"),
            "");
  // Several entities, so that the vault's storage order is not the merge's
  // key order: an ordered comparison would rewrite the vault on every run.
  std::string entities;
  for (const char* id : {"mail", "bank", "card", "disk", "echo", "fund", "gate", "host"}) {
    if (!entities.empty()) entities += ",";
    entities += R"({"id":")" + std::string(id) + R"(","name":")" + (id == std::string("mail") ? "Mail" : id) +
                R"(","category":"service","status":"ACTIVE","privacy":"PRIVATE",)"
                R"("createdAt":"2026-01-01T00:00:00+00:00","updatedAt":"2026-01-01T00:00:00+00:00"})";
  }
  json::Value created = ok_value("save_snapshot", R"({"snapshot":{"revision":0,"entities":[)" + entities +
                                                      R"(],"relations":[],"events":[]}})");
  ASSERT_TRUE(created.is_object());
  ASSERT_NE(ok("sync_run"), "");
  ASSERT_NE(ok("sync_run"), "");  // settled: the remote holds the merge

  json::Value captured = ok_value("begin_text_capture", R"({"text":"删除 Mail"})");
  ASSERT_TRUE(captured.is_object());
  const std::string capture_id =
      captured.as_object().find("captures")->as_array().back().as_object().find("id")->as_string();
  const std::string content =
      R"({"entitiesToCreate":[],"entitiesToUpdate":[],"relationsToCreate":[],"eventsToCreate":[],)"
      R"("uncertainty":[],"entitiesToDelete":[{"id":"mail","expectedUpdatedAt":"2026-01-01T00:00:00+00:00",)"
      R"("evidence":"删除 Mail"}]})";
  json::Value staged = ok_value("stage_proposal", R"({"captureId":")" + capture_id + R"(","content":)" + content +
                                                      R"(,"provider":"test"})");
  ASSERT_TRUE(staged.is_object());
  const json::Value& proposal = staged.as_object().find("proposals")->as_array().back();
  const std::string proposal_id = proposal.as_object().find("id")->as_string();
  const uint64_t revision = staged.as_object().find("revision")->as_u64();

  ASSERT_NE(ok("sync_run"), "");
  EXPECT_EQ(ok_value("load_snapshot").as_object().find("revision")->as_u64(), revision);
  json::Value confirmed =
      ok_value("confirm_proposal", R"({"proposalId":")" + proposal_id + R"(","content":)" + content + "}");
  ASSERT_TRUE(confirmed.is_object());
  EXPECT_EQ(confirmed.as_object().find("entities")->as_array().size(), 7u);
}

}  // namespace
}  // namespace tarnu::commands
