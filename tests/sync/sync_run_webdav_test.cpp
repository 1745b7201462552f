// Sync runs against Debian's Apache with mod_dav: the first upload to an
// empty folder, a second device merging, conflicts decided with a
// strategy, a deleted file pausing uploads, and another vault adopted;
// then a run, a first run and an adoption within the second after another
// device's upload, while Apache still tags the file weakly. Elsewhere each
// upload is dated back an hour, so that its tag is strong at once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <thread>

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

// Within the second after another device's upload: at once, and half a
// second later.
struct AfterUpload {
  std::chrono::milliseconds after;
  const char* name;  // what the uploading device names its entity
};
constexpr AfterUpload kAfterUpload[] = {{std::chrono::milliseconds(0), "at once"},
                                        {std::chrono::milliseconds(500), "half a second"}};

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
    const std::string answer = fresh_run(device, strategy);
    if (std::filesystem::exists(remote_path())) {
      EXPECT_TRUE(testing::backdate(remote_path())) << remote_path();
    }
    return answer;
  }
  // A run that leaves the file as the server wrote it.
  std::string fresh_run(Device& device, const std::optional<std::string>& strategy = std::nullopt) {
    Result<SyncStatus> status = run_sync(device.session, strategy);
    if (!status.ok()) return status.error();
    return status->conflicts.empty() ? "" : "conflicts: " + status->conflicts.front();
  }
  void follow_each_upload(Device& uploader, const std::string& id, Device* const (&followers)[2],
                          const std::function<std::string(Device&)>& follow);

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

TEST_F(SyncRunWebDav, ARunRightAfterAnotherDevicesUploadConverges) {
  connect(a);
  ASSERT_EQ(run(a), "") << apache.error_log();
  connect(b);
  ASSERT_EQ(run(b), "");
  const std::vector<std::string> expected[] = {{"b-0=B", "e1=at once"}, {"b-0=B", "b-500=B", "e1=half a second"}};
  for (size_t i = 0; i < 2; ++i) {
    const AfterUpload& step = kAfterUpload[i];
    SCOPED_TRACE(step.name);
    // b has a change of its own, uploaded under the tag its run got.
    const std::string own = "b-" + std::to_string(step.after.count());
    b.put_entity(own, "B");
    a.put_entity("e1", step.name);
    ASSERT_EQ(fresh_run(a), "");
    std::this_thread::sleep_for(step.after);
    EXPECT_EQ(run(b), "") << apache.error_log();
    EXPECT_EQ(b.names(), expected[i]);
  }
  EXPECT_EQ(run(a), "");
  EXPECT_EQ(a.names(), expected[1]);
}

// For each offset in turn: `uploader` gives its entity `id` the offset's
// name and uploads it; that long after, the offset's device, newly
// connected, follows (`follow` answers "" or the failure) and must then
// hold exactly that entity.
void SyncRunWebDav::follow_each_upload(Device& uploader, const std::string& id, Device* const (&followers)[2],
                                       const std::function<std::string(Device&)>& follow) {
  for (size_t i = 0; i < 2; ++i) {
    const AfterUpload& step = kAfterUpload[i];
    SCOPED_TRACE(step.name);
    Device& device = *followers[i];
    uploader.put_entity(id, step.name);
    connect(device);
    ASSERT_EQ(fresh_run(uploader), "") << apache.error_log();
    std::this_thread::sleep_for(step.after);
    EXPECT_EQ(follow(device), "") << apache.error_log();
    EXPECT_EQ(device.names(), std::vector<std::string>{id + "=" + step.name});
    ASSERT_TRUE(testing::backdate(remote_path()));
  }
}

TEST_F(SyncRunWebDav, AFirstRunRightAfterAnotherDevicesUploadConverges) {
  Device c;
  Result<std::string> backup = store::export_encrypted_backup(a.session);
  ASSERT_TRUE(backup.ok()) << backup.error();
  ASSERT_TRUE(store::restore_encrypted_backup(c.session, *backup, kPassword).ok());
  connect(a);
  follow_each_upload(a, "e1", {&b, &c}, [&](Device& device) { return fresh_run(device); });
}

TEST_F(SyncRunWebDav, AnAdoptionRightAfterTheOtherVaultsUploadSucceeds) {
  Device other;
  make_devices(other);
  connect(other);
  follow_each_upload(other, "o1", {&a, &b}, [](Device& device) {
    Result<SyncStatus> adopted = adopt_remote_vault(device.session, kPassword);
    return adopted.ok() ? std::string() : adopted.error();
  });
}

}  // namespace
}  // namespace tarnu::sync
