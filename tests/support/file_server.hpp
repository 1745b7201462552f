// A loopback TLS server of one file whose every reply a test scripts
// (status, Content-Range, Content-Length, body, an early end or a cut
// connection), recording the Range header of each request; with redirect
// chains in front of it and one to plain http.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_server.hpp"
#include "support/tls_fixture.hpp"

namespace tarnu::testing {

// One scripted reply.
struct Reply {
  int status = 200;
  std::optional<std::string> content_range;
  // Sent with a Content-Length of this value (the body must then be that
  // long, or the reply is cut); none: chunked.
  std::optional<uint64_t> content_length;
  std::string body;
  bool cut = false;                   // the connection drops after the body, unfinished
  std::chrono::milliseconds pace{0};  // a pause before each piece of 16 KiB
};

// What a well-behaved server answers for `file` from byte `start`.
inline Reply ranged(const std::string& file, uint64_t start) {
  Reply reply;
  if (start > 0) {
    reply.status = 206;
    reply.content_range =
        "bytes " + std::to_string(start) + "-" + std::to_string(file.size() - 1) + "/" + std::to_string(file.size());
  }
  reply.body = file.substr(start);
  return reply;
}

class FakeFileServer {
 public:
  // script(start from the request's Range or 0, request number from 0).
  using Script = std::function<Reply(uint64_t start, int request)>;

  FakeFileServer() {
    const auto& certs = test_certificates();
    server_ = std::make_unique<RunningServer<httplib::SSLServer>>(certs.cert_file.c_str(), certs.key_file.c_str());
    server_->server.Get("/file", [this](const httplib::Request& request, httplib::Response& response) {
      std::string range = request.get_header_value("Range");
      int number;
      Script script;
      {
        std::lock_guard hold(lock_);
        ranges_.push_back(range);
        number = static_cast<int>(ranges_.size()) - 1;
        script = script_;
      }
      uint64_t start = 0;
      if (range.rfind("bytes=", 0) == 0) start = std::stoull(range.substr(6));
      answer(script(start, number), response);
    });
    // /hop/N redirects N times before /file; /plain goes to http.
    server_->server.Get(R"(/hop/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
      int left = std::stoi(request.matches[1]);
      response.set_redirect(left <= 1 ? "/file" : "/hop/" + std::to_string(left - 1));
    });
    server_->server.Get("/plain", [this](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("http://127.0.0.1:" + std::to_string(server_->port) + "/file");
    });
    started_ = server_->start();
  }
  FakeFileServer(const FakeFileServer&) = delete;
  FakeFileServer& operator=(const FakeFileServer&) = delete;
  // The handlers use the members below: the server and its last request end
  // before any of them goes.
  ~FakeFileServer() { server_->stop(); }

  bool started() const { return started_; }
  std::string url(const std::string& path = "/file") const { return server_->origin("https") + path; }
  std::string plain_url() const { return server_->origin("http") + "/file"; }

  void script(Script s) {
    std::lock_guard hold(lock_);
    script_ = std::move(s);
  }
  // Serves `file` properly.
  void serve(const std::string& file) {
    script([file](uint64_t start, int) { return ranged(file, start); });
  }
  std::vector<std::string> ranges() {
    std::lock_guard hold(lock_);
    return ranges_;
  }
  void clear() {
    std::lock_guard hold(lock_);
    ranges_.clear();
  }

 private:
  static void answer(Reply reply, httplib::Response& response) {
    response.status = reply.status;
    if (reply.content_range) response.set_header("Content-Range", *reply.content_range);
    auto body = std::make_shared<std::string>(std::move(reply.body));
    const bool cut = reply.cut;
    const auto pace = reply.pace;
    auto provide = [body, cut, pace](size_t offset, httplib::DataSink& sink) {
      if (pace.count() > 0) std::this_thread::sleep_for(pace);
      const size_t n = std::min<size_t>(16384, body->size() - std::min(offset, body->size()));
      if (n > 0) return sink.write(body->data() + offset, n);
      if (cut) return false;
      sink.done();
      return true;
    };
    if (reply.content_length) {
      response.set_content_provider(
          *reply.content_length, "application/octet-stream",
          [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
    } else {
      response.set_chunked_content_provider("application/octet-stream", provide);
    }
  }

  std::unique_ptr<RunningServer<httplib::SSLServer>> server_;
  bool started_ = false;
  std::mutex lock_;
  Script script_;
  std::vector<std::string> ranges_;
};

}  // namespace tarnu::testing
