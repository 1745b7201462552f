// Where one user's bridge socket lives, and the checks that keep it out of
// a place another user controls: "$XDG_RUNTIME_DIR/oskel-tarnu-{uid}.sock"
// when that directory is ours (lstat of the path without its trailing
// slashes: a directory, not a link, owned by the uid, writable by nobody
// else), else "/tmp/oskel-tarnu-{uid}/bridge.sock" in a directory that is
// ours, mode 0700, not a link. A path longer than a socket address holds is
// refused at both places. The owner's lock is "bridge.lock" in that private
// directory whatever the environment, so that copies started with and
// without XDG_RUNTIME_DIR take the same lock. Pure but for the file system;
// any thread.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/result.hpp"

namespace tarnu::platform {

struct SocketPlaces {
  std::string runtime_dir;        // XDG_RUNTIME_DIR, "" when unset
  std::string tmp_root = "/tmp";  // where the fallback directory is made
};

// XDG_RUNTIME_DIR of the environment and "/tmp".
SocketPlaces socket_places_from_environment();

// The runtime-directory socket, or why that directory is passed over.
Result<std::string> runtime_dir_socket(const SocketPlaces& places, uid_t uid);

// The fallback socket in its private directory; with `create` the
// directory is made (0700) when absent. A directory that exists and fails
// a check is refused, never repaired.
Result<std::string> private_tmp_socket(const SocketPlaces& places, uid_t uid, bool create);

// The server's choice: the runtime-directory socket when it passes, else
// the fallback (its directory made).
Result<std::string> server_socket_path(const SocketPlaces& places, uid_t uid);

// The lock file of the bridge's one owner in the private tmp directory (the
// directory made when absent and checked as for the fallback socket).
Result<std::string> owner_lock_path(const SocketPlaces& places, uid_t uid);

}  // namespace tarnu::platform
