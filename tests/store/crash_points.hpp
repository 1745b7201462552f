// Crash points for the store's tests: runs a piece of work in a child
// process under ptrace and kills it with SIGKILL as it enters its n-th
// system call, so the work's first n - 1 system calls are done and nothing
// after them is. Trying every n from 1 until the work finishes visits every
// point at which a crash can stop it; visit_every_kill_point visits them all
// in one child.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>

namespace tarnu::store::testing {

struct CrashRun {
  bool killed = false;      // false: the work finished before its n-th system call
  size_t system_calls = 0;  // entered by the work (up to the kill)
};

// Runs `work` in a child that stops itself right after fork (counting
// starts there) and stops it at the entry of each of its system calls:
// `at_entry(n)` is called there, while the child waits at its n-th call, and
// answering true kills the child with SIGKILL at that point. The work must
// not start threads (their system calls would not be counted).
inline CrashRun trace_system_call_entries(const std::function<bool()>& work,
                                          const std::function<bool(size_t n)>& at_entry) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(100);
    ::raise(SIGSTOP);
    ::_exit(work() ? 0 : 1);
  }
  CrashRun run;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    ADD_FAILURE() << "the child did not stop for tracing";
    return run;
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
      return run;
    }
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      pass_signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
      continue;
    }
    if (entering && at_entry(++run.system_calls)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      run.killed = true;
      return run;
    }
    entering = !entering;
  }
  ADD_FAILURE() << "lost the traced child";
  return run;
}

// Runs `work` in a traced child and kills it as it enters its n-th system
// call.
inline CrashRun run_killed_at_system_call(size_t n, const std::function<bool()>& work) {
  return trace_system_call_entries(work, [n](size_t call) { return call == n; });
}

// Runs `work` once in a traced child and stops it at the entry of each of
// its system calls. A SIGKILL there would leave the files exactly as they
// stand (the first n - 1 calls done, nothing after them), so `at_point(n)`,
// called while the child waits at its n-th system call, sees what a child
// killed there leaves; it must leave the work's own files as they are (a
// check works on a copy). Once more after the work has ended, with
// `finished`. One child visits the points that run_killed_at_system_call
// visits with a child each. Answers how many system calls the work entered.
inline size_t visit_every_kill_point(const std::function<bool()>& work,
                                     const std::function<void(size_t n, bool finished)>& at_point) {
  const CrashRun run = trace_system_call_entries(work, [&](size_t n) {
    at_point(n, false);
    return false;
  });
  at_point(run.system_calls + 1, true);
  return run.system_calls;
}

}  // namespace tarnu::store::testing
