// The transport against Debian's Apache with mod_dav: absent file, create
// once, the weak tag of a file changed this second asked again, stale
// tags, the conditional-write check passed, missing credentials, a refused
// folder, a missing folder and a redirect that is not followed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include "apache_webdav.hpp"
#include "support/test_server.hpp"
#include "sync/sync_transport.hpp"

namespace tarnu::sync {
namespace {

using namespace std::chrono_literals;

template <class T>
std::string error_of(const Result<T>& result) {
  return result.ok() ? std::string() : result.error();
}

class SyncWebDav : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!apache.running()) GTEST_SKIP() << "Apache: " << apache.why_not();
    Result<platform::HttpClient> built = build_sync_http_client(SyncNetwork{10s, {}});
    ASSERT_TRUE(built.ok());
    http.emplace(std::move(*built));
  }
  Config target(const std::string& path, std::string user = "sync", std::string password = "dav-pass") {
    return Config("webdav", apache.url(path), std::move(user), std::move(password), false);
  }

  tarnu::testing::ConnectionCounter elsewhere;
  testing::ApacheWebDav apache{"http://127.0.0.1:" + std::to_string(elsewhere.port) + "/target.json"};
  std::optional<platform::HttpClient> http;
};

TEST_F(SyncWebDav, PreconditionsAndTags) {
  const Config file = target("/dav/varnello.tarnu-backup.json");
  // Apache honours both preconditions; its tag of the new probe is weak
  // for a second, then strong.
  EXPECT_EQ(error_of(check_conditional_writes(*http, file, "0123456789abcdef")), "") << apache.error_log();
  EXPECT_EQ(apache.files(), std::vector<std::string>{}) << "the probe is removed";
  Result<std::optional<RemoteFile>> absent = fetch_remote_file(*http, file);
  ASSERT_TRUE(absent.ok()) << absent.error() << apache.error_log();
  EXPECT_FALSE(absent->has_value());

  ASSERT_EQ(error_of(upload_remote_file(*http, file, R"({"v":1})", std::nullopt)), "") << apache.error_log();
  EXPECT_EQ(error_of(upload_remote_file(*http, file, R"({"v":2})", std::nullopt)), "远端又有更新，请重试同步");
  // Changed this very second: Apache's tag is weak, and strong when asked
  // once more after it has settled.
  Result<std::optional<RemoteFile>> first = fetch_remote_file(*http, file);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->text, R"({"v":1})");
  EXPECT_TRUE(is_strong_etag((*first)->etag)) << (*first)->etag;
  EXPECT_EQ(error_of(upload_remote_file(*http, file, R"({"v":3})", std::string("\"0-0\""))),
            "远端又有更新，请重试同步");
  EXPECT_EQ(error_of(upload_remote_file(*http, file, R"({"v":3})", (*first)->etag)), "");

  ASSERT_TRUE(testing::backdate(apache.file("varnello.tarnu-backup.json")));
  Result<std::optional<RemoteFile>> second = fetch_remote_file(*http, file);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ((*second)->text, R"({"v":3})");
  EXPECT_NE((*second)->etag, (*first)->etag);
  // The first tag is stale now.
  EXPECT_EQ(error_of(upload_remote_file(*http, file, R"({"v":4})", (*first)->etag)), "远端又有更新，请重试同步");
}

TEST_F(SyncWebDav, RefusalsAreStatusTexts) {
  EXPECT_EQ(error_of(fetch_remote_file(*http, target("/dav/f.json", "", ""))), "WebDAV 返回 401");
  EXPECT_EQ(error_of(fetch_remote_file(*http, target("/dav/f.json", "sync", "wrong"))), "WebDAV 返回 401");
  EXPECT_EQ(error_of(upload_remote_file(*http, target("/dav/f.json", "sync", "wrong"), "{}", std::nullopt)),
            "WebDAV 上传返回 401");
  EXPECT_EQ(error_of(fetch_remote_file(*http, target("/dav/forbidden/f.json"))), "WebDAV 返回 403");
  EXPECT_EQ(error_of(upload_remote_file(*http, target("/dav/forbidden/f.json"), "{}", std::nullopt)),
            "WebDAV 上传返回 403");
  EXPECT_EQ(error_of(upload_remote_file(*http, target("/dav/missing/f.json"), "{}", std::nullopt)),
            "WebDAV 文件夹不存在，请先在服务器上创建该文件夹");
  EXPECT_EQ(error_of(fetch_remote_file(*http, target("/moved"))), "WebDAV 返回 302");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(elsewhere.connections.load(), 0) << "the redirect is not followed";
}

}  // namespace
}  // namespace tarnu::sync
