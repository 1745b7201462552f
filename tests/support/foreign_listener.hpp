// A listener owned by another user: a child process that drops root to uid
// and gid 65534 (nobody), then binds 127.0.0.1 or [::] on a port, accepts
// every connection and reports each byte it receives to the parent. Only a
// test process running as root can make one.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace tarnu::testing {

inline constexpr uint32_t kNobody = 65534;

class ForeignListener {
 public:
  // `port` 0 takes a free one. `any_v6`: bind [::] (dual stack) instead of
  // 127.0.0.1.
  ForeignListener(uint16_t wanted_port, bool any_v6) {
    int ready[2], bytes[2];
    if (::pipe(ready) != 0 || ::pipe(bytes) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(bytes[0]);
      serve(wanted_port, any_v6, ready[1], bytes[1]);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(bytes[1]);
    bytes_fd_ = bytes[0];
    uint16_t bound = 0;
    if (::read(ready[0], &bound, sizeof bound) == sizeof bound) port = bound;
    ::close(ready[0]);
  }
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;
  ~ForeignListener() { received(); }

  // Stops the child; the bytes it had received, in order.
  std::string received() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      char chunk[4096];
      ssize_t n;
      while ((n = ::read(bytes_fd_, chunk, sizeof chunk)) > 0) received_.append(chunk, static_cast<size_t>(n));
      ::close(bytes_fd_);
    }
    return received_;
  }

  uint16_t port = 0;  // 0 when the child could not listen

 private:
  static void serve(uint16_t port, bool any_v6, int ready_fd, int bytes_fd) {
    uint16_t bound = 0;
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      (void)::write(ready_fd, &bound, sizeof bound);
      return;
    }
    int sock = ::socket(any_v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int rc;
    if (any_v6) {
      int zero = 0;
      ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_any;
      a.sin6_port = htons(port);
      rc = ::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
      socklen_t length = sizeof a;
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &length);
      bound = ntohs(a.sin6_port);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      rc = ::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
      socklen_t length = sizeof a;
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &length);
      bound = ntohs(a.sin_port);
    }
    if (rc != 0 || ::listen(sock, 16) != 0) bound = 0;
    (void)::write(ready_fd, &bound, sizeof bound);
    ::close(ready_fd);
    if (bound == 0) return;
    for (;;) {
      int c = ::accept(sock, nullptr, nullptr);
      if (c < 0) continue;
      char chunk[4096];
      ssize_t n;
      while ((n = ::read(c, chunk, sizeof chunk)) > 0) (void)::write(bytes_fd, chunk, static_cast<size_t>(n));
      ::close(c);
    }
  }

  pid_t pid_ = -1;
  int bytes_fd_ = -1;
  std::string received_;
};

}  // namespace tarnu::testing
