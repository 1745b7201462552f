// A sync run killed (SIGKILL) at each point of its writes, against Debian's
// Apache with mod_dav, then a local deletion, a local rename, or another
// device's change, and the devices' next runs: nothing deleted comes back,
// no record conflicts with the device's own upload, and what the killed
// run merged from the other device is kept.
//
// The killed device syncs in a child process under ptrace, through a proxy
// in front of Apache. The proxy kills it when its upload arrives (not passed
// on) or once Apache has accepted the upload (before the reply is read);
// the tracer kills it as it enters the move of its State file into place:
// the first (the State with the run's plan) or the second (the new
// baseline, after the vault's write).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <httplib.h>

#include "apache_webdav.hpp"
#include "sync_run_fixture.hpp"
#include "webdav_forward.hpp"

namespace tarnu::sync {
namespace {

using testing::Device;
using testing::error_of;
using testing::make_devices;

enum class KillAt { PlanState, Upload, Accepted, NewBaseline, Nowhere };

// A proxy on 127.0.0.1 in front of Apache that, while armed, kills the
// syncing child at its upload of the sync file: before passing it on, or
// after Apache has answered it.
class KillingProxy {
 public:
  explicit KillingProxy(int upstream_port)
      : upstream_port_(upstream_port),
        server_([this](const httplib::Request& req, httplib::Response& res) { pass(req, res); }) {}
  bool start() { return server_.start(); }
  std::string url(const std::string& path) const { return server_.url(path); }
  // Kills `pid` at its next upload of `path` as `at` says.
  void arm(pid_t pid, const std::string& path, KillAt at) {
    std::lock_guard lock(mutex_);
    pid_ = pid;
    path_ = path;
    at_ = at;
  }
  void disarm() { arm(0, "", KillAt::Nowhere); }

 private:
  void pass(const httplib::Request& req, httplib::Response& res) {
    pid_t victim = 0;
    KillAt at = KillAt::Nowhere;
    {
      std::lock_guard lock(mutex_);
      if (req.method == "PUT" && req.path == path_) {
        victim = pid_;
        at = at_;
      }
    }
    if (victim != 0 && at == KillAt::Upload) {
      ::kill(victim, SIGKILL);
      res.status = 502;
      return;
    }
    const httplib::Result answer = testing::forward_upstream(upstream_port_, req);
    if (victim != 0 && at == KillAt::Accepted && answer && answer->status / 100 == 2) ::kill(victim, SIGKILL);
    testing::pass_back(answer, res);
  }

  int upstream_port_;
  std::mutex mutex_;
  pid_t pid_ = 0;
  std::string path_;
  KillAt at_ = KillAt::Nowhere;
  testing::ProxyServer server_;
};

// The text at `address` in the traced child, up to its terminating zero.
std::string child_text(pid_t pid, unsigned long long address) {
  std::string out;
  for (;;) {
    errno = 0;
    const long word = ::ptrace(PTRACE_PEEKDATA, pid, reinterpret_cast<void*>(address + out.size()), nullptr);
    if (errno != 0) return out;
    char bytes[sizeof word];
    std::memcpy(bytes, &word, sizeof word);
    for (char c : bytes) {
      if (c == '\0') return out;
      out.push_back(c);
    }
  }
}

// The target of a rename the child enters, or "" for any other call.
std::string renamed_to(pid_t pid) {
  __ptrace_syscall_info info{};
  if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0 ||
      info.op != PTRACE_SYSCALL_INFO_ENTRY) {
    return "";
  }
  const auto nr = static_cast<long>(info.entry.nr);
#ifdef SYS_rename
  if (nr == SYS_rename) return child_text(pid, info.entry.args[1]);
#endif
  if (nr == SYS_renameat || nr == SYS_renameat2) return child_text(pid, info.entry.args[3]);
  return "";
}

// Runs `work` in a traced child, stopped right after the fork until
// `started` (given its pid) has armed whatever kills it, and killed as it
// enters its `nth` rename onto `path` (0: never). Answers whether the child
// was killed rather than finishing.
bool run_child(const std::function<void()>& work, const std::function<void(pid_t)>& started, const std::string& path,
               int nth) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(100);
    ::raise(SIGSTOP);
    work();
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    ADD_FAILURE() << "the child did not stop for tracing";
    return false;
  }
  started(pid);
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  int renames = 0;
  int pass_signal = 0;
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(pass_signal)));
    pass_signal = 0;
    if (::waitpid(pid, &status, 0) != pid) break;
    if (WIFEXITED(status)) return false;
    if (WIFSIGNALED(status)) return true;
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      pass_signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
      continue;
    }
    if (nth > 0 && renamed_to(pid) == path && ++renames == nth) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return true;
    }
  }
  ADD_FAILURE() << "lost the traced child";
  return false;
}

struct KillPoint {
  const char* name;
  KillAt at;
};
constexpr KillPoint kKillPoints[] = {
    {"before the State with the run's plan", KillAt::PlanState},
    {"before the upload", KillAt::Upload},
    {"after the upload was accepted", KillAt::Accepted},
    {"after the vault's write, before the new baseline", KillAt::NewBaseline},
};

enum class Then { DeleteAndRename, OtherDeviceChanges };
struct FollowUp {
  const char* name;
  Then then;
  std::vector<std::string> converged;  // both devices' entities at the end
};

const FollowUp kLocalEdits{"the device deletes one record it uploaded and renames another",
                           Then::DeleteAndRename,
                           {"b1=Theirs", "e1=One", "e3=Renamed"}};
const FollowUp kOtherDevice{"the other device changes a record",
                            Then::OtherDeviceChanges,
                            {"b1=Theirs", "e1=Changed", "e2=Two", "e3=Three"}};

