// HttpClient: the application's one blocking HTTP(S) client, on libcurl.
// `send` returns once the status and headers are in; the caller reads the
// body in pieces under its own cap; dropping the response closes the
// connection unread. Always: no proxy (proxy variables are never read),
// http(s) only, certificates verified, no error text with a header or body
// in it. A request's header values and body are wiped when it is dropped
// (they carry keys, passwords and captures), and so is every block libcurl
// frees. A client may be shared by threads; a response belongs to one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.hpp"

namespace tarnu::platform {

// The two ends of the connection a request is about to use.
struct HttpPeer {
  std::string remote_ip;  // as connected: "127.0.0.1", "::1"
  uint16_t remote_port = 0;
  std::string local_ip;
  uint16_t local_port = 0;
};

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{5000};
  // Bounds the whole request: the wait for the status and every body read.
  std::chrono::milliseconds total_timeout{30000};
  // 0: a redirect is the response itself; otherwise at most this many hops.
  long max_redirects = 0;
  // Refuse plain http, for the first request and every redirect hop.
  bool https_only = false;
  // A PEM file of trusted certificate authorities; empty: the system's.
  std::string ca_file;
  // Asked once a connection is made and before anything is sent on it;
  // false ends the request as a send error.
  std::function<bool(const HttpPeer&)> check_peer;
};

struct HttpHeader {
  std::string name;
  std::string value;
};

// "Authorization: <scheme> <credentials>", its value in one allocation of
// its own (never a string's inline buffer, which a move would copy), so
// that the request's wipe reaches the only copy.
HttpHeader authorization_header(std::string_view scheme, std::string_view credentials);

// Dropping a request, or assigning over it, wipes every header value and
// the body; so does dropping each copy.
struct HttpRequest {
  HttpRequest() = default;
  HttpRequest(const HttpRequest&) = default;
  HttpRequest& operator=(const HttpRequest& other);
  HttpRequest(HttpRequest&&) noexcept = default;
  HttpRequest& operator=(HttpRequest&& other) noexcept;
  ~HttpRequest();

  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;  // sent unless empty or the method is GET
};

// A send that got no status: nothing answered, the peer check refused, or
// the time ran out (`timed_out`, connecting or waiting).
struct HttpSendError {
  bool timed_out = false;
  std::string text;  // libcurl's description of the failure, for logs
};

class HttpResponse {
 public:
  struct Transfer;
  explicit HttpResponse(std::unique_ptr<Transfer> transfer);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();  // closes the connection, unread or not

  long status() const;
  // The final response's headers, in the order received.
  const std::vector<HttpHeader>& headers() const;
  // The first header of this name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;

  // Appends at most `max` further body bytes to `out`: how many, 0 at the
  // end of the body, or an error when the transfer failed after the status
  // (a broken connection, the time-out).
  Result<size_t> read(std::string& out, size_t max);
  // The body up to its end, or its first limit + 1 bytes when it is longer
  // (so a caller can tell "too long" without reading it all).
  Result<std::string> read_body(size_t limit);

 private:
  std::unique_ptr<Transfer> transfer_;
};

using HttpSendResult = std::variant<HttpResponse, HttpSendError>;

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

  // Makes the connection, sends the request and waits for the status and
  // headers. Each call has its own connection.
  HttpSendResult send(HttpRequest request) const;

  const HttpClientOptions& options() const { return options_; }

 private:
  HttpClientOptions options_;
};

// Whether libcurl could be set up in this process (done once).
Result<void> init_http();

}  // namespace tarnu::platform
