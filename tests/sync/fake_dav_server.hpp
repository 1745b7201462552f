// A stand-in WebDAV folder "/dav/" on 127.0.0.1 whose faults are chosen by
// the test: preconditions ignored, no tag, weak tags (always, or for the
// first second of a file as Apache gives them), a missing folder (409 to
// every PUT that passes its precondition). Files are kept in memory, tagged
// with their quoted SHA-256; every request's method and path is recorded.
// Authorisation is not checked.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>

#include "support/test_server.hpp"
#include "sync/fake_sync_server.hpp"

namespace tarnu::sync::testing {

// The defaults make a server that honours both preconditions and gives strong tags, so a test sets
// just the faults it wants.
struct DavFaults {
  bool ignores_if_match = false;
  bool ignores_if_none_match = false;
  // Affects only the ETag a GET sends. PUT compares If-Match with the strong tag in every mode, so
  // a client that echoes W/"ab.." gets 412 even for unchanged content.
  enum class Tags { Strong, None, Weak, WeakForASecond } tags = Tags::Strong;
  bool missing_folder = false;
};

struct DavRequest {
  std::string method;
  std::string path;
  friend bool operator==(const DavRequest&, const DavRequest&) = default;
};

class FakeDavServer {
 public:
  // The handlers capture `this`, so the object must stay at one address while the server runs.
  explicit FakeDavServer(DavFaults faults = {}) : faults_(faults) {
    auto& server = running_.server;
    server.Get("/dav/.*", [this](const httplib::Request& req, httplib::Response& res) { get(req, res); });
    server.Put("/dav/.*", [this](const httplib::Request& req, httplib::Response& res) { put(req, res); });
    server.Delete("/dav/.*", [this](const httplib::Request& req, httplib::Response& res) { remove(req, res); });
  }
  bool start() { return running_.start(); }
  std::string url(const std::string& path) const { return running_.origin() + path; }

  // Returns a copy taken under the lock, since handlers may append from the server's threads
  // meanwhile.
  std::vector<DavRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The paths of the files it holds now.
  std::vector<std::string> files() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> paths;
    for (const auto& [path, file] : files_) paths.push_back(path);
    return paths;
  }
  // `path` is the full request path, such as "/dav/x", because files are keyed by it; nullopt if
  // nothing is stored there.
  std::optional<std::string> file(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto found = files_.find(path);
    if (found == files_.end()) return std::nullopt;
    return found->second.content;
  }

 private:
  struct File {
    std::string content;
    // Set by each stored PUT, even one with identical content, so every overwrite restarts the
    // weak second.
    std::chrono::steady_clock::time_point changed;
  };

  void get(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    requests_.push_back({req.method, req.path});
    auto found = files_.find(req.path);
    if (found == files_.end()) {
      res.status = 404;
      return;
    }
    const std::string tag = quoted_sha256(found->second.content);
    // Used only by WeakForASecond: a GET 400 ms after the PUT sees a weak tag, one at 1 s or later
    // the strong tag of the same hash.
    const bool fresh = std::chrono::steady_clock::now() - found->second.changed < std::chrono::seconds(1);
    switch (faults_.tags) {
      case DavFaults::Tags::Strong: res.set_header("ETag", tag); break;
      case DavFaults::Tags::None: break;
      case DavFaults::Tags::Weak: res.set_header("ETag", "W/" + tag); break;
      case DavFaults::Tags::WeakForASecond: res.set_header("ETag", fresh ? "W/" + tag : tag); break;
    }
    res.set_content(found->second.content, "application/octet-stream");
  }
  void put(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    requests_.push_back({req.method, req.path});
    auto found = files_.find(req.path);
    const bool exists = found != files_.end();
    // `!exists` comes first so that `found` is not dereferenced at end(); If-Match on an absent
    // file is therefore 412.
    if (req.has_header("If-Match") && !faults_.ignores_if_match &&
        (!exists || req.get_header_value("If-Match") != quoted_sha256(found->second.content))) {
      res.status = 412;
      return;
    }
    // An absent header reads as an empty string, so a PUT without it never fails here.
    if (req.get_header_value("If-None-Match") == "*" && !faults_.ignores_if_none_match && exists) {
      res.status = 412;
      return;
    }
    // Checked after both preconditions, so a stale tag still gives 412 rather than 409, and
    // nothing is stored.
    if (faults_.missing_folder) {
      res.status = 409;
      return;
    }
    files_[req.path] = File{req.body, std::chrono::steady_clock::now()};
    // `exists` was read before the store, so a new file answers 201 and an overwrite 204.
    res.status = exists ? 204 : 201;
  }
  void remove(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    requests_.push_back({req.method, req.path});
    // Looks at no precondition; erase returns 0 for an unknown path, which becomes 404.
    res.status = files_.erase(req.path) == 1 ? 204 : 404;
  }

  DavFaults faults_;
  // Guards `files_` and `requests_`; `faults_` is not changed after construction and needs no
  // lock.
  std::mutex mutex_;
  std::map<std::string, File> files_;
  std::vector<DavRequest> requests_;
  // Declared last, so it is destroyed first, while the mutex and containers its handlers use still
  // exist.
  tarnu::testing::RunningServer<> running_;
};

}  // namespace tarnu::sync::testing
