/*
 * Opens, accepts and connects Unix stream sockets and moves whole buffers over them before a
 * deadline. address_of checks the path for both the listening and the connecting side, and new
 * descriptors go straight into a UniqueFd, so an early return closes them. read_exact and
 * write_all alternate a poll with a non-blocking call, which leaves the waiting to poll, where the
 * deadline applies.
 */
#include "platform/unix_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnu::platform {
namespace {

// Reads errno, so it has to run before another system call can change it.
Error system_error(std::string_view what) { return fail(std::string(what) + ": " + std::strerror(errno)); }

Result<sockaddr_un> address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() > max_socket_path_bytes()) return fail("socket path too long");
  // The address was zeroed and the path is at least one byte shorter than sun_path, so a final NUL
  // remains.
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

// Milliseconds left before `deadline`, at least 0.
int remaining_ms(Deadline deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // A remainder under one millisecond rounds down to 0, which makes poll look once without
  // waiting.
  if (left.count() <= 0) return 0;
  return left.count() > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left.count());
}

// Waits for `events` on fd until the deadline: true when ready.
bool wait_for(int fd, short events, Deadline deadline, bool& failed) {
  // The time left is worked out anew after each interruption, so signals can't stretch the
  // deadline.
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, remaining_ms(deadline));
    // poll also answers above 0 for a hang-up or an error; the recv or send that follows reports
    // which.
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) {
      failed = true;
      return false;
    }
  }
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep nothing.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

size_t max_socket_path_bytes() { return sizeof(sockaddr_un::sun_path) - 1; }

Result<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return system_error("SO_PEERCRED");
  return credentials.uid;
}

Result<UnixListener> UnixListener::listen_at(const std::string& path, int backlog) {
  Result<sockaddr_un> address = address_of(path);
  if (!address.ok()) return address.take_error();
  struct stat st {};
  // lstat looks at a link itself, not its target. When it fails, as for a missing path, the code
  // goes on and bind reports any real trouble.
  if (::lstat(path.c_str(), &st) == 0) {
    // Only a socket is ours to replace: a planted file or link stays.
    if (!S_ISSOCK(st.st_mode)) return fail("not a socket: " + path);
    if (::unlink(path.c_str()) != 0) return system_error("unlink");
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return system_error("socket");
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0) {
    return system_error("bind");
  }
  // No connection is accepted before the mode is set; one that arrives in
  // between is still refused by its uid.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), backlog) != 0) {
    // The error text is made before unlink, which may overwrite errno.
    Error error = system_error("listen");
    ::unlink(path.c_str());
    return error;
  }
  return UnixListener(std::move(fd), path);
}

Result<Accepted> UnixListener::accept_peer(int stop_fd) {
  pollfd waits[2] = {{fd_.get(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    // With no stop_fd just the first entry is polled. The timeout of -1 waits without limit.
    const int n = ::poll(waits, stop_fd >= 0 ? 2 : 1, -1);
    if (n > 0) break;
    if (errno != EINTR) return system_error("poll");
  }
  // Stopping wins when both are ready, and the waiting connection is left unaccepted. Any event
  // counts, including a hang-up on stop_fd.
  if (stop_fd >= 0 && waits[1].revents != 0) return Accepted{};
  UniqueFd connection(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!connection.valid()) return system_error("accept");
  Result<uid_t> uid = peer_uid(connection.get());
  if (!uid.ok()) return uid.take_error();
  return Accepted{std::move(connection), *uid};
}

Result<UniqueFd> connect_unix_socket(const std::string& path) {
  Result<sockaddr_un> address = address_of(path);
  if (!address.ok()) return address.take_error();
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return system_error("socket");
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0) {
    if (errno != EINTR) return system_error("connect");
  }
  return fd;
}

// A size of 0 is Done without touching fd. After any other answer than Done, `data` may be partly
// filled, and the count is not reported.
IoStatus read_exact(int fd, char* data, size_t size, Deadline deadline) {
  size_t done = 0;
  while (done < size) {
    bool failed = false;
    if (!wait_for(fd, POLLIN, deadline, failed)) return failed ? IoStatus::Failed : IoStatus::TimedOut;
    // Readiness can be gone by the time of the call. MSG_DONTWAIT then gives EAGAIN, and the loop
    // goes back to poll instead of blocking past the deadline.
    const ssize_t n = ::recv(fd, data + done, size - done, MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0 || errno == ECONNRESET) {
      return IoStatus::Closed;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return IoStatus::Failed;
    }
  }
  return IoStatus::Done;
}

// When the answer isn't Done, part of the data may already be sent, so the caller can't tell where
// the stream stands.
IoStatus write_all(int fd, std::string_view data, Deadline deadline) {
  size_t done = 0;
  while (done < data.size()) {
    bool failed = false;
    if (!wait_for(fd, POLLOUT, deadline, failed)) return failed ? IoStatus::Failed : IoStatus::TimedOut;
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      done += static_cast<size_t>(n);
    } else if (errno == EPIPE || errno == ECONNRESET) {
      return IoStatus::Closed;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return IoStatus::Failed;
    }
  }
  return IoStatus::Done;
}

}  // namespace tarnu::platform
