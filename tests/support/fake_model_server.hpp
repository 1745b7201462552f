// A fake model provider on 127.0.0.1 (plain, or TLS with the test
// certificates): it records every request and plays the reply scripted for
// its path, an OpenAI-compatible or a native one alike. Replies may stall
// before the status or in the middle of the body, or stream a large body
// while noting whether the client hung up.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "support/test_server.hpp"
#include "support/tls_fixture.hpp"

namespace tarnu::testing {

struct ModelReply {
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";
  std::chrono::milliseconds stall_before{0};   // before the status line
  std::chrono::milliseconds stall_in_body{0};  // after the first 10 bytes
  size_t streamed_bytes = 0;                   // >0: a body of this many "x"
  std::map<std::string, std::string> headers;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names as sent
  std::string body;
};

// {"choices":[{"message":{"content":text}}]} and {"message":{"content":text}},
// text given as JSON.
inline std::string openai_reply(const std::string& content_json) {
  return R"({"choices":[{"message":{"content":)" + content_json + "}}]}";
}
inline std::string native_reply(const std::string& content_json) {
  return R"({"message":{"content":)" + content_json + "}}";
}

template <class Server = httplib::Server>
class FakeModelServer {
 public:
  // Arguments go to the server: for TLS, the certificate and key files.
  template <class... Args>
  explicit FakeModelServer(Args&&... args) : running_(std::forward<Args>(args)...) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
    running_.server.Get(".*", handle);
    running_.server.Post(".*", handle);
  }
  ~FakeModelServer() {
    released = true;
    running_.stop();
  }

  bool start(int fixed_port = 0, const std::string& host = "127.0.0.1") { return running_.start(host, fixed_port); }
  std::string origin() const { return running_.origin(tls() ? "https" : "http"); }
  int port() const { return running_.port; }

  void script(const std::string& path, ModelReply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }
  std::vector<RecordedRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

  // Ends every stall at once.
  std::atomic<bool> released{false};
  // A streamed body that the client stopped reading: the write failed.
  std::atomic<bool> client_hung_up{false};
  std::atomic<size_t> streamed_out{0};

 private:
  static constexpr bool tls() { return !std::is_same_v<Server, httplib::Server>; }

  void answer(const httplib::Request& req, httplib::Response& res) {
    ModelReply reply;
    {
      std::lock_guard lock(mutex_);
      RecordedRequest seen{req.method, req.path, {}, req.body};
      for (const auto& [name, value] : req.headers) seen.headers[name] = value;
      requests_.push_back(std::move(seen));
      auto found = replies_.find(req.path);
      if (found != replies_.end()) reply = found->second;
      else reply.status = 404;
    }
    if (reply.stall_before.count() > 0) stall(released, reply.stall_before);
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.streamed_bytes > 0) {
      size_t total = reply.streamed_bytes;
      res.set_content_provider(total, reply.content_type,
                               [this, total](size_t offset, size_t, httplib::DataSink& sink) {
                                 static const std::string chunk(65536, 'x');
                                 size_t n = std::min(chunk.size(), total - offset);
                                 if (!sink.write(chunk.data(), n)) {
                                   client_hung_up = true;
                                   return false;
                                 }
                                 streamed_out += n;
                                 return true;
                               });
      return;
    }
    if (reply.stall_in_body.count() > 0) {
      std::string body = reply.body;
      std::chrono::milliseconds wait = reply.stall_in_body;
      res.set_content_provider(body.size(), reply.content_type,
                               [this, body, wait](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write(body.data(), std::min<size_t>(10, body.size()));
                                 stall(released, wait);
                                 return false;
                               });
      return;
    }
    res.set_content(reply.body, reply.content_type);
  }

  RunningServer<Server> running_;
  std::mutex mutex_;
  std::map<std::string, ModelReply> replies_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace tarnu::testing
