// The conditional-write check of a WebDAV server, against a fake folder
// with one fault at a time: the requests it makes on its probe file, its
// verdict, and the probe removed whatever the verdict. Then the check
// within runs: made before the first upload only, kept with its target in
// the State, made again after a failure or for another target, never for a
// self-hosted server.
#include <gtest/gtest.h>

#include <regex>

#include "fake_dav_server.hpp"
#include "sync_run_fixture.hpp"

namespace tarnu::sync {
namespace {

using testing::DavFaults;
using testing::DavRequest;
using testing::Device;
using testing::error_of;
using testing::FakeDavServer;
using testing::make_devices;
using testing::read_file;
using Tags = DavFaults::Tags;

constexpr const char* kIgnores = "WebDAV 服务器忽略条件写入，无法保护并发修改";
constexpr const char* kNoStrongTag = "WebDAV 未提供强 ETag，无法保护并发修改";
constexpr const char* kNoFolder = "WebDAV 文件夹不存在，请先在服务器上创建该文件夹";
constexpr const char* kSyncPath = "/dav/varnello.tarnu-backup.json";

struct CheckCase {
  const char* what;
  DavFaults faults;
  const char* error;
  std::vector<const char*> methods;  // made on the probe, in order
};

TEST(SyncWriteCheck, VerdictsAndTheProbesRequests) {
  const CheckCase cases[] = {
      {"a server that honours both", {}, "", {"PUT", "PUT", "PUT", "GET", "DELETE"}},
      {"If-Match ignored", {.ignores_if_match = true}, kIgnores, {"PUT", "DELETE"}},
      {"If-None-Match ignored", {.ignores_if_none_match = true}, kIgnores, {"PUT", "PUT", "PUT", "DELETE"}},
      {"no tag on GET", {.tags = Tags::None}, kNoStrongTag, {"PUT", "PUT", "PUT", "GET", "DELETE"}},
      {"weak tags only", {.tags = Tags::Weak}, kNoStrongTag, {"PUT", "PUT", "PUT", "GET", "GET", "DELETE"}},
      {"weak within the first second, as Apache tags",
       {.tags = Tags::WeakForASecond},
       "",
       {"PUT", "PUT", "PUT", "GET", "GET", "DELETE"}},
      {"a missing folder", {.missing_folder = true}, kNoFolder, {"PUT", "PUT", "DELETE"}},
  };
  Result<platform::HttpClient> http = build_sync_http_client();
  ASSERT_TRUE(http.ok());
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDavServer server(c.faults);
    ASSERT_TRUE(server.start());
    const Config target("webdav", server.url(kSyncPath), "sync", "dav-pass", false);
    EXPECT_EQ(error_of(check_conditional_writes(*http, target)), c.error);
    const std::vector<DavRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), c.methods.size());
    const std::regex probe(std::string(kSyncPath) + "\\.check-[0-9a-f]{16}");
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].method, c.methods[i]) << i;
      EXPECT_EQ(seen[i].path, seen[0].path) << "one probe file";
    }
    EXPECT_TRUE(std::regex_match(seen[0].path, probe)) << seen[0].path;
    EXPECT_TRUE(server.files().empty()) << "the probe is removed";
  }
}

TEST(SyncWriteCheck, EachCheckHasAProbeOfItsOwn) {
  FakeDavServer server;
  ASSERT_TRUE(server.start());
  Result<platform::HttpClient> http = build_sync_http_client();
  ASSERT_TRUE(http.ok());
  const Config target("webdav", server.url(kSyncPath), "sync", "dav-pass", false);
  ASSERT_EQ(error_of(check_conditional_writes(*http, target)), "");
  ASSERT_EQ(error_of(check_conditional_writes(*http, target)), "");
  const std::vector<DavRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 10u);
  EXPECT_NE(seen[0].path, seen[5].path);
}

class SyncRunWriteCheck : public ::testing::Test {
 protected:
  void SetUp() override { make_devices(a, &b); }
  void connect(FakeDavServer& server, const std::string& user = "sync") {
    a.configure("webdav", server.url("/dav/"), user, "dav-pass");
  }
  static size_t probes(FakeDavServer& server) {
    size_t n = 0;
    for (const DavRequest& seen : server.requests()) {
      n += seen.method == "PUT" && seen.path.find(".check-") != std::string::npos;
    }
    return n;
  }
  static size_t uploads(FakeDavServer& server) {
    size_t n = 0;
    for (const DavRequest& seen : server.requests()) n += seen.method == "PUT" && seen.path == kSyncPath;
    return n;
  }

