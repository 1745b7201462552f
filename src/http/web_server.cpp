// The local web server over cpp-httplib. The library parses requests and
// writes replies; this file owns each connection (its own loop, so a reply
// can end the connection), routes on the raw request target before the
// library's own routing, counts the command body itself and never lets the
// library compress a reply or cut it into ranges.

#include "http/web_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include <httplib.h>

#include "http/result_envelope.hpp"
#include "http/web_assets.hpp"
#include "http/web_router.hpp"
#include "http/web_transport.hpp"
#include "json/reader.hpp"

namespace tarnu::http {
namespace {

constexpr size_t kMaxBody = 134217728;  // 128 MiB
constexpr int kMaxBodyDepth = 128;
constexpr size_t kMinToken = 32, kMaxToken = 512;
constexpr const char* kBodyUnreadable = "请求超过容量限制";
constexpr const char* kBodyNotJson = "请求格式无效";
constexpr const char* kRuntime = R"({"persistent":true,"platform":"web"})";

// Time-outs of every connection: waiting for the next byte of a request,
// for room to write the next bytes of a reply, and between two requests.
constexpr int kReadTimeoutMs = 5000;
constexpr int kWriteTimeoutMs = 10000;
constexpr int kKeepAliveMs = 5000;
constexpr size_t kRequestsPerConnection = 100;
// After a reply that ends its connection, what the client still sends is
// read and dropped for a moment, so that closing with unread bytes does not
// reset the connection before the client has read the reply.
constexpr int kDrainMs = 200;
constexpr size_t kDrainBytes = 1 << 20;

// The request the current connection thread is handling, and whether its
// reply ends the connection.
struct ConnectionTurn {
  httplib::Request* request = nullptr;
  bool close = false;
};
thread_local ConnectionTurn t_turn;

bool wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

// One accepted connection: reads through a small buffer (the library reads
// request lines a byte at a time), every wait bounded by its time-out.
class SocketStream final : public httplib::Stream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}

  bool is_readable() const override { return start_ < end_ || wait_for(fd_, POLLIN, kReadTimeoutMs); }
  bool is_writable() const override { return wait_for(fd_, POLLOUT, kWriteTimeoutMs); }

  ssize_t read(char* ptr, size_t size) override {
    if (start_ == end_) {
      if (!wait_for(fd_, POLLIN, kReadTimeoutMs)) return -1;
      if (size >= sizeof buffer_) return receive(ptr, size);
      ssize_t n = receive(buffer_, sizeof buffer_);
      if (n <= 0) return n;
      start_ = 0;
      end_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, end_ - start_);
    std::memcpy(ptr, buffer_ + start_, n);
    start_ += n;
    return static_cast<ssize_t>(n);
  }

