// A fake of the maker's cloud service over TLS on 127.0.0.1 (the test
// certificates): the device-code and token endpoints, the session endpoint
// and sign-out (both refusing a request without a bearer token), and every
// account path echoing what it received (but the sync ticket, once a test
// names a fake sync server for it). A test may script a path's reply
// (one-shot replies first, then a lasting one), hold the next request of a
// path on a latch until it releases it, and read every request received.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/test_server.hpp"
#include "support/tls_fixture.hpp"

namespace tarnu::testing {

struct CloudReply {
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";
  std::chrono::milliseconds stall_before{0};  // before the status line
  size_t streamed_bytes = 0;                  // >0: a body of this many spaces
  std::map<std::string, std::string> headers;
};

struct CloudRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;
  std::string body;
  std::chrono::steady_clock::time_point at;
  int remote_port = 0;  // the client's end: a new one for each connection
  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// 40 bytes, a token that passes the session check.
inline constexpr const char* kFakeCloudToken = "tok-0123456789abcdefghijklmnopqrstuvwxyz";
inline constexpr const char* kFakeCloudEmail = "me@example.com";
inline constexpr const char* kFakeDeviceCode = "device-code-1";
inline constexpr const char* kFakeUserCode = "ABCD-1234";

// A server certificate for 127.0.0.1 that signs itself (no test authority
// vouches for it), made once per process.
struct SelfSigned {
  std::string cert_file, key_file;
  bool made = false;
};
inline const SelfSigned& self_signed_certificate() {
  static const SelfSigned made = [] {
    SelfSigned s;
    char pattern[] = "/tmp/tarnu-selfsigned-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return s;
    std::string dir = pattern;
    s.cert_file = dir + "/cert.pem";
    s.key_file = dir + "/key.pem";
    std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
                          s.key_file + "' -out '" + s.cert_file +
                          "' -days 2 -subj '/CN=127.0.0.1' -addext 'subjectAltName=IP:127.0.0.1' >/dev/null 2>&1";
    s.made = std::system(command.c_str()) == 0;
    return s;
  }();
  return made;
}

class FakeCloudServer {
 public:
  FakeCloudServer() : FakeCloudServer(test_certificates().cert_file, test_certificates().key_file) {}
  FakeCloudServer(const std::string& cert_file, const std::string& key_file)
      : running_(cert_file.c_str(), key_file.c_str()) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
    running_.server.Get(".*", handle);
    running_.server.Post(".*", handle);
  }
  ~FakeCloudServer() {
    release();
    released_for_good = true;
    running_.stop();
  }

  bool start() { return running_.start(); }
  std::string origin() const { return running_.origin("https"); }
  int port() const { return running_.port; }

  // The reply of `path` from now on, or the next one only.
  void script(const std::string& path, CloudReply reply) {
    std::lock_guard lock(mutex_);
    lasting_[path] = std::move(reply);
  }
  void queue(const std::string& path, CloudReply reply) {
    std::lock_guard lock(mutex_);
    once_[path].push_back(std::move(reply));
  }

  // The next request of `path` waits, once recorded, until release().
  void hold_next(const std::string& path) {
    std::lock_guard lock(mutex_);
    hold_path_ = path;
    holding_ = false;
    open_ = false;
  }
  bool wait_until_held(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return holding_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

  std::vector<CloudRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<CloudRequest> requests_of(const std::string& path) {
    std::vector<CloudRequest> of;
    for (CloudRequest& r : requests()) {
      if (r.path == path) of.push_back(std::move(r));
    }
    return of;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

  // "/api/account/sync-ticket" answers a ticket for the personal server at
  // `origin` (until then it echoes, as the other account paths do).
  void set_sync_server(std::string origin, std::string ticket) {
    std::lock_guard lock(mutex_);
    sync_server_ = std::move(origin);
    sync_ticket_ = std::move(ticket);
  }

  std::atomic<bool> released_for_good{false};

 private:
  static std::string text(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }

  // What the service itself answers without a script.
  CloudReply standard_reply(const httplib::Request& req) const {
    std::string bearer = req.get_header_value("Authorization");
    // Any bearer token passes; a request without one is refused.
    bool signed_in = bearer.rfind("Bearer ", 0) == 0 && bearer.size() > 7;
    if (req.path == "/api/auth/device/code") {
      return {200, std::string(R"({"device_code":")") + kFakeDeviceCode + R"(","user_code":")" + kFakeUserCode +
                       R"(","expires_in":600,"interval":5})"};
    }
    if (req.path == "/api/auth/device/token") {
      return {200, std::string(R"({"access_token":")") + kFakeCloudToken + R"(","expires_in":3600})"};
    }
    if (req.path == "/api/auth/get-session") {
      if (!signed_in) return {401, R"({"message":"未登录"})"};
      return {200, std::string(R"({"user":{"email":")") + kFakeCloudEmail + R"("}})"};
    }
    if (req.path == "/api/auth/sign-out") {
      if (!signed_in) return {401, R"({"message":"未登录"})"};
      return {200, "{}"};
    }
    if (req.path == "/api/account/sync-ticket" && !sync_server_.empty()) {
      if (!signed_in) return {401, R"({"message":"未登录"})"};
      return {200, R"({"ticket":)" + text(sync_ticket_) + R"(,"url":)" + text(sync_server_) + "}"};
    }
    // The account paths echo the request.
    std::string body = req.body.empty() ? "null" : req.body;
    return {200, R"({"authorization":)" + (bearer.empty() ? std::string("null") : text(bearer)) + R"(,"body":)" +
                     body + R"(,"method":)" + text(req.method) + R"(,"path":)" + text(req.path) + "}"};
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    CloudReply reply;
    {
      std::unique_lock lock(mutex_);
      CloudRequest seen{req.method, req.path, {}, req.body, std::chrono::steady_clock::now(), req.remote_port};
      for (const auto& [name, value] : req.headers) seen.headers[name] = value;
      requests_.push_back(std::move(seen));
      auto once = once_.find(req.path);
      if (once != once_.end() && !once->second.empty()) {
        reply = std::move(once->second.front());
        once->second.pop_front();
      } else if (auto lasting = lasting_.find(req.path); lasting != lasting_.end()) {
        reply = lasting->second;
      } else {
        reply = standard_reply(req);
      }
      if (hold_path_ && *hold_path_ == req.path) {
        hold_path_.reset();
        holding_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
      }
    }
    if (reply.stall_before.count() > 0) stall(released_for_good, reply.stall_before);
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.streamed_bytes > 0) res.set_content(std::string(reply.streamed_bytes, ' '), reply.content_type);
    else res.set_content(reply.body, reply.content_type);
  }

  RunningServer<httplib::SSLServer> running_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, CloudReply> lasting_;
  std::map<std::string, std::deque<CloudReply>> once_;
  std::vector<CloudRequest> requests_;
  std::optional<std::string> hold_path_;
  std::string sync_server_, sync_ticket_;
  bool holding_ = false;
  bool open_ = true;
};

}  // namespace tarnu::testing
