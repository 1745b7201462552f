// ChildProcess: one program started with posix_spawn from an absolute path
// and an argument vector (never a shell), with an explicit environment,
// standard streams on /dev/null and no other descriptor of ours, in its own
// process group with default signal dispositions and an empty mask.
// Killing takes the whole group, and only while the leader is unreaped, so
// a pid the system has handed to another process is never signalled. The
// drop kills and reaps. One owner at a time (move-only); not thread-safe.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace tarnu::platform {

struct ChildSpec {
  std::string program;                   // absolute path
  std::vector<std::string> arguments;    // after argv[0], which is `program`
  std::vector<std::string> environment;  // "NAME=value" entries, all the child gets
  std::string working_directory;         // empty: ours
};

class ChildProcess {
 public:
  // The system's text when the program cannot be started.
  static Result<ChildProcess> spawn(const ChildSpec& spec);

  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // The leader's pid, which is also the group's id; -1 once reaped.
  pid_t pid() const { return pid_; }

  // Without waiting: none while the leader runs; once it has exited, the
  // rest of its group is killed and the leader reaped, and its wait status
  // is answered. An error when the system cannot tell.
  Result<std::optional<int>> try_wait();
  // Without waiting or reaping: whether the leader has exited. An error
  // when the system cannot tell.
  Result<bool> exited() const;

  // SIGKILL to the group while the leader is unreaped; nothing after.
  void kill();
  // Kills the group and reaps the leader; nothing once reaped.
  void stop();

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  bool leader_unreaped() const;
  pid_t pid_ = -1;
};

// What no child of ours is given: a sync server's address and its bearer
// token. A program started another way (the browser, by the system's
// opener) has these removed from its environment too.
inline constexpr const char* kHiddenFromChildren[] = {"VARNELLO_SELF_SYNC_URL", "VARNELLO_ACCESS_TOKEN"};

// The environment of every child we start: ours without the variables of
// kHiddenFromChildren, with `set` replacing (never duplicating) entries of
// the same name, which come last (getenv takes the first).
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& set);

// `name` when it is an absolute path to a regular executable file, else the
// first such file `name` names in the absolute directories of `path_value`
// (empty and relative entries are skipped); none when there is none.
std::optional<std::string> find_program(std::string_view name, std::string_view path_value);

// Whether `path` is a regular file (links followed) with an execute bit.
bool is_executable_file(const std::string& path);

}  // namespace tarnu::platform
