// Crash points for the store's tests: runs a piece of work in a child
// process under ptrace and stops it as it enters each of its system calls.
// A SIGKILL at the n-th would leave the work's first n - 1 system calls
// done and nothing after them, so visiting every stop visits every point at
// which a crash can stop the work, in one child.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>

namespace tarnu::store::testing {

// Runs `work` once in a child that stops itself right after fork (counting
// starts there) and is stopped at the entry of each of its system calls. A
// SIGKILL there would leave the files exactly as they stand (the first
// n - 1 calls done, nothing after them), so `at_point(n)`, called while the
// child waits at its n-th system call, sees what a child killed there
// leaves; it must leave the work's own files as they are (a check works on
// a copy). Once more after the work has ended, with `finished`. The work
// must not start threads (their system calls would not be counted).
// Answers how many system calls the work entered.
inline size_t visit_every_kill_point(const std::function<bool()>& work,
                                     const std::function<void(size_t n, bool finished)>& at_point) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(100);
    ::raise(SIGSTOP);
    ::_exit(work() ? 0 : 1);
  }
  size_t system_calls = 0;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    ADD_FAILURE() << "the child did not stop for tracing";
    return system_calls;
  }
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  bool entering = true;  // system-call stops alternate: entry, exit
  int pass_signal = 0;
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(pass_signal)));
    pass_signal = 0;
    if (::waitpid(pid, &status, 0) != pid) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the work failed on its own";
      at_point(system_calls + 1, true);
      return system_calls;
    }
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      pass_signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
      continue;
    }
    if (entering) at_point(++system_calls, false);
    entering = !entering;
  }
  ADD_FAILURE() << "lost the traced child";
  return system_calls;
}

}  // namespace tarnu::store::testing
