// The sync commands of the local web: status and target as sorted value
// trees, switching off, the sync document, and the environment step after
// an unlock, a creation and a restore (with its restoreWarning).

#include <cstdlib>
#include <fstream>

#include "http/web_fixture.hpp"
#include "sync/fake_sync_server.hpp"
#include "store/backup.hpp"
#include "store/sealed_files.hpp"

namespace tarnu::http::testing {
namespace {

// Calls the sync commands through the web entry and compares most results as compact JSON text,
// which works because the keys come in sorted order. The two environment variables are state of
// the whole process: the fixture clears them before the server starts, and SyncVariables sets them
// for one scope. They have to be set before the command that creates, unlocks or restores the
// vault, since that is the step that takes them over. Only the run and adoption test has a live
// sync server, whose request count shows whether anything was sent.
constexpr const char* kUnconfigured =
    R"({"automatic":false,"configured":false,"conflicts":[],"kind":"webdav","lastSync":null,"url":"","username":""})";

// Gives a quoted and escaped JSON string, so that a URL or a whole backup document can be spliced
// into an argument text.
std::string json_text(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

// A missing key or a value that is no object gives a shared null, so a wrong reply fails a check
// instead of dereferencing null. The reference otherwise points into `v`, which must live as long
// as it is used.
const json::Value& member(const json::Value& v, std::string_view key) {
  static const json::Value kNull;
  const json::Value* found = v.is_object() ? v.as_object().find(key) : nullptr;
  return found != nullptr ? *found : kNull;
}

// Sets the two sync variables for one test and takes them away after it.
class SyncVariables {
 public:
  // A null pointer stands for a variable that is not set, which is how a missing token is tested.
  SyncVariables(const char* url, const char* token) {
    set("VARNELLO_SELF_SYNC_URL", url);
    set("VARNELLO_ACCESS_TOKEN", token);
  }
  // Removes both variables without bringing back earlier values; the fixture has already cleared
  // those.
  ~SyncVariables() {
    ::unsetenv("VARNELLO_SELF_SYNC_URL");
    ::unsetenv("VARNELLO_ACCESS_TOKEN");
  }

 private:
  // setenv needs a real string, so null takes the other branch. The 1 replaces a value that is
  // already there.
  static void set(const char* name, const char* value) {
    if (value != nullptr) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
};

class WebSyncTest : public WebServerTest {
 protected:
  // Variables from the shell that runs the tests would otherwise configure a target as soon as a
  // vault is created.
  void SetUp() override {
    ::unsetenv("VARNELLO_SELF_SYNC_URL");
    ::unsetenv("VARNELLO_ACCESS_TOKEN");
    WebServerTest::SetUp();
  }
  std::string status() { return json::to_compact_text(data_of("sync_status")); }
};

// The run and adoption rows: only a text is a strategy (5 or null run
// without one, and so keep no conflict copies), any other text is refused
// before anything is sent, and the adoption's password is a required text.
TEST_F(WebSyncTest, RunAndAdoptionRows) {
  sync::testing::FakeSyncServer<> server("web-token");
  ASSERT_TRUE(server.start());
  ASSERT_EQ(error_of("initialize_vault", kPassword), "");
  ASSERT_EQ(error_of("sync_configure", R"({"config":{"kind":"server","url":)" + json_text(server.url()) +
                                           R"(,"username":"","password":"web-token","automatic":true}})"),
            "");
  const std::string copies = dir_ + "/sync-conflicts";
  // The error_code form makes a missing directory an empty range instead of an exception, so the
  // count is 0 before the first copy is written.
  auto copy_count = [&] {
    std::error_code ec;
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(copies, ec)) ++n;
    return n;
  };
  // `copies_after` is the running total after the row, not what that row adds.
  struct Row {
    const char* args;
    const char* error;  // "" for a status
    size_t copies_after;
  };
  // The rows share one vault and one server, so their order matters. The first six leave no
  // copies, then "local" adds two files and "remote" two more, giving 2 and 4. The match is
  // case-sensitive: "Local" is refused.
  const Row rows[] = {
      {R"({"strategy":5})", "", 0},
      {R"({"strategy":null})", "", 0},
      {"null", "", 0},
      {R"({"strategy":["local"]})", "", 0},
      {R"({"strategy":""})", "冲突选择无效", 0},
      {R"({"strategy":"Local"})", "冲突选择无效", 0},
      {R"({"strategy":"local"})", "", 2},
      {R"({"strategy":"remote"})", "", 4},
  };
  for (const Row& row : rows) {
    // Taken before the call, so that a refused strategy can be shown to have caused no request.
    const size_t requests = server.requests().size();
    EXPECT_EQ(error_of("sync_run", row.args), row.error) << row.args;
    if (*row.error != '\0') {
      EXPECT_EQ(server.requests().size(), requests) << row.args << ": nothing sent";
    }
    EXPECT_EQ(copy_count(), row.copies_after) << row.args;
  }
  json::Value status = data_of("sync_run", "{}");
  EXPECT_EQ(member(status, "configured").as_bool(), true);
  EXPECT_TRUE(member(status, "lastSync").is_string());
  EXPECT_EQ(member(status, "conflicts").as_array().size(), 0u);

  // A password of the wrong type fails as an argument; a text that does not match gets as far as
  // authentication and fails there.
  EXPECT_EQ(error_of("sync_adopt", R"({"password":7})"), "参数 password 无效");
  EXPECT_EQ(error_of("sync_adopt", R"({"password":"not the password"})"), "认证失败：密码错误或数据被篡改");
  // kPassword is a whole argument text, so the text that created the vault also serves the
  // adoption.
  json::Value adopted = data_of("sync_adopt", kPassword);
  EXPECT_EQ(member(adopted, "url").as_string(), server.url());
  EXPECT_EQ(member(data_of("vault_status"), "unlocked").as_bool(), true);
}

TEST_F(WebSyncTest, ConfigureStatusAndDisconnect) {
  // Before any vault exists the answer is the same as for a locked one.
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
  // An array with the values in field order does not pass for the config object.
  EXPECT_EQ(error_of("sync_configure", R"({"config":["webdav","https://dav.example/f","","p",true,1]})"),
            "参数 config 无效");

  EXPECT_EQ(error_of("sync_disconnect"), "");
  // Disconnecting with nothing configured succeeds too, so the command can be repeated.
  EXPECT_EQ(error_of("sync_disconnect"), "");
  EXPECT_EQ(status(), kUnconfigured);
}

TEST_F(WebSyncTest, ADamagedSyncFileAnswersItsTextAndDisconnectClearsIt) {
  ASSERT_EQ(error_of("initialize_vault", kPassword), "");
  const std::string file = dir_ + "/tarnu.sync";
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // next command reads the file.
  std::ofstream(file) << "tampered";
  EXPECT_EQ(error_of("sync_status"), "同步设置损坏");
  // Switching off works although the settings cannot be read, which gives the user a way out of
  // the damaged state.
  EXPECT_EQ(error_of("sync_disconnect"), "");
  EXPECT_EQ(status(), kUnconfigured);
}

TEST_F(WebSyncTest, ExportSyncBackupIsTheVaultUnderItsOwnKey) {
  ASSERT_EQ(error_of("initialize_vault", kPassword), "");
  // Stores model settings first; without them, their absence from the exported document would
  // prove nothing.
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
  // Set before the vault is created, because the creation itself takes over the target.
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
  // The variables were still set during the unlock, so this shows that they fill in a target only
  // where none is stored.
  EXPECT_EQ(member(data_of("sync_status"), "kind").as_string(), "webdav");
}

TEST_F(WebSyncTest, AMissingTokenIsTheUnlocksAnswerButTheVaultStaysOpen) {
  SyncVariables variables("http://127.0.0.1:5999/api/sync", nullptr);
  // The error concerns the sync step alone: the vault has been created and is open. A caller must
  // not read this answer as a failed creation or unlock.
  EXPECT_EQ(error_of("initialize_vault", kPassword), "服务器密钥缺失");
  EXPECT_TRUE(member(data_of("vault_status"), "unlocked").as_bool());
  ASSERT_EQ(error_of("lock_vault"), "");
  EXPECT_EQ(error_of("unlock_vault", kPassword), "服务器密钥缺失");
  EXPECT_TRUE(member(data_of("vault_status"), "unlocked").as_bool());
  // A URL without its token stores nothing, not even the URL.
  EXPECT_EQ(status(), kUnconfigured);
}

TEST_F(WebSyncTest, ARestoreReportsTheEnvironmentStepAsRestoreWarning) {
  ASSERT_EQ(error_of("initialize_vault", kPassword), "");
  json::Value backup = data_of("export_backup");
  ASSERT_TRUE(backup.is_string());
  // The backup is itself JSON text and has to be escaped to travel as a string. The password must
  // be the one in kPassword, under which the backup was made.
  const std::string restore =
      R"({"payload":)" + json_text(backup.as_string()) + R"(,"password":"correct horse battery staple"})";
  {
    // The block limits the variables to this restore, so the next block starts from a clean
    // environment.
    SyncVariables variables("http://127.0.0.1:5999/api/sync", nullptr);
    json::Value restored = data_of("import_backup", restore);
    // A restore succeeds and carries the failed step as a warning, where an unlock would answer
    // with the bare error.
    EXPECT_EQ(member(restored, "restoreWarning").as_string(), "已导入；同步设置未完成：服务器密钥缺失");
    EXPECT_TRUE(member(restored, "entities").is_array());
    EXPECT_TRUE(member(data_of("vault_status"), "unlocked").as_bool()) << "the restore stands";
  }
  {
    SyncVariables variables("http://127.0.0.1:5999/api/sync", "token-2");
    json::Value restored = data_of("import_backup", restore);
    // Passes for a null as well as for an absent key, since `member` gives null for both.
    EXPECT_TRUE(member(restored, "restoreWarning").is_null());
    EXPECT_EQ(member(data_of("sync_status"), "kind").as_string(), "server");
  }
}

}  // namespace
}  // namespace tarnu::http::testing
