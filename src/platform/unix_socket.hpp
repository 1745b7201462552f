// Unix stream sockets of one user: a listener bound to a path with mode
// 0600 whose accepted peers carry their uid (SO_PEERCRED), a client that
// learns the server's uid the same way, and whole reads and writes that
// give up at a deadline.
//
// Every descriptor is close-on-exec, so a child process never keeps a
// socket of ours open. Writes never raise SIGPIPE. Each object is used by
// one thread at a time; different objects on different threads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tarnu::platform {

// One owned file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

// The longest path a socket address holds (sun_path less its final NUL);
// a longer one is refused, never cut short.
size_t max_socket_path_bytes();

// The uid of the process at the other end of a connected Unix socket, or
// the system's text.
Result<uid_t> peer_uid(int fd);

struct Accepted {
  UniqueFd connection;
  uid_t uid = 0;  // the peer's, as the kernel saw it at connect
};

// A listening socket at `path`. A socket file already there is replaced
// (the caller holds the instance lock, so it is a stale one); anything
// else at the path is refused. The file is made 0600 before the first
// connection is accepted.
class UnixListener {
 public:
  static Result<UnixListener> listen_at(const std::string& path, int backlog = 64);

  // Waits until a connection arrives or `stop_fd` (when >= 0) becomes
  // readable. An empty connection when stopped; the system's text on an
  // accept error (the caller may go on).
  Result<Accepted> accept_peer(int stop_fd);

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

 private:
  UnixListener(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  std::string path_;
};

// Connects to the socket at `path`; the system's text when it cannot.
Result<UniqueFd> connect_unix_socket(const std::string& path);

using Deadline = std::chrono::steady_clock::time_point;

enum class IoStatus { Done, Closed, TimedOut, Failed };

// Reads exactly `size` bytes; Closed when the peer ended first.
IoStatus read_exact(int fd, char* data, size_t size, Deadline deadline);
// Writes all of `data` (without SIGPIPE).
IoStatus write_all(int fd, std::string_view data, Deadline deadline);

}  // namespace tarnu::platform
