// Secrets that pass through the local web server are gone from its memory
// once the vault is locked: the AI provider's key (saved, loaded with the
// vault and sent with a health check), the sync server's bearer token and
// the WebDAV password in its Basic form, as sent by a sync run. The memory
// of the real program tarnu-web-serve is searched after the lock for each
// secret's bytes, as a core dump (gcore's) would hold it.

#include <sodium.h>

#include <iostream>

#include "http/serve_child.hpp"
#include "http/web_fixture.hpp"
#include "support/fake_model_server.hpp"
#include "sync/fake_sync_server.hpp"

namespace tarnu::http::testing {
namespace {

std::string json_string(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

class WebSecretsInMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarnu-secrets-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    port_ = free_port();
    std::vector<std::string> env = {"XDG_DATA_HOME=" + dir_, "TARNU_TEST_CHEAP_KDF=1", "HOME=" + dir_,
                                    "TARNU_WEB_TOKEN=" + kToken};
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan);
    child_ = spawn({TARNU_WEB_SERVE_PATH, std::to_string(port_)}, env);
    ASSERT_GT(child_.pid, 0);
    ASSERT_EQ(first_line(child_.out), "ready");
  }
  void TearDown() override {
    if (child_.pid > 0) {
      ::close(child_.in);
      Ended ended = finish(child_);
      EXPECT_EQ(ended.code, 0) << ended.err;
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string call(const std::string& command, const std::string& args) {
    const std::vector<Header> headers = {{"Host", "localhost:" + std::to_string(port_)},
                                         {"Authorization", "Bearer " + kToken}};
    const std::string body = R"({"command":")" + command + R"(","args":)" + args + "}";
    return round_trip(port_, request_text("POST", "/api/invoke", headers, body), 0).body;
  }
  // Dumps the server and says which of `secrets` are in the dump; the
  // server's own access token, which it keeps, shows that the scan sees.
  std::vector<bool> in_memory(const std::vector<std::string>& secrets) {
    std::vector<std::string> needles = secrets;
    needles.push_back(kToken);
    CoreScan scan = scan_core(child_.pid, dir_, needles);
    EXPECT_TRUE(scan.made) << "the server's memory could not be read";
    std::cout << "memory scan: " << (scan.by_gcore ? "gcore dump" : "readable, dumpable mappings via /proc") << "\n";
    EXPECT_TRUE(scan.found.back()) << "the dump does not show the kept access token";
    scan.found.pop_back();
    return scan.found;
  }

  std::string dir_;
  uint16_t port_ = 0;
  Child child_;
};

constexpr const char* kOk = R"({"data":null,"ok":true})";

TEST_F(WebSecretsInMemory, TheAiKeyIsGoneOnceTheVaultLocks) {
  tarnu::testing::FakeModelServer<> model;
  ASSERT_TRUE(model.start());
  model.script("/v1/models", tarnu::testing::ModelReply{.body = R"({"data":[{"id":"probe-model"}]})"});
  // Long enough for the heap (a short text would sit inside its string),
  // and marked by this run so that no other process's text can match.
  const std::string key = "sk-memory-scan-" + std::to_string(::getpid()) + "-0123456789abcdefghijklmnopqrstuvwxyz";
  const std::string config = R"({"kind":"openai-compatible","baseUrl":)" + json_string(model.origin() + "/v1") +
                             R"(,"model":"probe-model","apiKey":)" + json_string(key) +
                             R"(,"responseFormat":"prompt"})";

  ASSERT_EQ(call("initialize_vault", R"({"password":"correct horse battery staple"})"), kOk);
  EXPECT_NE(call("save_ai_config", R"({"config":)" + config + "}").find(R"("ok":true)"), std::string::npos);
  EXPECT_NE(call("load_snapshot", "null").find(key), std::string::npos) << "the load carries the key";
  EXPECT_EQ(call("ai_health", R"({"config":)" + config + "}"), R"({"data":true,"ok":true})");
  ASSERT_FALSE(model.requests().empty());
  EXPECT_EQ(model.requests().back().headers["Authorization"], "Bearer " + key);
  // Unlocked again and loaded: the vault read back from the file.
  ASSERT_EQ(call("lock_vault", "null"), kOk);
  EXPECT_NE(call("unlock_vault", R"({"password":"correct horse battery staple"})").find(R"("ok":true)"),
            std::string::npos);
  EXPECT_NE(call("load_snapshot", "null").find(key), std::string::npos);
  ASSERT_EQ(call("lock_vault", "null"), kOk);

  EXPECT_EQ(in_memory({key}), std::vector<bool>{false}) << "the AI key";
}

TEST_F(WebSecretsInMemory, SyncCredentialsAreGoneOnceTheVaultLocks) {
  const std::string token = "sync-token-" + std::to_string(::getpid()) + "-0123456789abcdefghijklmnopqrstuvwxyz";
  const std::string password = "dav-password-" + std::to_string(::getpid()) + "-zyxwvutsrqponmlkjihgfedcba";
  const std::string basic = base64("scan-user:" + password);
  sync::testing::FakeSyncServer<> server(token);
  ASSERT_TRUE(server.start());

  ASSERT_EQ(call("initialize_vault", R"({"password":"correct horse battery staple"})"), kOk);
  // A server target: its run sends the bearer token.
  EXPECT_NE(call("sync_configure", R"({"config":{"kind":"server","url":)" + json_string(server.url()) +
                                       R"(,"username":"","password":)" + json_string(token) +
                                       R"(,"automatic":false}})")
                .find(R"("ok":true)"),
            std::string::npos);
  EXPECT_NE(call("sync_run", "{}").find(R"("ok":true)"), std::string::npos);
  // A WebDAV target on the same server: its run sends the Basic form of the
  // password, which the server refuses.
  EXPECT_NE(call("sync_configure", R"({"config":{"kind":"webdav","url":)" + json_string(server.url()) +
                                       R"(,"username":"scan-user","password":)" + json_string(password) +
                                       R"(,"automatic":false}})")
                .find(R"("ok":true)"),
            std::string::npos);
  EXPECT_NE(call("sync_run", "{}").find(R"("ok":false)"), std::string::npos);
  bool sent_basic = false, sent_bearer = false;
  for (const auto& request : server.requests()) {
    const std::string& authorization =
        request.headers.count("Authorization") ? request.headers.at("Authorization") : std::string();
    sent_basic = sent_basic || authorization == "Basic " + basic;
    sent_bearer = sent_bearer || authorization == "Bearer " + token;
  }
  EXPECT_TRUE(sent_bearer);
  EXPECT_TRUE(sent_basic);
  ASSERT_EQ(call("lock_vault", "null"), kOk);

  EXPECT_EQ(in_memory({token, basic, password}), (std::vector<bool>{false, false, false}))
      << "the bearer token, the Basic form, the password";
}

}  // namespace
}  // namespace tarnu::http::testing
