// Two stand-ins for the remote end of sync on 127.0.0.1. FakeSyncServer
// speaks a self-hosted server's /api/sync as the client relies on it
// (bearer token, quoted SHA-256 tags, If-Match and If-None-Match "*"), plain
// or over TLS, and records each request's headers. RawReplyServer answers
// every connection with a scripted behaviour on the bare socket, for the
// replies no well-behaved server gives (endless, cut, stalled, none).
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "support/test_server.hpp"
#include "sync/fake_sync_login.hpp"

namespace tarnu::sync::testing {

inline std::string quoted_sha256(const std::string& text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return "\"" + std::string(hex) + "\"";
}

struct SeenRequest {
  std::string method;
  std::map<std::string, std::string> headers;  // names as sent; httplib keeps them case-insensitively
  size_t body_bytes = 0;
};

template <class Server = httplib::Server>
class FakeSyncServer {
 public:
  template <class... Args>
  explicit FakeSyncServer(std::string token, Args&&... args)
      : token_(std::move(token)), running_(std::forward<Args>(args)...) {
    running_.server.set_payload_max_length(size_t{1} << 30);
    running_.server.Get("/api/sync", [this](const httplib::Request& req, httplib::Response& res) { get(req, res); });
    running_.server.Put("/api/sync", [this](const httplib::Request& req, httplib::Response& res) { put(req, res); });
    // The device sign-in and the ticket exchange hand out `token`.
    login.attach(running_.server, token_);
  }
  bool start() { return running_.start(); }
  std::string url() const { return origin() + "/api/sync"; }
  std::string origin() const { return running_.origin(tls() ? "https" : "http"); }

  void set_file(std::optional<std::string> file) {
    std::lock_guard lock(mutex_);
    file_ = std::move(file);
  }
  std::optional<std::string> file() {
    std::lock_guard lock(mutex_);
    return file_;
  }
  std::vector<SeenRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The status of a successful PUT (204 unless set).
  void set_put_status(int status) { put_status_ = status; }
  // Once the next GET is answered, the file becomes `file`: another device
  // uploading between this one's download and its upload.
  void replace_after_next_get(std::string file) {
    std::lock_guard lock(mutex_);
    replace_after_get_ = std::move(file);
  }

  // The sign-in endpoints (fake_sync_login.hpp), handing out `token`.
  SyncLoginEndpoints login;

 private:
  static constexpr bool tls() { return !std::is_same_v<Server, httplib::Server>; }

  bool record(const httplib::Request& req) {
    SeenRequest seen{req.method, {}, req.body.size()};
    for (const auto& [name, value] : req.headers) seen.headers[name] = value;
    requests_.push_back(std::move(seen));
    return req.get_header_value("Authorization") == "Bearer " + token_;
  }
  void get(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    if (!record(req)) {
      res.status = 401;
      return;
    }
    if (!file_) {
      res.status = 404;
      return;
    }
    res.set_header("ETag", quoted_sha256(*file_));
    res.set_content(*file_, "application/json");
    if (replace_after_get_) file_ = std::exchange(replace_after_get_, std::nullopt);
  }
  void put(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    if (!record(req)) {
      res.status = 401;
      return;
    }
    const bool matches =
        req.has_header("If-Match") && file_ && req.get_header_value("If-Match") == quoted_sha256(*file_);
    const bool creates = req.get_header_value("If-None-Match") == "*" && !file_;
    if (!matches && !creates) {
      res.status = 412;
      return;
    }
    file_ = req.body;
    res.status = put_status_;
  }

  std::string token_;
  std::mutex mutex_;
  std::optional<std::string> file_;
  std::optional<std::string> replace_after_get_;
  std::vector<SeenRequest> requests_;
  std::atomic<int> put_status_{204};
  tarnu::testing::RunningServer<Server> running_;
};

// Each connection: the request head is read, then `serve(fd)` runs; the
// connection closes after it. `sent` counts what serve() reports sending.
class RawReplyServer {
 public:
  using Serve = std::function<void(int fd, RawReplyServer& self)>;
  explicit RawReplyServer(Serve serve) : serve_(std::move(serve)) {
    sock_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(sock_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sock_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(sock_, 16);
    socklen_t length = sizeof address;
    ::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~RawReplyServer() {
    stopping = true;
    thread_.join();
    ::close(sock_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/api/sync"; }

  // Sends all of `bytes`; false once the peer is gone.
  bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  uint16_t port = 0;
  std::atomic<size_t> sent{0};
  std::atomic<bool> stopping{false};

 private:
  void accept_loop() {
    while (!stopping) {
      pollfd p{sock_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(sock_, nullptr, nullptr);
      if (fd < 0) continue;
      read_head(fd);
      serve_(fd, *this);
      ::close(fd);
    }
  }
  static void read_head(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) return;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      head.append(buffer, static_cast<size_t>(n));
    }
  }

  Serve serve_;
  int sock_ = -1;
  std::thread thread_;
};

}  // namespace tarnu::sync::testing
