// The lock file that makes one process the owner of a resource (the bridge
// socket): an exclusive flock on a 0600 file, held until the object is
// dropped or the process ends. The descriptor is close-on-exec, so a child
// that outlives us does not keep the lock. Taking never waits.
#pragma once

#include <string>

#include "platform/result.hpp"
#include "platform/unix_socket.hpp"

namespace tarnu::platform {

class InstanceLock {
 public:
  // The lock at `path` (the file made when absent, links not followed), or
  // a text when another process holds it or the file cannot be opened.
  static Result<InstanceLock> take(const std::string& path);

  int fd() const { return fd_.get(); }

 private:
  explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace tarnu::platform
