// A cpp-httplib server (plain or TLS) on a free port of 127.0.0.1, run on
// its own thread for the life of the object, and a listener that only
// counts the connections it is offered. For the tests of every HTTP client.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "support/loopback_port.hpp"

namespace tarnu::testing {

template <class Server = httplib::Server>
class RunningServer {
 public:
  template <class... Args>
  explicit RunningServer(Args&&... args) : server(std::forward<Args>(args)...) {}
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;
  ~RunningServer() { stop(); }

  // Binds a free port (or `fixed_port`) on `host` and serves from a thread.
  bool start(const std::string& host = "127.0.0.1", int fixed_port = 0) {
    if (fixed_port == 0) {
      port = server.bind_to_any_port(host);
    } else {
      port = server.bind_to_port(host, fixed_port) ? fixed_port : -1;
    }
    if (port <= 0) return false;
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }
  void stop() {
    if (thread_.joinable()) {
      server.stop();
      thread_.join();
    }
  }
  std::string origin(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port);
  }

  Server server;
  int port = 0;

 private:
  std::thread thread_;
};

// Accepts on 127.0.0.1 and counts connections, reading nothing.
class ConnectionCounter {
 public:
  ConnectionCounter() {
    sock_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sock_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(sock_, 16);
    socklen_t length = sizeof address;
    ::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (!stopping_) {
        pollfd p{sock_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
          int c = ::accept(sock_, nullptr, nullptr);
          if (c >= 0) {
            ++connections;
            ::close(c);
          }
        }
      }
    });
  }
  ~ConnectionCounter() {
    stopping_ = true;
    thread_.join();
    ::close(sock_);
  }

  uint16_t port = 0;
  std::atomic<int> connections{0};

 private:
  int sock_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Waits in short steps until `released` or `limit`: a handler that stalls
// without holding up the server's shutdown for long.
inline void stall(const std::atomic<bool>& released, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!released && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace tarnu::testing