  Device a;
  Device b;
};

TEST_F(SyncRunWriteCheck, APassedCheckIsKeptWithItsTarget) {
  FakeDavServer server;
  ASSERT_TRUE(server.start());
  a.put_entity("e1", "Mail");
  connect(server);
  ASSERT_EQ(error_of(run_sync(a.session, std::nullopt)), "");
  EXPECT_EQ(probes(server), 3u);
  EXPECT_EQ(uploads(server), 1u);
  const CheckedTarget checked{"webdav", server.url(kSyncPath), "sync"};
  EXPECT_EQ(a.state()->checked, checked);

  // Later uploads to the same target are not checked again, nor after the
  // target is saved again unchanged.
  a.put_entity("e2", "Bank");
  ASSERT_EQ(error_of(run_sync(a.session, std::nullopt)), "");
  connect(server);
  EXPECT_EQ(a.state()->checked, checked);
  a.put_entity("e3", "Post");
  ASSERT_EQ(error_of(run_sync(a.session, std::nullopt)), "");
  EXPECT_EQ(uploads(server), 3u);
  EXPECT_EQ(probes(server), 3u);

  // Another target (here another user on the same server) is checked afresh.
  connect(server, "other");
  EXPECT_EQ(a.state()->checked, std::nullopt);
  ASSERT_TRUE(server.file(kSyncPath));
  a.put_entity("e4", "Shop");
  ASSERT_EQ(error_of(run_sync(a.session, std::nullopt)), "");
  EXPECT_EQ(probes(server), 6u);
  EXPECT_EQ(a.state()->checked, (CheckedTarget{"webdav", server.url(kSyncPath), "other"}));
}

TEST_F(SyncRunWriteCheck, AFailedCheckSendsNothingAndIsNotKept) {
  for (const DavFaults& faults : {DavFaults{.ignores_if_match = true}, DavFaults{.ignores_if_none_match = true},
                                  DavFaults{.tags = Tags::None}}) {
    FakeDavServer server(faults);
    ASSERT_TRUE(server.start());
    a.put_entity("e1", "Mail");
    connect(server);
    const testing::Untouched before = testing::untouched(a, std::nullopt);
    const std::string refusal = faults.tags == Tags::None ? kNoStrongTag : kIgnores;
    EXPECT_EQ(error_of(run_sync(a.session, std::nullopt)), refusal);
    EXPECT_EQ(uploads(server), 0u) << "nothing of the vault is sent";
    EXPECT_TRUE(server.files().empty());
    EXPECT_EQ(testing::untouched(a, std::nullopt), before);
    // Checked again by the next run.
    const size_t first = probes(server);
    EXPECT_EQ(error_of(run_sync(a.session, std::nullopt)), refusal);
    EXPECT_EQ(probes(server), 2 * first);
  }
}

TEST_F(SyncRunWriteCheck, OnlyARunThatUploadsChecks) {
  FakeDavServer server;
  ASSERT_TRUE(server.start());
  a.put_entity("e1", "Mail");
  b.put_entity("e1", "Post");
  b.configure("webdav", server.url("/dav/"), "sync", "dav-pass");
  ASSERT_EQ(error_of(run_sync(b.session, std::nullopt)), "");
  ASSERT_EQ(probes(server), 3u);
  // Conflicts wait: nothing is uploaded, nothing checked.
  connect(server);
  Result<SyncStatus> waiting = run_sync(a.session, std::nullopt);
  ASSERT_TRUE(waiting.ok()) << waiting.error();
  EXPECT_EQ(waiting->conflicts, std::vector<std::string>{"Mail"});
  EXPECT_EQ(probes(server), 3u);
  EXPECT_EQ(a.state()->checked, std::nullopt);
  ASSERT_EQ(error_of(run_sync(a.session, "local")), "");
  EXPECT_EQ(probes(server), 6u);
  EXPECT_EQ(uploads(server), 2u);
}

}  // namespace
}  // namespace tarnu::sync
