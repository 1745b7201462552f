/*
 * Opens the lock file and tries a non-blocking flock; a failure returns early with its reason, and
 * success moves the descriptor into the lock object.
 */
#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

namespace tarnu::platform {

Result<InstanceLock> InstanceLock::take(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return fail("cannot open " + path + ": " + std::strerror(errno));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail("held by another instance: " + path);
    // A signal's interruption (EINTR) just repeats the attempt.
    if (errno != EINTR) return fail("cannot lock " + path + ": " + std::strerror(errno));
  }
  return InstanceLock(std::move(fd));
}

}  // namespace tarnu::platform
