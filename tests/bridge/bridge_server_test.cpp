// The bridge as a server: silent clients closed at the time-out with their
// threads gone, the cap on connections and the room it makes for a real
// request, a connection thread that cannot start, peers of another uid, one
// owner per user across processes and environments, and the owner's
// descriptors not kept by a child it started.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bridge_fixture.hpp"

namespace tarnu::bridge::testing {
namespace {

using namespace std::chrono_literals;

const std::string kPrepare = R"({"action":"prepare_capture","title":"T","url":"https://a.example/"})";

TEST_F(BridgeTest, SilentClientIsClosedAtTheTimeOutAndItsThreadEnds) {
  create_vault();
  settings_.timeout = std::chrono::milliseconds(300);
  start();
  const int threads = thread_count();
  Result<platform::UniqueFd> silent = platform::connect_unix_socket(server_->socket_path());
  ASSERT_TRUE(silent.ok());
  ASSERT_TRUE(eventually([&] { return server_->active_connections() == 1; }));
  // Others are served meanwhile.
  EXPECT_NE(call(kPrepare).find(R"("ok":true)"), std::string::npos);
  const auto start_wait = std::chrono::steady_clock::now();
  EXPECT_TRUE(closed_within(silent->get(), std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - start_wait, std::chrono::seconds(2));
  EXPECT_TRUE(eventually([&] { return server_->active_connections() == 0 && thread_count() == threads; }))
      << thread_count() << " threads, " << threads << " before";
}

// The vault's lock held by a thread of the test until `release`.
class VaultHeld {
 public:
  explicit VaultHeld(commands::Slot<store::VaultSession>& vault) {
    std::promise<void> locked;
    std::future<void> taken = locked.get_future();
    holder_ = std::thread([&vault, &locked, this] {
      (void)vault.with([&](store::VaultSession&) -> Result<bool> {
        locked.set_value();
        released_.get_future().wait();
        return true;
      });
    });
    taken.wait();
  }
  ~VaultHeld() { release(); }
  void release() {
    if (!holder_.joinable()) return;
    released_.set_value();
    holder_.join();
  }

 private:
  std::promise<void> released_;
  std::thread holder_;
};

TEST_F(BridgeTest, OverTheCapWithEveryRequestInTheNewcomerIsClosedAtAccept) {
  create_vault();
  settings_.timeout = std::chrono::seconds(20);
  start();
  VaultHeld held_vault(*state_->vault);
  std::vector<platform::UniqueFd> waiting;
  for (int i = 0; i < 32; ++i) {
    Result<platform::UniqueFd> fd = platform::connect_unix_socket(server_->socket_path());
    ASSERT_TRUE(fd.ok());
    ASSERT_EQ(platform::write_all(fd->get(), frame_of(kPrepare), std::chrono::steady_clock::now() + 5s),
              platform::IoStatus::Done);
    waiting.push_back(std::move(*fd));
  }
  ASSERT_TRUE(eventually([&] { return server_->requests_in() == 32; })) << server_->requests_in();
  Result<platform::UniqueFd> over = platform::connect_unix_socket(server_->socket_path());
  ASSERT_TRUE(over.ok());
  EXPECT_TRUE(closed_within(over->get(), std::chrono::seconds(5)));
  EXPECT_EQ(server_->active_connections(), 32);
  held_vault.release();
  for (platform::UniqueFd& fd : waiting) {
    char header[4];
    EXPECT_EQ(platform::read_exact(fd.get(), header, 4, std::chrono::steady_clock::now() + 10s),
              platform::IoStatus::Done)
        << "a connection with its request in was given up";
  }
  waiting.clear();
  ASSERT_TRUE(eventually([&] { return server_->active_connections() == 0; }));
  EXPECT_NE(call(kPrepare).find(R"("ok":true)"), std::string::npos);
}

// 32 connections of the same user that send nothing or part of a frame
// fill the cap; a client that sends its request at once takes the place of
// the oldest and is served long before their 10 s time-out.
TEST_F(BridgeTest, IdleAndSlowConnectionsOnTheCapMakeRoomForARealRequest) {
  create_vault();
  start();
  ASSERT_EQ(settings_.timeout, std::chrono::seconds(10));
  ASSERT_EQ(settings_.max_connections, 32);
  std::vector<platform::UniqueFd> held;
  for (int i = 0; i < 32; ++i) {
    Result<platform::UniqueFd> fd = platform::connect_unix_socket(server_->socket_path());
    ASSERT_TRUE(fd.ok());
    // Every other one is slow: a header and the start of its body.
    if (i % 2 == 1) {
      ASSERT_EQ(
          platform::write_all(fd->get(), frame_header(200) + R"({"action":)", std::chrono::steady_clock::now() + 5s),
          platform::IoStatus::Done);
    }
    held.push_back(std::move(*fd));
  }
  ASSERT_TRUE(eventually([&] { return server_->active_connections() == 32; }));

  const auto started = std::chrono::steady_clock::now();
  const std::string reply = call(kPrepare);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::printf("a request on a full cap served in %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_NE(reply.find(R"("ok":true)"), std::string::npos) << reply;
  EXPECT_LT(took, std::chrono::seconds(5));
  // The oldest held connection made room, unanswered.
  EXPECT_TRUE(closed_within(held.front().get(), std::chrono::seconds(5)));
  EXPECT_TRUE(eventually([&] { return server_->active_connections() == 31; })) << server_->active_connections();
  // The younger ones are still held.
  EXPECT_FALSE(closed_within(held.back().get(), std::chrono::milliseconds(0)));
}

TEST_F(BridgeTest, AConnectionThreadThatCannotStartLeavesTheBridgeListening) {
  create_vault();
  auto refusals = std::make_shared<std::atomic<int>>(1);
  settings_.start_thread = [refusals](std::function<void()> work) {
    if (refusals->fetch_sub(1) > 0) return false;
    return start_detached_thread(std::move(work));
  };
  start();
  // The refused connection is closed unserved: before its request is read
  // or, when the close comes first, before it could even be written.
  const std::string unserved = call(kPrepare);
  EXPECT_TRUE(unserved == "<closed>" || unserved == "<write failed>") << unserved;
  EXPECT_TRUE(eventually([&] { return server_->active_connections() == 0; }));
  EXPECT_NE(call(kPrepare).find(R"("ok":true)"), std::string::npos);
}

TEST_F(BridgeTest, TheAcceptThreadHasItsName) {
  create_vault();
  start();
  bool named = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::FILE* f = std::fopen((task.path() / "comm").c_str(), "r");
    char name[32] = {};
    if (f != nullptr && std::fgets(name, sizeof name, f) != nullptr)
      named |= std::string(name) == "tarnu-native-br\n";
    if (f != nullptr) std::fclose(f);
  }
  EXPECT_TRUE(named);
}

// A reply larger than the socket's buffers waits for a client that does
// not read: the vault lock is free meanwhile, and the write gives up at the
// time-out.
TEST_F(BridgeTest, TheLockIsFreeWhileAReplyWaitsForItsReader) {
  vault::Snapshot s = identity_vault();
  for (int i = 0; i < 3000; ++i) {
    s.entities.push_back(vault::test_vault::make_entity(
        "addr-" + std::to_string(i), "address-" + std::to_string(i) + "-" + std::string(150, 'm') + "@example.com",
        "Email"));
  }
  create_vault(s);
  settings_.timeout = std::chrono::seconds(20);
  start();
  Result<platform::UniqueFd> reader = platform::connect_unix_socket(server_->socket_path());
  ASSERT_TRUE(reader.ok());
  ASSERT_EQ(platform::write_all(reader->get(), frame_of(kPrepare),
                                std::chrono::steady_clock::now() + std::chrono::seconds(5)),
            platform::IoStatus::Done);
  // Its reply is being written once its first bytes arrive; unread, the
  // reply fills the socket and the write blocks.
  pollfd arriving{reader->get(), POLLIN, 0};
  ASSERT_EQ(::poll(&arriving, 1, 60000), 1);
  ASSERT_EQ(server_->active_connections(), 1);
  const std::string served =
      call(R"({"action":"commit_capture","title":"T","url":"https://a.example","identity_id":"work"})");
  EXPECT_NE(served.find(R"("ok":true)"), std::string::npos) << served.substr(0, 200);
  // Held during the blocked write, the lock would keep the commit waiting
  // until the write gives up at its time-out and closes the reader's
  // connection; the commit is done while that connection is still open.
  pollfd closed{reader->get(), POLLRDHUP, 0};
  EXPECT_EQ(::poll(&closed, 1, 0), 0) << "the commit waited for the blocked write";
  EXPECT_TRUE(eventually([&] { return server_->active_connections() == 0; }, std::chrono::seconds(40)))
      << "the write did not give up";
}

// The bridge alone in a process of its own (tarnu-bridge-serve), started
// with `uid` when it is not ours, without XDG_RUNTIME_DIR when
// `runtime_dir` is empty.
class ServeProcess {
 public:
  ServeProcess(const std::string& dir, const std::string& runtime_dir, uid_t uid, bool spawn_child = false) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      if (runtime_dir.empty()) {
        ::unsetenv("XDG_RUNTIME_DIR");
      } else {
        ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
      }
      if (uid != ::geteuid() && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(90);
      ::execl(TARNU_BRIDGE_SERVE, TARNU_BRIDGE_SERVE, dir.c_str(), spawn_child ? "--spawn-child" : nullptr,
              static_cast<char*>(nullptr));
      ::_exit(91);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = ::fdopen(out[0], "r");
    char line[512];
    while (std::fgets(line, sizeof line, stdout_) != nullptr) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      if (text.rfind("child ", 0) == 0) {
        child_ = std::stoi(text.substr(6));
        continue;
      }
      status_ = text;
      break;
    }
  }
  ~ServeProcess() { stop(); }

  // "serving <path>" or "no bridge: <text>".
  const std::string& status() const { return status_; }
  std::string socket() const { return status_.rfind("serving ", 0) == 0 ? status_.substr(8) : ""; }
  pid_t child() const { return child_; }

  void stop() {
    if (pid_ <= 0) return;
    ::close(stdin_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    std::fclose(stdout_);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  pid_t child_ = 0;
  int stdin_ = -1;
  std::FILE* stdout_ = nullptr;
  std::string status_;
};

TEST_F(BridgeTest, OneOwnerPerUserAndTheNextAfterItExitsDespiteItsChild) {
  const std::string dir = root_ + "/serve";
  test_support::make_dir(dir, 0700);
  auto first = std::make_unique<ServeProcess>(dir, settings_.places.runtime_dir, ::geteuid(), true);
  ASSERT_NE(first->socket(), "") << first->status();
  ASSERT_GT(first->child(), 0);
  {
    ServeProcess second(dir, settings_.places.runtime_dir, ::geteuid());
    EXPECT_EQ(second.status().rfind("no bridge", 0), 0u) << second.status();
  }
  EXPECT_NE(round_trip(first->socket(), kPrepare).find(R"("ok":true)"), std::string::npos)
      << "the first instance still serves";
  first->stop();  // its child "sleep 60" still runs
  ASSERT_EQ(::kill(first->child(), 0), 0);
  ServeProcess next(dir, settings_.places.runtime_dir, ::geteuid());
  EXPECT_NE(next.socket(), "") << next.status() << ": the child kept the lock or the socket";
  EXPECT_NE(round_trip(next.socket(), kPrepare).find(R"("ok":true)"), std::string::npos);
  ::kill(first->child(), SIGKILL);
  ::waitpid(first->child(), nullptr, WNOHANG);
}

// A copy started from a shell without XDG_RUNTIME_DIR and one started with
// it take the same owner's lock, whichever comes first.
TEST_F(BridgeTest, CopiesWithAndWithoutARuntimeDirectoryHaveOneOwner) {
  const std::string dir = root_ + "/serve";
  test_support::make_dir(dir, 0700);
  const std::string runtime = settings_.places.runtime_dir;
  const std::string uid = std::to_string(::geteuid());
  struct Case {
    const char* why;
    std::string first, second;  // their XDG_RUNTIME_DIR
    std::string socket;         // where the first serves
  };
  const std::vector<Case> cases = {
      {"the runtime directory's copy first", runtime, "", runtime + "/oskel-tarnu-" + uid + ".sock"},
      {"the copy without one first", "", runtime, dir + "/oskel-tarnu-" + uid + "/bridge.sock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ServeProcess first(dir, c.first, ::geteuid());
    ASSERT_EQ(first.socket(), c.socket) << first.status();
    {
      ServeProcess second(dir, c.second, ::geteuid());
      EXPECT_EQ(second.status().rfind("no bridge", 0), 0u) << second.status();
    }
    EXPECT_NE(round_trip(first.socket(), kPrepare).find(R"("ok":true)"), std::string::npos);
  }
}

TEST_F(BridgeTest, PeersOfAnotherUidAreRefusedBothWays) {
  ASSERT_EQ(::geteuid(), 0u);
  // uid 65534 serves its own bridge; root passes the file mode but is closed
  // unserved.
  const std::string dir = root_ + "/nobody";
  test_support::make_dir(dir, 0700, test_support::kOtherUid);
  test_support::make_dir(root_ + "/nobody-run", 0700, test_support::kOtherUid);
  ServeProcess nobody(dir, root_ + "/nobody-run", test_support::kOtherUid);
  ASSERT_NE(nobody.socket(), "") << nobody.status();
  // Closed at accept: the request either goes unanswered or, when the close
  // comes first, cannot even be written.
  const std::string unserved = round_trip(nobody.socket(), kPrepare);
  EXPECT_TRUE(unserved == "<closed>" || unserved == "<write failed>") << unserved;

  // Root's own bridge: a 65534 process cannot even connect.
  create_vault();
  start();
  ::chmod(root_.c_str(), 0755);
  ::chmod(settings_.places.runtime_dir.c_str(), 0755);  // let it reach the socket file itself
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setuid(test_support::kOtherUid) != 0) ::_exit(90);
    ::_exit(platform::connect_unix_socket(server_->socket_path()).ok() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tarnu::bridge::testing
