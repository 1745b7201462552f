// A test proxy in front of a WebDAV server on 127.0.0.1: the proxy's own
// server, and passing one request through it to the server behind: GET, PUT
// and DELETE with the headers the transport sends, and the answer back with
// the tag it reads. The proxies in front of Apache (the two-device race, the
// killed run) differ only in what they do around these two steps.
#pragma once

#include <string>

#include <httplib.h>

#include "support/test_server.hpp"

namespace tarnu::sync::testing {

// A proxy's own server on a free port of 127.0.0.1: every GET, PUT and
// DELETE it receives goes to `pass`. A proxy holds it as its last member, so
// that the server stops before the members `pass` uses are gone.
class ProxyServer {
 public:
  explicit ProxyServer(const httplib::Server::Handler& pass) {
    running_.server.Get(".*", pass);
    running_.server.Put(".*", pass);
    running_.server.Delete(".*", pass);
  }
  bool start() { return running_.start(); }
  std::string url(const std::string& path) const { return running_.origin() + path; }

 private:
  tarnu::testing::RunningServer<> running_;
};

// `req` sent on to the server at `upstream_port`; no answer when the server
// gave none.
inline httplib::Result forward_upstream(int upstream_port, const httplib::Request& req) {
  httplib::Client upstream("127.0.0.1", upstream_port);
  httplib::Headers headers;
  for (const char* name : {"Authorization", "If-Match", "If-None-Match", "Accept-Encoding"}) {
    if (req.has_header(name)) headers.emplace(name, req.get_header_value(name));
  }
  const std::string type = req.get_header_value("Content-Type");
  return req.method == "GET"   ? upstream.Get(req.path, headers)
         : req.method == "PUT" ? upstream.Put(req.path, headers, req.body, type)
                               : upstream.Delete(req.path, headers);
}

// The server's answer as the proxy's own, or 502 when it gave none.
inline void pass_back(const httplib::Result& answer, httplib::Response& res) {
  if (!answer) {
    res.status = 502;
    return;
  }
  res.status = answer->status;
  if (answer->has_header("ETag")) res.set_header("ETag", answer->get_header_value("ETag"));
  res.set_content(answer->body, answer->get_header_value("Content-Type"));
}

}  // namespace tarnu::sync::testing
