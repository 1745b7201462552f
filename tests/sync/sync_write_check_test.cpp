// The conditional-write check of a WebDAV server, against a fake folder
// with one fault at a time: the requests it makes on its probe file, its
// verdict, and the probe removed whatever the verdict; a probe named for
// its device, whose leftovers that device's next check removes and no
// other's. Then the check within runs: made before the first upload only,
// kept with its target in the State, made again after a failure or for
// another target, never for a self-hosted server.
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
constexpr const char* kDevice = "0123456789abcdef";
constexpr const char* kOtherDevice = "fedcba9876543210";

std::string probe_of(const char* device) { return std::string(kSyncPath) + ".check-" + device; }

// A file left on the server as a check cut short leaves its probe.
void leave_probe(FakeDavServer& server, const std::string& path) {
  httplib::Client client(server.url(""));
  httplib::Result put = client.Put(path, "left over", "text/plain");
  ASSERT_TRUE(put && put->status == 201) << path;
}

struct CheckCase {
  const char* what;
  DavFaults faults;
  const char* error;
  std::vector<const char*> methods;  // made on the probe, in order
};

TEST(SyncWriteCheck, VerdictsAndTheProbesRequests) {
  const CheckCase cases[] = {
      {"a server that honours both", {}, "", {"DELETE", "PUT", "PUT", "PUT", "GET", "DELETE"}},
      {"If-Match ignored", {.ignores_if_match = true}, kIgnores, {"DELETE", "PUT", "DELETE"}},
      {"If-None-Match ignored", {.ignores_if_none_match = true}, kIgnores, {"DELETE", "PUT", "PUT", "PUT", "DELETE"}},
      {"no tag on GET", {.tags = Tags::None}, kNoStrongTag, {"DELETE", "PUT", "PUT", "PUT", "GET", "DELETE"}},
      {"weak tags only", {.tags = Tags::Weak}, kNoStrongTag, {"DELETE", "PUT", "PUT", "PUT", "GET", "GET", "DELETE"}},
      {"weak within the first second, as Apache tags",
       {.tags = Tags::WeakForASecond},
       "",
       {"DELETE", "PUT", "PUT", "PUT", "GET", "GET", "DELETE"}},
      {"a missing folder", {.missing_folder = true}, kNoFolder, {"DELETE", "PUT", "PUT", "DELETE"}},
  };
  Result<platform::HttpClient> http = build_sync_http_client();
  ASSERT_TRUE(http.ok());
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDavServer server(c.faults);
    ASSERT_TRUE(server.start());
    const Config target("webdav", server.url(kSyncPath), "sync", "dav-pass", false);
    EXPECT_EQ(error_of(check_conditional_writes(*http, target, kDevice)), c.error);
    const std::vector<DavRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), c.methods.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].method, c.methods[i]) << i;
      EXPECT_EQ(seen[i].path, probe_of(kDevice)) << "one probe file, named for its device";
    }
    EXPECT_TRUE(server.files().empty()) << "the probe is removed";
  }
}

TEST(SyncWriteCheck, EachDeviceHasAProbeOfItsOwnAndRemovesOnlyItsOwnLeftover) {
  FakeDavServer server;
  ASSERT_TRUE(server.start());
  Result<platform::HttpClient> http = build_sync_http_client();
  ASSERT_TRUE(http.ok());
  const Config target("webdav", server.url(kSyncPath), "sync", "dav-pass", false);
  ASSERT_EQ(error_of(check_conditional_writes(*http, target, kDevice)), "");
  ASSERT_EQ(error_of(check_conditional_writes(*http, target, kOtherDevice)), "");
  const std::vector<DavRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 12u);
  EXPECT_EQ(seen[0].path, probe_of(kDevice));
  EXPECT_EQ(seen[6].path, probe_of(kOtherDevice));

  // Both devices' checks were cut short: this device's next check passes
  // over its own leftover and removes it; the other's stays.
  leave_probe(server, probe_of(kDevice));
  leave_probe(server, probe_of(kOtherDevice));
  EXPECT_EQ(error_of(check_conditional_writes(*http, target, kDevice)), "");
  EXPECT_EQ(server.files(), std::vector<std::string>{probe_of(kOtherDevice)});

  EXPECT_EQ(new_probe_id().size(), 16u);
  EXPECT_TRUE(std::regex_match(new_probe_id(), std::regex("[0-9a-f]{16}")));
  EXPECT_NE(new_probe_id(), new_probe_id());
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

TEST_F(SyncRunWriteCheck, ARunsCheckRemovesThisDevicesLeftoverProbeAndNoOthers) {
  FakeDavServer server;
  ASSERT_TRUE(server.start());
  connect(server);
  b.configure("webdav", server.url("/dav/"), "sync", "dav-pass");
  const std::optional<std::string> own = a.state()->device, other = b.state()->device;
  ASSERT_TRUE(own && other);
  ASSERT_NE(*own, *other);
  leave_probe(server, probe_of(own->c_str()));
  leave_probe(server, probe_of(other->c_str()));
  a.put_entity("e1", "Mail");
  ASSERT_EQ(error_of(run_sync(a.session, std::nullopt)), "");
  EXPECT_EQ(server.files(), (std::vector<std::string>{kSyncPath, probe_of(other->c_str())}));
  // The id stays with the device, also for another target.
  connect(server, "other");
  EXPECT_EQ(a.state()->device, own);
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