constexpr const char* kFileName = "killed.json";

// One Apache and one proxy for every case, and the two devices every case
// starts from: a uploaded e1, b then uploaded b1 of its own, and a has e2
// and e3 waiting to go up with a run that merges b1 in (the run that is
// killed). Each case starts from copies of them and of the remote file.
struct SyncKilledRun : ::testing::Test {
  static void SetUpTestSuite() {
    apache = new testing::ApacheWebDav("http://127.0.0.1:9/elsewhere.json");
    if (!apache->running()) return;
    proxy = new KillingProxy(apache->port);
    if (!proxy->start()) ADD_FAILURE() << "the proxy did not start";
    first_a = new Device;
    first_b = new Device;
    make_devices(*first_a, first_b);
    for (Device* device : {first_a, first_b}) connect(*device);
    first_a->put_entity("e1", "One");
    ASSERT_EQ(run(*first_a), "") << apache->error_log();
    ASSERT_EQ(run(*first_b), "");
    first_b->put_entity("b1", "Theirs");
    ASSERT_EQ(run(*first_b), "");
    first_a->put_entity("e2", "Two");
    first_a->put_entity("e3", "Three");
    first_remote = testing::read_file(remote());
  }
  static void TearDownTestSuite() {
    delete first_a;
    delete first_b;
    delete proxy;
    delete apache;
  }
  void SetUp() override {
    if (!apache->running()) GTEST_SKIP() << "Apache: " << apache->why_not();
  }

  static std::string path() { return std::string("/dav/") + kFileName; }
  static std::string remote() { return apache->file(kFileName); }
  // The target, its conditional writes taken as checked: Apache's are
  // checked elsewhere, and each check waits for its probe's tag to settle.
  static void connect(Device& device) {
    device.configure("webdav", proxy->url(path()), "sync", "dav-pass");
    std::optional<State> state = device.state();
    ASSERT_TRUE(state);
    state->checked = checked_target_of(state->config);
    ASSERT_EQ(error_of(save_sync_state(device.session, *state)), "");
  }
  // A run, then the file dated back so that Apache's tag of it is strong.
  static std::string run(Device& device) {
    Result<SyncStatus> status = run_sync(device.session, std::nullopt);
    backdate();
    if (!status.ok()) return status.error();
    return status->conflicts.empty() ? "" : "conflicts: " + status->conflicts.front();
  }
  static void backdate() {
    if (std::filesystem::exists(remote())) {
      EXPECT_TRUE(testing::backdate(remote()));
    }
  }
  // `device` as `from` was: its files copied, the vault unlocked.
  static void copy(const Device& from, Device& device) {
    for (const auto& entry : std::filesystem::directory_iterator(from.dir.path())) {
      std::filesystem::copy(entry.path(), device.dir.path());
    }
    ASSERT_TRUE(device.session.unlock_with_password(testing::kPassword).ok());
  }
  static void restore_remote() {
    std::filesystem::remove(remote());
    {
      std::ofstream file(remote(), std::ios::binary);
      file << first_remote;
    }
    std::filesystem::permissions(remote(), std::filesystem::perms(0644));
    backdate();
  }

  // Each kill point, then `follow`, then the devices' next runs.
  static void kill_then(const FollowUp& follow);

  static testing::ApacheWebDav* apache;
  static KillingProxy* proxy;
  static Device* first_a;
  static Device* first_b;
  static std::string first_remote;
};

testing::ApacheWebDav* SyncKilledRun::apache = nullptr;
KillingProxy* SyncKilledRun::proxy = nullptr;
Device* SyncKilledRun::first_a = nullptr;
Device* SyncKilledRun::first_b = nullptr;
std::string SyncKilledRun::first_remote;

void SyncKilledRun::kill_then(const FollowUp& follow) {
  for (const KillPoint& point : kKillPoints) {
    {
      SCOPED_TRACE(std::string(point.name) + ", then " + follow.name);
      Device a;
      Device b;
      copy(*first_a, a);
      copy(*first_b, b);
      restore_remote();

      // a's run merges b1 in, uploads e2 and e3 with it and writes b1 into
      // the vault; it is killed at the point.
      const bool killed = run_child([&] { (void)run_sync(a.session, std::nullopt); },
                                    [&](pid_t pid) { proxy->arm(pid, path(), point.at); }, a.sync_file(),
                                    point.at == KillAt::PlanState     ? 1
                                    : point.at == KillAt::NewBaseline ? 2
                                                                      : 0);
      proxy->disarm();
      EXPECT_TRUE(killed);
      backdate();

      switch (follow.then) {
        case Then::DeleteAndRename: {
          vault::Snapshot s = a.snapshot();
          std::erase_if(s.entities, [](const domain::Entity& e) { return e.id == "e2"; });
          Result<vault::Snapshot> saved = a.session.write_snapshot(std::move(s), {});
          ASSERT_TRUE(saved.ok()) << saved.error();
          a.put_entity("e3", "Renamed");
          break;
        }
        case Then::OtherDeviceChanges:
          b.put_entity("e1", "Changed");
          ASSERT_EQ(run(b), "");
          break;
      }
      EXPECT_EQ(run(a), "");
      EXPECT_EQ(run(b), "");
      EXPECT_EQ(run(a), "");
      EXPECT_EQ(a.names(), follow.converged);
      EXPECT_EQ(b.names(), follow.converged);
    }
  }
}

TEST_F(SyncKilledRun, ALocalDeletionOrRenameAfterTheKillStays) { kill_then(kLocalEdits); }

TEST_F(SyncKilledRun, AnotherDevicesChangeAfterTheKillIsMergedWithWhatTheKilledRunMerged) {
  kill_then(kOtherDevice);
}

}  // namespace
}  // namespace tarnu::sync