  // Writes everything or fails: the library does not retry short writes.
  ssize_t write(const char* ptr, size_t size) override {
    size_t done = 0;
    while (done < size) {
      if (!wait_for(fd_, POLLOUT, kWriteTimeoutMs)) return -1;
      ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return -1;
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { ip.clear(), port = 0; }
  void get_local_ip_and_port(std::string& ip, int& port) const override { ip.clear(), port = 0; }
  socket_t socket() const override { return fd_; }

  // Whether a byte (or the end) arrives within `timeout_ms`.
  bool wait_readable(int timeout_ms) const { return start_ < end_ || wait_for(fd_, POLLIN, timeout_ms); }

 private:
  ssize_t receive(char* ptr, size_t size) {
    for (;;) {
      ssize_t n = ::recv(fd_, ptr, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  int fd_;
  char buffer_[4096];
  size_t start_ = 0, end_ = 0;
};

// Ends the connection once this reply is written; the library then sends
// "Connection: close" with it.
void close_after_reply() {
  t_turn.close = true;
  if (t_turn.request != nullptr) {
    t_turn.request->headers.erase("Connection");
    t_turn.request->headers.emplace("Connection", "close");
  }
}

bool announces_body(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  return req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0";
}

void plain_reply(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text), "text/plain; charset=UTF-8");
}

void json_reply(httplib::Response& res, std::string body) {
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_content(std::move(body), "application/json");
}

void asset_reply(httplib::Response& res, std::string_view path, std::string_view bytes) {
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_header("Content-Security-Policy", web_content_security_policy());
  std::string body = path == "index.html" ? mark_served_by_application(bytes) : std::string(bytes);
  res.set_content(std::move(body), std::string(web_content_type(path)));
}

// Everything the serving threads share; the token and origin never change.
struct WebServerContext {
  std::string web_origin;
  std::string web_token;
  std::string expected_host;
  std::shared_ptr<VaultSlot> vault;
  // Requests are read in parallel but handled one after another.
  std::mutex one_at_a_time;

  httplib::Server::HandlerResponse pre_route(const httplib::Request& req, httplib::Response& res);
  void invoke(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read_body);
};

httplib::Server::HandlerResponse WebServerContext::pre_route(const httplib::Request& req, httplib::Response& res) {
  using Handled = httplib::Server::HandlerResponse;
  Routed routed = route_request(req.method, req.target, req.get_header_value("Host"), req.has_header("Origin"),
                                req.get_header_value("Origin"), expected_host, web_origin);
  // A body nobody reads must never be taken for the next request.
  const bool unread_body = announces_body(req);
  switch (routed.route) {
    case Route::Forbidden:
      plain_reply(res, 403, kForbidden);
      close_after_reply();
      return Handled::Handled;
    case Route::MethodNotAllowed:
      plain_reply(res, 405, kMethodNotAllowed);
      close_after_reply();
      return Handled::Handled;
    case Route::NotFound:
      plain_reply(res, 404, kNotFound);
      if (unread_body) close_after_reply();
      return Handled::Handled;
    case Route::Runtime:
      json_reply(res, kRuntime);
      if (unread_body) close_after_reply();
      return Handled::Handled;
    case Route::Asset:
      if (std::optional<std::string_view> bytes = find_web_asset(routed.asset_path)) {
        asset_reply(res, routed.asset_path, *bytes);
      } else {
        plain_reply(res, 404, kNotFound);
      }
      if (unread_body) close_after_reply();
      return Handled::Handled;
    case Route::Invoke:
      if (!authorization_matches(req.get_header_value("Authorization"), web_token)) {
        plain_reply(res, 401, kUnauthorized);
        close_after_reply();
        return Handled::Handled;
      }
      // A request without a length or chunks has an empty body, which is
      // not JSON; the library would otherwise wait for the connection's end.
      if (!unread_body) {
        json_reply(res, failure_envelope(kBodyNotJson));
        return Handled::Handled;
      }
      return Handled::Unhandled;  // on to invoke(), which reads the body
  }
  return Handled::Unhandled;
}

void WebServerContext::invoke(const httplib::Request&, httplib::Response& res,
                              const httplib::ContentReader& read_body) {
  std::string body;
  bool too_long = false;
  bool complete = read_body([&](const char* data, size_t length) {
    if (length > kMaxBody - body.size()) {
      too_long = true;
      return false;  // the rest stays unread
    }
    body.append(data, length);
    return true;
  });
  if (!complete || too_long) {
    json_reply(res, failure_envelope(kBodyUnreadable));
    close_after_reply();
    return;
  }
  Result<json::Value> parsed = json::parse_value(body, kMaxBodyDepth);
  std::string().swap(body);
  if (!parsed.ok()) {
    json_reply(res, failure_envelope(kBodyNotJson));
    return;
  }
  WebAnswer answer = [&] {
    std::lock_guard<std::mutex> turn(one_at_a_time);
    return invoke_web_command(std::move(*parsed), *vault);
  }();
  json_reply(res, result_envelope(answer));
}

// The library's server with this file's connection handling.
class WebHttpServer final : public httplib::Server {
 public:
  explicit WebHttpServer(std::shared_ptr<WebServerContext> context) : context_(std::move(context)) {
    // Only SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which
    // would let a second program bind the same port beside this one.
    set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    set_payload_max_length(std::numeric_limits<size_t>::max());  // counted in invoke()
    WebServerContext* ctx = context_.get();
    set_pre_routing_handler([ctx](const httplib::Request& req, httplib::Response& res) {
      return ctx->pre_route(req, res);
    });
    Post("/api/invoke", [ctx](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) { ctx->invoke(req, res, reader); });
  }

  ~WebHttpServer() override {
    // A server that never listened still holds its bound socket.
    if (!listened_) close_listener();
  }

  bool serve() {
    listened_ = true;
    return listen_after_bind();
  }

 private:
  void close_listener() {
    socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) ::close(sock);
  }

  bool process_and_close_socket(socket_t sock) override {
    int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    SocketStream stream(sock);
    for (size_t served = 0; served < kRequestsPerConnection; ++served) {
      if (!stream.wait_readable(served == 0 ? kReadTimeoutMs : kKeepAliveMs)) break;
      t_turn = ConnectionTurn{};
      bool closed_by_client = false;
      bool last = served + 1 == kRequestsPerConnection;
      bool written = process_request(stream, last, closed_by_client, [](httplib::Request& req) {
        t_turn.request = &req;
        // No compressed replies and no ranges: every reply is the whole body.
        req.headers.erase("Accept-Encoding");
        req.headers.erase("Range");
        req.ranges.clear();
      });
      // A request the library could not parse never reached the handlers:
      // what follows it on the connection cannot be trusted either.
      bool parsed = t_turn.request != nullptr;
      bool closing = t_turn.close;
      t_turn = ConnectionTurn{};
      if (!written || closed_by_client || closing || !parsed) {
        if (closing) drain_and_close(sock);
        break;
      }
    }
    ::close(sock);
    return true;
  }

  static void drain_and_close(int sock) {
    ::shutdown(sock, SHUT_WR);
    char scratch[4096];
    size_t dropped = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMs);
    while (dropped < kDrainBytes) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !wait_for(sock, POLLIN, static_cast<int>(left.count()))) break;
      ssize_t n = ::recv(sock, scratch, sizeof scratch, 0);
      if (n <= 0) break;
      dropped += static_cast<size_t>(n);
    }
  }

  std::shared_ptr<WebServerContext> context_;
  bool listened_ = false;
};

