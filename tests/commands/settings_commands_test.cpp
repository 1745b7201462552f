// Settings, status and page-opening commands: the model settings, the
// cloud and sync status, sync off, and what reaches the system opener.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "command_fixture.hpp"
#include "store/sealed_files.hpp"

namespace tarnu::commands {
namespace {

using testing::CommandFixture;

// Compared byte for byte, so the member order and the null are part of what is checked. The status
// must give this same text before any setup and again after a disconnect.
constexpr const char* kUnconfigured =
    R"({"configured":false,"kind":"webdav","url":"","username":"","automatic":false,"lastSync":null,"conflicts":[]})";
constexpr const char* kGoodConfig =
    R"({"config":{"kind":"openai-compatible","baseUrl":"https://api.example.com/v1","model":"m","apiKey":"","responseFormat":"json_schema"}})";

class SettingsCommandsTest : public CommandFixture {
 protected:
  // Puts the token and port straight into the shared web slot. `web_open` then finds an access to
  // hand over although the fixture has started no listener on that port.
  void start_web(uint16_t port, std::string token) {
    (void)web->with([&](std::optional<WebAccess>& access) -> Result<bool> {
      access = WebAccess{std::move(token), port};
      return true;
    });
  }
};

// The order of refusals matters: with no vault yet, the bogus kind gets its own text, while a
// well-formed config gets as far as the lock. The same config is stored once a vault exists, empty
// `apiKey` included.
TEST_F(SettingsCommandsTest, AiConfigIsCheckedBeforeTheLockThenStored) {
  EXPECT_EQ(error("save_ai_config",
                  R"({"config":{"kind":"bogus","baseUrl":"","model":"m","apiKey":"","responseFormat":"prompt"}})"),
            "模型配置无效");
  EXPECT_EQ(error("save_ai_config", kGoodConfig), "Vault 已锁定");
  create_vault();
  json::Value saved = ok_value("save_ai_config", kGoodConfig);
  // The members come back in alphabetical order, not in the order `kGoodConfig` sends them.
  // Comparing the whole object also catches a member that is added or lost.
  EXPECT_EQ(
      json::to_compact_text(*saved.as_object().find("aiConfig")),
      R"({"apiKey":"","baseUrl":"https://api.example.com/v1","kind":"openai-compatible","model":"m","responseFormat":"json_schema"})");
}

TEST_F(SettingsCommandsTest, CloudStatusNeedsTheOpenVault) {
  EXPECT_EQ(error("cloud_status"), "Vault 已锁定");
  create_vault();
  EXPECT_EQ(ok("cloud_status"), R"({"connected":false})");
}

TEST_F(SettingsCommandsTest, SyncStatusAndDisconnect) {
  EXPECT_EQ(error("sync_status"), "Vault 已锁定");
  // Switching off needs no open vault, and no file is no failure.
  EXPECT_EQ(ok("sync_disconnect"), "null");
  create_vault();
  EXPECT_EQ(ok("sync_status"), kUnconfigured);

  // The sync file's path is derived from the database path, so the test can plant a file the
  // commands will find. `{}` exists but is no valid sync file: the status must fail instead of
  // claiming "unconfigured", and the disconnect must remove the file all the same.
  std::string sync_file = store::sealed_file_path(data_dir + "/tarnu.sqlite", store::kSyncName);
  std::ofstream(sync_file) << "{}";
  EXPECT_FALSE(call("sync_status").ok());
  EXPECT_EQ(ok("sync_disconnect"), "null");
  EXPECT_FALSE(std::filesystem::exists(sync_file));
  EXPECT_EQ(ok("sync_status"), kUnconfigured);

  // A sync path that cannot be removed answers the text.
  ASSERT_EQ(::mkdir(sync_file.c_str(), 0700), 0);
  // An empty directory could still be deleted by a plain remove call. The file inside makes that
  // fail, which forces the error branch.
  std::ofstream(sync_file + "/inside") << "x";
  EXPECT_EQ(error("sync_disconnect"), "无法关闭同步");
}

TEST_F(SettingsCommandsTest, SyncConfigureInTheWindow) {
  // The spaces around the address are deliberate: the expected status below shows it trimmed. No
  // `kind` is given either, and the status reports `webdav`.
  const char* config =
      R"({"config":{"url":" https://dav.example/v.json ","username":"me","password":"p","automatic":true}})";
  // The target is read before the task; the vault's state is the engine's.
  EXPECT_EQ(host.runs_of("sync_configure"), Runs::Async);
  // `automatic` is missing here. No vault exists yet, so a refusal that names `config` proves the
  // arguments are read before the vault's state is looked at.
  std::string refused = error("sync_configure", R"({"config":{"url":"u","username":"","password":"p"}})");
  EXPECT_NE(refused.find("config"), std::string::npos) << refused;
  // This lock text is longer than the one `sync_status` gives, because it comes from the engine
  // and not from the command's own check. Keep the two apart when changing either.
  EXPECT_EQ(error("sync_configure", config), "Vault 已锁定，请重新解锁");
  create_vault();
  const char* expected =
      R"({"configured":true,"kind":"webdav","url":"https://dav.example/v.json","username":"me","automatic":true,)"
      R"("lastSync":null,"conflicts":[]})";
  EXPECT_EQ(ok("sync_configure", config), expected);
  EXPECT_EQ(ok("sync_status"), expected);
  // The address differs from the stored one and the password is empty. The password `p` saved
  // above is not carried over to another address, so the user has to type it again.
  EXPECT_EQ(
      error("sync_configure",
            R"({"config":{"url":"https://dav.example/other","username":"me","password":"","automatic":true}})"),
      "请输入 WebDAV 应用密码");
  // With the vault locked again the status is refused, but switching off still works, as it did
  // before the vault was created.
  ASSERT_EQ(ok("lock_vault"), "null");
  EXPECT_EQ(error("sync_status"), "Vault 已锁定");
  EXPECT_EQ(ok("sync_disconnect"), "null");
}

TEST_F(SettingsCommandsTest, CloudPagesAreExactTexts) {
  // The second member is the expected refusal, and nullptr means the path is accepted. Case, a
  // trailing slash, a query or an empty text each turn a known page into a refused one.
  const std::pair<const char*, const char*> cases[] = {
      {"/account", nullptr},
      {"/refunds", nullptr},
      {"/Account", "官网页面无效"},
      {"/account/", "官网页面无效"},
      {"/account?x=1", "官网页面无效"},
      {"", "官网页面无效"},
  };
  for (const auto& [path, refusal] : cases) {
    std::string args = R"({"path":")" + std::string(path) + R"("})";
    Answer a = call("cloud_open", args);
    EXPECT_EQ(a.ok() ? "" : a.error(), refusal ? refusal : "") << path;
  }
  // Six calls were made but two addresses arrived, so a refused path never gets to the opener.
  EXPECT_EQ(opener.opened,
            (std::vector<std::string>{"https://cloud.example/account", "https://cloud.example/refunds"}));
  opener.works = false;
  EXPECT_EQ(error("cloud_open", R"({"path":"/login"})"), "无法打开浏览器");
}

TEST_F(SettingsCommandsTest, VaultwardenReferencesAreCheckedBeforeOpening) {
  // An item id in the fragment is allowed, while a user and password or a token parameter is
  // refused. The capital T in `Token` shows that the check does not depend on lower-case spelling.
  const std::pair<const char*, const char*> cases[] = {
      {"https://vault.example.com/#/vault?itemId=1", nullptr},
      {"https://user:pw@vault.example.com/", "仅接受不含凭据的 http/https URL"},
      {"https://vault.example.com/?Token=abc", "URL 含凭据参数，请保存在 Vaultwarden"},
      {"not a url", "URL 无效"},
  };
  for (const auto& [reference, refusal] : cases) {
    // Built as a JSON object and not pasted into a text, so a reference needs no escaping.
    json::Object args;
    args.insert("reference", json::Value(reference));
    Answer a = host.call("open_vaultwarden", CommandArgs(json::Value(std::move(args))));
    EXPECT_EQ(a.ok() ? "" : a.error(), refusal ? refusal : "") << reference;
  }
  EXPECT_EQ(opener.opened, (std::vector<std::string>{"https://vault.example.com/#/vault?itemId=1"}));
  opener.works = false;
  EXPECT_EQ(error("open_vaultwarden", R"({"reference":"https://vault.example.com/"})"), "无法打开 Vaultwarden 引用");
}

TEST_F(SettingsCommandsTest, WebOpenHandsTheTokenOverInAPrivateFile) {
  // The web slot holds no access until `start_web` fills it, which is reported as an unavailable
  // port.
  EXPECT_EQ(error("web_open"), "网页端口不可用，请检查 5011 是否已占用");
  const std::string token(64, 'a');
  start_web(5011, token);
  ASSERT_EQ(ok("web_open"), "null");
  ASSERT_EQ(opener.opened.size(), 1u);
  const std::string& opened = opener.opened[0];
  // Only the file's address reaches the opener, never the token.
  EXPECT_EQ(opened.find(token), std::string::npos);
  // `rfind` with position 0 can match only at the start, so a result of 0 means "begins with".
  ASSERT_EQ(opened.rfind("file://" + home.path + "/varnello-open-", 0), 0u) << opened;
  std::string path = opened.substr(7);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask removes the file type bits; what is left must be read and write for the owner alone,
  // since the page holds the token.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::stringstream page;
  page << std::ifstream(path).rdbuf();
  EXPECT_NE(page.str().find("http://localhost:5011/#access=" + token), std::string::npos);

  // The next hand-off removes the previous file.
  ASSERT_EQ(ok("web_open"), "null");
  EXPECT_FALSE(std::filesystem::exists(path));
  opener.works = false;
  EXPECT_EQ(error("web_open"), "无法打开浏览器");
  // Comes last because a poisoned slot stays poisoned: from here on the slot's text is the answer,
  // whatever the opener would do.
  poison(*web);
  EXPECT_EQ(error("web_open"), "网页状态不可用");
}

TEST_F(SettingsCommandsTest, VoicePrerequisitePageOpensItsSetting) {
  EXPECT_EQ(ok("open_voice_prerequisite"), "null");
  EXPECT_EQ(opener.opened, (std::vector<std::string>{"https://download.example/vc"}));
  opener.works = false;
  EXPECT_EQ(error("open_voice_prerequisite"), "无法打开官方下载，请使用浏览器访问 Microsoft Visual C++ v14 下载页");
}

// On Linux no runtime installer is needed: the build names no address, and
// the command opens nothing (no Windows download reaches the browser).
TEST_F(SettingsCommandsTest, WithoutAnAddressThePrerequisiteOpensNothing) {
  EXPECT_EQ(CommandSettings{}.vc_runtime_download, "");
  // The fixture sets an address of its own, so it is cleared to get the state of a build that
  // names none.
  host.settings.vc_runtime_download.clear();
  // The opener still works here, so the refusal can come only from the empty address. The text is
  // the same as for a failing opener.
  EXPECT_EQ(error("open_voice_prerequisite"), "无法打开官方下载，请使用浏览器访问 Microsoft Visual C++ v14 下载页");
  EXPECT_TRUE(opener.opened.empty());
}

}  // namespace
}  // namespace tarnu::commands
