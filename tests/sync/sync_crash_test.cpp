// Crash safety of sync runs: a child process edits two devices and runs
// their syncs against the fake server until it is killed (SIGKILL) at a
// random moment, 50 times. Each time the vault still opens, the sealed
// State still reads, and one more run on each device converges.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "fake_sync_server.hpp"
#include "sync_run_fixture.hpp"

namespace tarnu::sync {
namespace {

using testing::Device;
using testing::error_of;
using testing::FakeSyncServer;
using testing::make_devices;

constexpr const char* kCrashToken = "crash-token";

// One turn of the child: each device changes its own record and syncs.
bool one_turn(Device& a, Device& b, int n) {
  a.put_entity("from-a", "a " + std::to_string(n));
  if (!run_sync(a.session, std::nullopt).ok()) return false;
  b.put_entity("from-b", "b " + std::to_string(n));
  return run_sync(b.session, std::nullopt).ok();
}

TEST(SyncCrashSafety, AKilledRunLeavesEverythingReadableAndTheNextRunConverges) {
  FakeSyncServer<> server(kCrashToken);
  ASSERT_TRUE(server.start());
  Device a;
  Device b;
  make_devices(a, &b);
  a.configure("server", server.url(), "", kCrashToken);
  b.configure("server", server.url(), "", kCrashToken);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(one_turn(a, b, 0));
  const auto one =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();

  std::mt19937 random(20261216);
  std::uniform_int_distribution<long> delay_us(0, 3 * one + 2000);
  for (int round = 0; round < 50; ++round) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (int n = 1;; ++n) {
        if (!one_turn(a, b, round * 100000 + n)) ::_exit(3);
      }
    }
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the syncing child failed on its own in round " << round;
    for (Device* device : {&a, &b}) {
      Result<vault::Snapshot> opened = device->session.read_snapshot();
      ASSERT_TRUE(opened.ok()) << "round " << round << ": " << opened.error();
      Result<std::optional<State>> state = load_sync_state(device->session);
      ASSERT_TRUE(state.ok()) << "round " << round << ": " << state.error();
      ASSERT_TRUE(state->has_value()) << "round " << round;
    }
    ASSERT_EQ(error_of(run_sync(a.session, std::nullopt)), "") << "round " << round;
    ASSERT_EQ(error_of(run_sync(b.session, std::nullopt)), "") << "round " << round;
    ASSERT_EQ(error_of(run_sync(a.session, std::nullopt)), "") << "round " << round;
    ASSERT_EQ(a.names(), b.names()) << "round " << round;
    EXPECT_TRUE(a.state()->conflicts.empty()) << "round " << round;
  }
}

}  // namespace
}  // namespace tarnu::sync
