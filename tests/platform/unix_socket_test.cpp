// The bridge socket's platform pieces: where the socket may live (the
// shared table of places), the listener's mode, close-on-exec descriptors
// and peer uids, refusals of another user, the instance lock across
// processes, and the deadlines of whole reads and writes.
#include "platform/unix_socket.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/instance_lock.hpp"
#include "platform/socket_place.hpp"
#include "support/socket_place_cases.hpp"

namespace tarnu::platform {
namespace {

using test_support::Place;

class ScratchRoot : public ::testing::Test {
 protected:
  void SetUp() override { root_ = test_support::make_scratch_root("tarnu-sock"); }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string root_;
};

bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Runs `body` in a child whose uid is 65534; its exit status (0 = passed).
template <class F>
int as_other_user(F body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(test_support::kOtherUid) != 0 || ::setuid(test_support::kOtherUid) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST_F(ScratchRoot, SocketPlacesFollowTheSharedTable) {
  ASSERT_EQ(::geteuid(), 0u) << "the table hands directories to another uid";
  int n = 0;
  for (const test_support::PlaceCase& c : test_support::socket_place_cases()) {
    SCOPED_TRACE(c.name);
    const std::string root = root_ + "/" + std::to_string(n++);
    std::filesystem::create_directory(root);
    SocketPlaces places;
    c.prepare(root, places.runtime_dir, places.tmp_root);

    std::vector<Place> tried;
    if (runtime_dir_socket(places, ::geteuid()).ok()) tried.push_back(Place::Runtime);
    if (private_tmp_socket(places, ::geteuid(), false).ok()) tried.push_back(Place::Tmp);
    EXPECT_EQ(tried, c.client);

    Result<std::string> server = server_socket_path(places, ::geteuid());
    const std::string expected = test_support::place_path(c.server, places.runtime_dir, places.tmp_root);
    EXPECT_EQ(server.ok() ? *server : std::string(), expected) << (server.ok() ? "" : server.error());
    if (server.ok()) {
      EXPECT_LE(server->size(), max_socket_path_bytes());
      Result<UnixListener> listener = UnixListener::listen_at(*server);
      EXPECT_TRUE(listener.ok()) << listener.error();
    }
  }
}

TEST_F(ScratchRoot, ListenerIsPrivateAndItsDescriptorsCloseOnExec) {
  const std::string path = root_ + "/s.sock";
  Result<UnixListener> listener = UnixListener::listen_at(path);
  ASSERT_TRUE(listener.ok()) << listener.error();
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(close_on_exec(listener->fd()));

  Result<UniqueFd> client = connect_unix_socket(path);
  ASSERT_TRUE(client.ok()) << client.error();
  EXPECT_TRUE(close_on_exec(client->get()));
  Result<Accepted> accepted = listener->accept_peer(-1);
  ASSERT_TRUE(accepted.ok()) << accepted.error();
  EXPECT_TRUE(close_on_exec(accepted->connection.get()));
  EXPECT_EQ(accepted->uid, ::geteuid());
  Result<uid_t> server_uid = peer_uid(client->get());
  ASSERT_TRUE(server_uid.ok());
  EXPECT_EQ(*server_uid, ::geteuid());

  Result<InstanceLock> lock = InstanceLock::take(path + ".lock");
  ASSERT_TRUE(lock.ok()) << lock.error();
  EXPECT_TRUE(close_on_exec(lock->fd()));
}

TEST_F(ScratchRoot, AnotherUserCannotConnectAndIsSeenWithItsUid) {
  ASSERT_EQ(::geteuid(), 0u);
  const std::string root_path = root_ + "/root.sock";
  Result<UnixListener> root_listener = UnixListener::listen_at(root_path);
  ASSERT_TRUE(root_listener.ok());
  // 0600 and owned by root: uid 65534 may not connect.
  EXPECT_EQ(as_other_user([&] { return connect_unix_socket(root_path).ok() ? 1 : 0; }), 0);

  // A socket the other user could open (mode widened here on purpose): its
  // peer is seen with uid 65534, which the bridge refuses.
  const std::string open_path = root_ + "/open.sock";
  Result<UnixListener> open_listener = UnixListener::listen_at(open_path);
  ASSERT_TRUE(open_listener.ok());
  ::chmod(open_path.c_str(), 0666);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setuid(test_support::kOtherUid) != 0) ::_exit(90);
    Result<UniqueFd> fd = connect_unix_socket(open_path);
    char byte = 0;
    if (fd.ok()) (void)!::read(fd->get(), &byte, 1);  // until the server closes
    ::_exit(fd.ok() ? 0 : 1);
  }
  Result<Accepted> accepted = open_listener->accept_peer(-1);
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(accepted->uid, test_support::kOtherUid);
  accepted->connection.reset();
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ScratchRoot, StaleSocketIsReplacedAndAnythingElseRefused) {
  const std::string path = root_ + "/s.sock";
  { ASSERT_TRUE(UnixListener::listen_at(path).ok()); }  // left behind, as after a crash
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path)));
  Result<UnixListener> again = UnixListener::listen_at(path);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(connect_unix_socket(path).ok());

  struct Case {
    const char* what;
    void (*plant)(const std::string& path);
  };
  const std::vector<Case> planted = {
      {"regular file",
       [](const std::string& p) {
         std::FILE* f = std::fopen(p.c_str(), "w");
         std::fclose(f);
       }},
      {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }},
      {"link to a socket", [](const std::string& p) { std::filesystem::create_symlink(p + ".target", p); }},
  };
  int n = 0;
  for (const Case& c : planted) {
    SCOPED_TRACE(c.what);
    const std::string p = root_ + "/planted" + std::to_string(n++);
    c.plant(p);
    EXPECT_FALSE(UnixListener::listen_at(p).ok());
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(p)));  // left as it was
  }
}

