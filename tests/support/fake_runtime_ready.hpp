// Whether the fake local runtime (tests/support/fake_runtime.cpp) that was
// just spawned as `pid` is up: it has bound its port (the "listening" mark
// beside its program names its group, which is `pid`) or it has already
// ended. A test waits for this once the runtime is spawned, before the
// first probe, so every probe counted reaches the fake as it is, however
// long the machine took to start it.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <string>
#include <thread>

namespace tarnu::test_support {

inline bool fake_runtime_up(pid_t pid) {
  siginfo_t info{};
  // Waitable (ended), without reaping it: its owner still does that.
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
    return true;
  }
  char exe[PATH_MAX];
  ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
  if (n <= 0) return false;
  const std::string program(exe, static_cast<size_t>(n));
  std::ifstream mark(program.substr(0, program.rfind('/') + 1) + "listening");
  pid_t group = 0;
  return static_cast<bool>(mark >> group) && group == pid;
}

// Waits until fake_runtime_up(pid). The limit only ends a test whose fake
// never comes up at all.
inline bool wait_for_fake_runtime(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!fake_runtime_up(pid)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tarnu::test_support
