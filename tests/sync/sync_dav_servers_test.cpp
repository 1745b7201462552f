// Two devices racing to the same empty folder of real WebDAV servers
// (Debian's packages, started by the test): the second device downloads
// nothing, the first uploads its vault, then the second uploads under
// If-None-Match "*". Apache refuses the stale upload and the next runs
// merge both vaults; nginx and rclone ignore the precondition, and
// lighttpd tags nothing it serves, so the check refuses them before
// either vault is sent. Then a folder that does not exist, on the servers
// that answer 409 for it, and lighttpd's untagged GET, refused at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>

#include "apache_webdav.hpp"
#include "race_proxy.hpp"
#include "sync/sync_transport.hpp"
#include "sync_run_fixture.hpp"

namespace tarnu::sync {
namespace {

using testing::DavServer;
using testing::Device;
using testing::kDavPassword;
using testing::kDavUser;
using testing::make_devices;

constexpr const char* kIgnores = "WebDAV 服务器忽略条件写入，无法保护并发修改";
constexpr const char* kNoStrongTag = "WebDAV 未提供强 ETag，无法保护并发修改";

struct DavCase {
  const char* name;
  std::function<std::unique_ptr<DavServer>()> make;
  const char* refusal;  // of the first run; "" when the server is served
};

void PrintTo(const DavCase& c, std::ostream* out) { *out << c.name; }

std::unique_ptr<DavServer> apache() { return std::make_unique<testing::ApacheWebDav>("http://127.0.0.1:9/"); }
std::unique_ptr<DavServer> nginx() { return std::make_unique<testing::NginxWebDav>(); }
std::unique_ptr<DavServer> rclone() { return std::make_unique<testing::RcloneWebDav>(); }
std::unique_ptr<DavServer> lighttpd() { return std::make_unique<testing::LighttpdWebDav>(); }

class SyncDavServer : public ::testing::TestWithParam<DavCase> {
 protected:
  void SetUp() override {
    server = GetParam().make();
    if (!server->running()) GTEST_SKIP() << GetParam().name << ": " << server->why_not();
    make_devices(a, &b);
  }
  std::string sync_file() const { return server->file(std::string(kDefaultSyncFileName)); }
  // A run, then the sync file (if any) dated back: Apache tags a file
  // changed within the current second as weak, which the transport refuses.
  std::string run(Device& device) {
    Result<SyncStatus> status = run_sync(device.session, std::nullopt);
    if (std::filesystem::exists(sync_file())) {
      EXPECT_TRUE(testing::backdate(sync_file()));
    }
    if (!status.ok()) return status.error();
    return status->conflicts.empty() ? "" : "conflicts: " + status->conflicts.front();
  }

  std::unique_ptr<DavServer> server;
  Device a;
  Device b;
};

std::string case_name(const ::testing::TestParamInfo<DavCase>& info) { return info.param.name; }

using SyncDavRace = SyncDavServer;

TEST_P(SyncDavRace, TheStaleUploadIsRefusedOrTheServerIs) {
  const char* refusal = GetParam().refusal;
  a.put_entity("from-a", "A");
  b.put_entity("from-b", "B");
  a.configure("webdav", server->url("/dav/"), kDavUser, kDavPassword);
  std::string a_result = "not run";
  testing::RaceProxy proxy(server->port, "/dav/" + std::string(kDefaultSyncFileName), [&] { a_result = run(a); });
  ASSERT_TRUE(proxy.start());
  b.configure("webdav", proxy.url("/dav/"), kDavUser, kDavPassword);

  const std::string b_result = run(b);
  ASSERT_TRUE(proxy.raced());
  if (*refusal != '\0') {
    EXPECT_EQ(a_result, refusal);
    EXPECT_EQ(b_result, refusal);
    EXPECT_EQ(server->files(), std::vector<std::string>{}) << "neither vault sent, the probes removed";
    EXPECT_EQ(a.state()->checked, std::nullopt) << "a failed check is not kept";
    EXPECT_EQ(b.state()->checked, std::nullopt);
    return;
  }
  EXPECT_EQ(a_result, "") << server->error_log();
  EXPECT_EQ(b_result, "远端又有更新，请重试同步") << "the stale upload is refused";
  EXPECT_EQ(server->files(), std::vector<std::string>{std::string(kDefaultSyncFileName)}) << "the probes removed";
  EXPECT_EQ(run(b), "");
  EXPECT_EQ(run(a), "");
  const std::vector<std::string> both{"from-a=A", "from-b=B"};
  EXPECT_EQ(a.names(), both);
  EXPECT_EQ(b.names(), both);
  EXPECT_EQ(a.state()->checked,
            (CheckedTarget{"webdav", server->url("/dav/") + std::string(kDefaultSyncFileName), kDavUser}));
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncDavRace,
                         ::testing::Values(DavCase{"Apache", apache, ""}, DavCase{"nginx", nginx, kIgnores},
                                           DavCase{"rclone", rclone, kIgnores},
                                           DavCase{"lighttpd", lighttpd, kNoStrongTag}),
                         case_name);

using SyncDavMissingFolder = SyncDavServer;

TEST_P(SyncDavMissingFolder, IsNamed) {
  a.configure("webdav", server->url("/dav/missing/"), kDavUser, kDavPassword);
  EXPECT_EQ(run(a), "WebDAV 文件夹不存在，请先在服务器上创建该文件夹");
}

// The servers that answer 409 to a PUT into a missing folder.
INSTANTIATE_TEST_SUITE_P(Servers, SyncDavMissingFolder,
                         ::testing::Values(DavCase{"Apache", apache, ""}, DavCase{"lighttpd", lighttpd, ""}),
                         case_name);

// lighttpd tags nothing it serves: a GET of the sync file is refused at
// once, not asked again as a weak tag is.
TEST(SyncDavLighttpd, AnUntaggedFileIsRefusedAtOnce) {
  testing::LighttpdWebDav server;
  if (!server.running()) GTEST_SKIP() << "lighttpd: " << server.why_not();
  const std::string path = server.file(std::string(kDefaultSyncFileName));
  std::ofstream(path) << "{}";
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  Result<platform::HttpClient> http = build_sync_http_client();
  ASSERT_TRUE(http.ok());
  const Config target("webdav", server.url("/dav/") + std::string(kDefaultSyncFileName), kDavUser, kDavPassword,
                      false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(testing::error_of(fetch_remote_file(*http, target, std::chrono::minutes(1))), kNoStrongTag);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "asked again";
}

}  // namespace
}  // namespace tarnu::sync
