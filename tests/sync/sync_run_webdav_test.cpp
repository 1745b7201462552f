// Sync runs against Debian's Apache with mod_dav: the first upload to an
// empty folder, a second device merging, conflicts decided with a
// strategy, a deleted file pausing uploads, and another vault adopted.
// Apache tags a file changed within the current second as weak, which the
// transport refuses, so each upload is dated back an hour.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "apache_webdav.hpp"
#include "support/test_server.hpp"
#include "sync_run_fixture.hpp"

namespace tarnu::sync {
namespace {

using testing::Device;
using testing::error_of;
using testing::kPassword;
using testing::make_devices;
using testing::read_file;

class SyncRunWebDav : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!apache.running()) GTEST_SKIP() << "Apache: " << apache.why_not();
    make_devices(a, &b);
  }
  void connect(Device& device) { device.configure("webdav", apache.url("/dav/"), "sync", "dav-pass"); }
  std::string remote_path() const { return apache.file(std::string(kDefaultSyncFileName)); }
  // A run, then the new file (if any) dated back so its tag is strong.
  std::string run(Device& device, const std::optional<std::string>& strategy = std::nullopt) {
    Result<SyncStatus> status = run_sync(device.session, strategy);
    if (std::filesystem::exists(remote_path())) {
      EXPECT_TRUE(testing::backdate(remote_path())) << remote_path();
    }
    if (!status.ok()) return status.error();
    return status->conflicts.empty() ? "" : "conflicts: " + status->conflicts.front();
  }

  tarnu::testing::ConnectionCounter elsewhere;
  testing::ApacheWebDav apache{"http://127.0.0.1:" + std::to_string(elsewhere.port) + "/target.json"};
  Device a;
  Device b;
};

TEST_F(SyncRunWebDav, RunsMergeDecideAndPause) {
  a.put_entity("e1", "Mail");
  connect(a);
  const uint64_t revision = a.snapshot().revision;
  ASSERT_EQ(run(a), "") << apache.error_log();
  EXPECT_EQ(a.snapshot().revision, revision) << "the first upload leaves the vault";
  ASSERT_TRUE(std::filesystem::exists(remote_path()));

  // The second device has e1 edited differently and e2 of its own.
  b.put_entity("e1", "Post");
  b.put_entity("e2", "Bank");
  connect(b);
  const std::string remote = read_file(remote_path());
  EXPECT_EQ(run(b), "conflicts: Post");
  EXPECT_EQ(read_file(remote_path()), remote) << "nothing uploaded while conflicts wait";
  EXPECT_EQ(run(b, "remote"), "");
  EXPECT_EQ(b.names(), (std::vector<std::string>{"e1=Mail", "e2=Bank"}));
  EXPECT_EQ(b.conflict_copies().size(), 2u);
  EXPECT_EQ(run(a), "");
  EXPECT_EQ(a.names(), b.names());

  // A run in which nothing changed writes nothing anywhere.
  const std::string database = read_file(a.session.db_path());
  const std::string settled = read_file(remote_path());
  EXPECT_EQ(run(a), "");
  EXPECT_EQ(read_file(a.session.db_path()), database);
  EXPECT_EQ(read_file(remote_path()), settled);

  ASSERT_TRUE(std::filesystem::remove(remote_path()));
  EXPECT_EQ(run(a), "远端文件被删除，已暂停上传；重新连接后可创建新副本");
  EXPECT_FALSE(std::filesystem::exists(remote_path()));
}

TEST_F(SyncRunWebDav, AnotherVaultIsAdopted) {
  Device other;
  make_devices(other);
  other.put_entity("o1", "Theirs");
  connect(other);
  ASSERT_EQ(run(other), "") << apache.error_log();
  connect(a);
  EXPECT_EQ(run(a), "REMOTE_VAULT_DIFFERENT");
  Result<SyncStatus> adopted = adopt_remote_vault(a.session, kPassword);
  ASSERT_TRUE(adopted.ok()) << adopted.error();
  EXPECT_EQ(a.names(), std::vector<std::string>{"o1=Theirs"});
  EXPECT_EQ(run(a), "");
}

}  // namespace
}  // namespace tarnu::sync