struct BindAddress {
  std::string host;
  int port = 0;
};

std::optional<BindAddress> parse_bind_address(std::string_view text) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string_view port_text = text.substr(colon + 1);
  int port = -1;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port < 0 || port > 65535) {
    return std::nullopt;
  }
  return BindAddress{std::string(host), port};
}

// Whether this machine has the IPv6 loopback at all.
bool ipv6_loopback_available() {
  int sock = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  bool bound = ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(sock);
  return bound;
}

void run_server(std::unique_ptr<WebHttpServer> server, const char* thread_name) {
  pthread_setname_np(pthread_self(), thread_name);
  server->serve();
  // The listener is gone; the server and its share of the context go too.
}

}  // namespace

Result<commands::WebAccess> start_web_server(std::shared_ptr<commands::Slot<store::VaultSession>> vault,
                                             std::string_view bind_address, std::string_view token,
                                             std::string_view origin) {
  std::optional<BindAddress> address = parse_bind_address(bind_address);
  if (!address) return fail(std::string(kPortTaken));
  auto context = std::make_shared<WebServerContext>();
  context->web_origin = std::string(origin);
  context->expected_host = expected_host(origin);
  context->vault = std::move(vault);

  auto primary = std::make_unique<WebHttpServer>(context);
  int port = address->port;
  if (port == 0) {
    port = primary->bind_to_any_port(address->host);
  } else if (!primary->bind_to_port(address->host, port)) {
    port = -1;
  }
  if (port <= 0) return fail(std::string(kPortTaken));
  // "localhost" also leads to [::1]: the same port there is held as well.
  std::unique_ptr<WebHttpServer> companion;
  if (address->host == "127.0.0.1" && ipv6_loopback_available()) {
    companion = std::make_unique<WebHttpServer>(context);
    if (!companion->bind_to_port("::1", port)) return fail(std::string(kPortTaken));
  }
  if (token.size() < kMinToken || token.size() > kMaxToken) return fail(std::string(kTokenTooShort));
  context->web_token = std::string(token);

  try {
    if (companion) std::thread(run_server, std::move(companion), "varnello-web6").detach();
    std::thread(run_server, std::move(primary), "varnello-web").detach();
  } catch (const std::system_error&) {
    return fail(std::string(kServerStartFailed));
  }
  return commands::WebAccess{std::string(token), static_cast<uint16_t>(port)};
}

}  // namespace tarnu::http
