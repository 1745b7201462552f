// What /proc says about other processes of this user: which processes hold
// a socket (by inode), a process's program with links resolved, one of its
// environment variables and its process group. Used to tell a leftover of
// our own runtime from another program on the same port. Answers are
// snapshots; a process may be gone by the next call. Any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::platform {

// Processes with a descriptor on the socket `inode` (those we may inspect).
std::vector<pid_t> pids_holding_socket(uint64_t inode);

// The resolved path of /proc/<pid>/exe; none when it cannot be read.
std::optional<std::string> process_program(pid_t pid);

// The value of `name` in the process's initial environment (the first
// entry, as getenv would find it); none when absent or unreadable.
std::optional<std::string> process_environment_value(pid_t pid, std::string_view name);

// The process's group; none when the process is gone.
std::optional<pid_t> process_group(pid_t pid);

// The owner of the process (the real uid of /proc/<pid>); none when gone.
std::optional<uid_t> process_owner(pid_t pid);

}  // namespace tarnu::platform
