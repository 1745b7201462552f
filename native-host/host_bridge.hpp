// The native host's side of the bridge socket: where the application of
// this user listens and one exchange with it. The host tries
// "$XDG_RUNTIME_DIR/oskel-tarnu-{uid}.sock" when lstat finds that directory
// (named without its trailing slashes) ours and writable by nobody else,
// then "/tmp/oskel-tarnu-{uid}/bridge.sock" when that directory is ours,
// mode 0700 and not a link (the browser's environment may differ from the
// application's), and talks only to a server whose SO_PEERCRED uid is ours.
// Frames: a 4-byte little-endian length from 1 to 1,048,576, then compact
// JSON.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "host_json.hpp"

namespace tarnu::native_host {

inline constexpr size_t kMaxMessageBytes = 1'048'576;

// The socket paths to try, in order, each of whose directory passed its
// check and which fits a socket address.
std::vector<std::string> bridge_socket_candidates(const std::string& runtime_dir, const std::string& tmp_root,
                                                  uid_t uid);

// Sends `message` to the first candidate that accepts a connection from a
// server of our uid and reads its one reply; false on any failure (none
// accepting, a write or read error, a bad length, a reply not JSON).
bool relay_to_app(const JsonValue& message, const std::vector<std::string>& candidates, JsonValue& reply);

}  // namespace tarnu::native_host