TEST_F(ScratchRoot, PathsLongerThanASocketAddressFailCleanly) {
  std::string dir = root_ + "/";
  dir.append(120 - dir.size(), 'd');
  std::filesystem::create_directory(dir);
  const std::string path = dir + "/s.sock";
  EXPECT_FALSE(UnixListener::listen_at(path).ok());
  EXPECT_FALSE(connect_unix_socket(path).ok());
  // Nothing was bound under a truncated name.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(ScratchRoot, InstanceLockHasOneOwnerAndDiesWithItsProcessNotItsChild) {
  const std::string path = root_ + "/bridge.lock";
  {
    Result<InstanceLock> first = InstanceLock::take(path);
    ASSERT_TRUE(first.ok());
    EXPECT_FALSE(InstanceLock::take(path).ok());
  }
  EXPECT_TRUE(InstanceLock::take(path).ok());

  // A process takes the lock, starts a long-lived program and exits; the
  // program keeps no copy of the lock.
  // The pipe's write end closes at the program's exec (close-on-exec), so
  // its end of input says the program runs.
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    Result<InstanceLock> held = InstanceLock::take(path);
    if (!held.ok()) ::_exit(1);
    if (::fork() == 0) {
      ::execlp("sleep", "sleep", "5", static_cast<char*>(nullptr));
      ::_exit(2);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  int status = 0;
  ::waitpid(holder, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  char byte;
  while (::read(ready[0], &byte, 1) > 0) {
  }
  ::close(ready[0]);
  EXPECT_TRUE(InstanceLock::take(path).ok());
}

TEST(WholeReadsAndWrites, DeadlinesAndAClosedPeer) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd a(pair[0]), b(pair[1]);
  const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(100); };

  char buffer[8];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_exact(a.get(), buffer, 4, soon()), IoStatus::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));

  ASSERT_EQ(::write(b.get(), "ab", 2), 2);
  EXPECT_EQ(read_exact(a.get(), buffer, 4, soon()), IoStatus::TimedOut);  // half a message is not one
  ASSERT_EQ(::write(b.get(), "cdef", 4), 4);
  EXPECT_EQ(read_exact(a.get(), buffer, 4, soon()), IoStatus::Done);
  EXPECT_EQ(std::string(buffer, 4), "cdef");  // "ab" was read into the first attempt's buffer

  // A full peer that never reads: the write gives up at the deadline.
  const std::string big(4 << 20, 'x');
  EXPECT_EQ(write_all(a.get(), big, soon()), IoStatus::TimedOut);

  // The peer gone: no SIGPIPE, the write reports the close.
  b.reset();
  struct sigaction previous {};
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &default_action, &previous);
  EXPECT_EQ(write_all(a.get(), "after", soon()), IoStatus::Closed);
  ::sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(read_exact(a.get(), buffer, 1, soon()), IoStatus::Closed);
}

}  // namespace
}  // namespace tarnu::platform
