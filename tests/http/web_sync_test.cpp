// The sync commands of the local web: status and target as sorted value
// trees, switching off, the sync document, and the environment step after
// an unlock, a creation and a restore (with its restoreWarning).

#include <cstdlib>
#include <fstream>

#include "http/web_fixture.hpp"
#include "store/backup.hpp"
#include "store/sealed_files.hpp"

namespace tarnu::http::testing {
namespace {

constexpr const char* kPassword = R"({"password":"correct horse battery staple"})";
constexpr const char* kUnconfigured =
    R"({"automatic":false,"configured":false,"conflicts":[],"kind":"webdav","lastSync":null,"url":"","username":""})";

std::string json_text(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

const json::Value& member(const json::Value& v, std::string_view key) {
  static const json::Value kNull;
  const json::Value* found = v.is_object() ? v.as_object().find(key) : nullptr;
  return found != nullptr ? *found : kNull;
}

// Sets the two sync variables for one test and takes them away after it.
class SyncVariables {
 public:
  SyncVariables(const char* url, const char* token) {
    set("VARNELLO_SELF_SYNC_URL", url);
    set("VARNELLO_ACCESS_TOKEN", token);
  }
  ~SyncVariables() {
    ::unsetenv("VARNELLO_SELF_SYNC_URL");
    ::unsetenv("VARNELLO_ACCESS_TOKEN");
  }

 private:
  static void set(const char* name, const char* value) {
    if (value != nullptr) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
};

class WebSyncTest : public WebServerTest {
 protected:
  void SetUp() override {
    ::unsetenv("VARNELLO_SELF_SYNC_URL");
    ::unsetenv("VARNELLO_ACCESS_TOKEN");
    WebServerTest::SetUp();
  }
  std::string status() { return json::to_compact_text(data_of("sync_status")); }
};

TEST_F(WebSyncTest, ConfigureStatusAndDisconnect) {
  EXPECT_EQ(error_of("sync_status"), "Vault 已锁定");
  ASSERT_EQ(error_of("initialize_vault", kPassword), "");
  EXPECT_EQ(status(), kUnconfigured);
  json::Value configured = data_of(
      "sync_configure",
      R"({"config":{"url":" https://dav.example/dir/ ","username":"me","password":"app-pass","automatic":true}})");
  const char* expected = R"({"automatic":true,"configured":true,"conflicts":[],"kind":"webdav","lastSync":null,)"
                         R"("url":"https://dav.example/dir/varnello.tarnu-backup.json","username":"me"})";
  EXPECT_EQ(json::to_compact_text(configured), expected);
  EXPECT_EQ(status(), expected);
  EXPECT_EQ(error_of("sync_configure",
                     R"({"config":{"kind":"ftp","url":"x","username":"","password":"p","automatic":true}})"),
            "同步类型无效");
  EXPECT_EQ(error_of("sync_configure", R"({"config":["webdav","https://dav.example/f","","p",true,1]})"),
            "参数 config 无效");

  EXPECT_EQ(error_of("sync_disconnect"), "");
  EXPECT_EQ(error_of("sync_disconnect"), "");
  EXPECT_EQ(status(), kUnconfigured);
}

TEST_F(WebSyncTest, ADamagedSyncFileAnswersItsTextAndDisconnectClearsIt) {
  ASSERT_EQ(error_of("initialize_vault", kPassword), "");
  const std::string file = dir_ + "/tarnu.sync";
  std::ofstream(file) << "tampered";
  EXPECT_EQ(error_of("sync_status"), "同步设置损坏");
  EXPECT_EQ(error_of("sync_disconnect"), "");
  EXPECT_EQ(status(), kUnconfigured);
}

TEST_F(WebSyncTest, ExportSyncBackupIsTheVaultUnderItsOwnKey) {
  ASSERT_EQ(error_of("initialize_vault", kPassword), "");
  ASSERT_EQ(error_of("save_ai_config",
                     R"({"config":{"kind":"openai-compatible","baseUrl":"https://api.example.com/v1",)"
                     R"("model":"m","apiKey":"secret-key","responseFormat":"json_schema"}})"),
            "");
  json::Value document = data_of("export_sync_backup");
  ASSERT_TRUE(document.is_string());
  // Opened as a remote sync document of this vault: revision 0, without
  // the model settings.
  Result<vault::Snapshot> opened =
      state_->vault->with([&](store::VaultSession& s) { return store::open_sync_backup(s, document.as_string()); });
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->revision, 0u);
  EXPECT_FALSE(opened->ai_config.has_value());
}

TEST_F(WebSyncTest, UnlockAndCreateTakeTheServerFromTheEnvironment) {
  SyncVariables variables("http://127.0.0.1:5999/api/sync", "token-1");
  ASSERT_EQ(error_of("initialize_vault", kPassword), "");
  EXPECT_EQ(status(), R"({"automatic":true,"configured":true,"conflicts":[],"kind":"server","lastSync":null,)"
                      R"("url":"http://127.0.0.1:5999/api/sync","username":""})");
  // A target chosen on the page stays after the next unlock.
  ASSERT_EQ(
      error_of("sync_configure",
               R"({"config":{"url":"https://dav.example/f","username":"me","password":"p","automatic":false}})"),
      "");
  ASSERT_EQ(error_of("lock_vault"), "");
  ASSERT_EQ(error_of("unlock_vault", kPassword), "");
  EXPECT_EQ(member(data_of("sync_status"), "kind").as_string(), "webdav");
}

TEST_F(WebSyncTest, AMissingTokenIsTheUnlocksAnswerButTheVaultStaysOpen) {
  SyncVariables variables("http://127.0.0.1:5999/api/sync", nullptr);
  EXPECT_EQ(error_of("initialize_vault", kPassword), "服务器密钥缺失");
  EXPECT_TRUE(member(data_of("vault_status"), "unlocked").as_bool());
  ASSERT_EQ(error_of("lock_vault"), "");
  EXPECT_EQ(error_of("unlock_vault", kPassword), "服务器密钥缺失");
  EXPECT_TRUE(member(data_of("vault_status"), "unlocked").as_bool());
  EXPECT_EQ(status(), kUnconfigured);
}

TEST_F(WebSyncTest, ARestoreReportsTheEnvironmentStepAsRestoreWarning) {
  ASSERT_EQ(error_of("initialize_vault", kPassword), "");
  json::Value backup = data_of("export_backup");
  ASSERT_TRUE(backup.is_string());
  const std::string restore =
      R"({"payload":)" + json_text(backup.as_string()) + R"(,"password":"correct horse battery staple"})";
  {
    SyncVariables variables("http://127.0.0.1:5999/api/sync", nullptr);
    json::Value restored = data_of("import_backup", restore);
    EXPECT_EQ(member(restored, "restoreWarning").as_string(), "已导入；同步设置未完成：服务器密钥缺失");
    EXPECT_TRUE(member(restored, "entities").is_array());
    EXPECT_TRUE(member(data_of("vault_status"), "unlocked").as_bool()) << "the restore stands";
  }
  {
    SyncVariables variables("http://127.0.0.1:5999/api/sync", "token-2");
    json::Value restored = data_of("import_backup", restore);
    EXPECT_TRUE(member(restored, "restoreWarning").is_null());
    EXPECT_EQ(member(data_of("sync_status"), "kind").as_string(), "server");
  }
}

}  // namespace
}  // namespace tarnu::http::testing
