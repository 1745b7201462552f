// A forwarding proxy on 127.0.0.1 in front of a WebDAV server, for the
// two-device race: GET, PUT and DELETE pass through with the headers the
// transport sends and the tag it reads, and once the first GET of one path
// is answered by the server, `between` runs before the answer is passed
// on: another device's run between this device's download and its upload.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include <httplib.h>

#include "webdav_forward.hpp"

namespace tarnu::sync::testing {

class RaceProxy {
 public:
  RaceProxy(int upstream_port, std::string path, std::function<void()> between)
      : upstream_port_(upstream_port),
        path_(std::move(path)),
        between_(std::move(between)),
        server_([this](const httplib::Request& req, httplib::Response& res) { pass(req, res); }) {}
  bool start() { return server_.start(); }
  std::string url(const std::string& path) const { return server_.url(path); }
  bool raced() const { return raced_; }

 private:
  void pass(const httplib::Request& req, httplib::Response& res) {
    const httplib::Result answer = forward_upstream(upstream_port_, req);
    if (answer && req.method == "GET" && req.path == path_ && !raced_) {
      raced_ = true;
      between_();
    }
    pass_back(answer, res);
  }

  int upstream_port_;
  std::string path_;
  std::function<void()> between_;
  std::atomic<bool> raced_{false};
  ProxyServer server_;
};

}  // namespace tarnu::sync::testing
