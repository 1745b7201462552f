// The local web server over cpp-httplib. The library accepts connections,
// parses requests and writes replies; the connections themselves wait in
// the connection hall until a whole request has arrived (the head, and the
// body of a call this file reads), and the library reads and writes only
// memory, never the socket. The head is scanned first (caps, body framing,
// the raw Host, Origin and Authorization values), because the library reads
// heads without limit on their count or time and drops or decodes the
// values the transport rules compare. This file routes on the raw request
// target before the library's own routing, has the hall receive a body (and
// answer "Expect: 100-continue") only for an authorized command call,
// counts and wipes the command body itself, runs command calls one at a
// time in arrival order, hands a command's result to the hall to be sent
// from where it lies (the vault load's from the session's kept text, never
// copied), tags the vault load's reply once per kept text so an unchanged
// one is answered 304 without a body, and never lets the library compress a
// reply or cut it into ranges.

#include "http/web_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sodium.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include <httplib.h>

#include "commands/app_state.hpp"
#include "http/connection_hall.hpp"
#include "http/request_head.hpp"
#include "http/result_envelope.hpp"
#include "http/web_assets.hpp"
#include "http/web_router.hpp"
#include "http/web_transport.hpp"
#include "json/reader.hpp"
#include "platform/arrival_order.hpp"
#include "platform/sha256.hpp"

namespace tarnu::http {
namespace {

constexpr size_t kMaxBody = kMaxBodyBytes;
constexpr int kMaxBodyDepth = 128;
constexpr size_t kMinToken = 32, kMaxToken = 512;
constexpr const char* kBodyUnreadable = "请求超过容量限制";
constexpr const char* kBodyNotJson = "请求格式无效";
constexpr const char* kRuntime = R"({"persistent":true,"platform":"web"})";

constexpr size_t kRequestsPerConnection = 100;
// The library reads a command body through buffers on the worker's stack;
// after a call that much of the stack below the serving loop is wiped.
constexpr size_t kStackScrubBytes = 128 * 1024;

// The request the current worker is handling: its scanned head, a command's
// successful reply body (lent to the connection after the head the library
// writes), whether its reply ends the connection, and whether it was a
// command call.
struct ConnectionTurn {
  httplib::Request* request = nullptr;
  const RequestHead* head = nullptr;
  ConnectionBuffer* received = nullptr;
  std::optional<SuccessEnvelope> lent_body;
  bool close = false;
  bool invoked = false;
};
thread_local ConnectionTurn t_turn;

// One request's view of its connection: the bytes the hall received, and
// the reply the hall sends. Nothing here waits on the peer: a body that
// stops short ends where the received bytes do.
class SocketStream final : public httplib::Stream {
 public:
  explicit SocketStream(Connection& connection) : connection_(connection) {}

  bool is_readable() const override { return !connection_.buffer.pending().empty(); }
  bool is_writable() const override { return true; }

  ssize_t read(char* ptr, size_t size) override {
    if (connection_.buffer.pending().empty()) return -1;
    return static_cast<ssize_t>(connection_.buffer.take(ptr, size));
  }

  ssize_t write(const char* ptr, size_t size) override {
    connection_.reply.append({ptr, size});
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { ip.clear(), port = 0; }
  void get_local_ip_and_port(std::string& ip, int& port) const override { ip.clear(), port = 0; }
  socket_t socket() const override { return connection_.fd; }

 private:
  Connection& connection_;
};

// Appends without ever leaving a copy behind: when the text must grow, the
// old storage is wiped before it is freed.
void append_wiping(std::string& text, const char* data, size_t length) {
  if (text.size() + length > text.capacity()) {
    std::string larger;
    larger.reserve(std::max(text.capacity() * 2, text.size() + length));
    larger.append(text);
    commands::wipe_text(text);
    text.swap(larger);
  }
  text.append(data, length);
}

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

// The library keeps a copy of the body; this one is wiped, as a command's
// reply may carry the vault's secrets (its load holds the AI key).
void json_reply(httplib::Response& res, std::string body) {
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body, "application/json");
  commands::wipe_text(body);
}

// A command's success: the library writes the head alone, and the body's
// pieces follow it from where they lie (the result is not copied).
void lent_reply(httplib::Response& res, SuccessEnvelope body) {
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_header("Content-Type", "application/json");
  res.set_header("Content-Length", std::to_string(body.size()));
  t_turn.lent_body.emplace(std::move(body));
}

// The vault load is tagged with its reply's digest: the page's poll names
// the reply it holds (If-None-Match) and an unchanged vault is answered 304
// with no body, so the page reads nothing of it.
bool is_tagged_command(const json::Value& call) {
  const json::Value* command = json::find_member(call, "command");
  return command != nullptr && command->is_string() && command->as_string() == "load_snapshot";
}

std::string reply_tag(const SuccessEnvelope& body) {
  const auto bytes = [](std::string_view piece) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
  };
  platform::Sha256 digest;
  digest.update(bytes(body.opening));
  const platform::Sha256Hex hex = digest.hex_digits(bytes(*body.data), bytes(body.closing));
  return "\"" + std::string(hex.data(), hex.size()) + "\"";
}

// The tag of the last load's reply, taken once per kept text: the session
// shares one text object for as long as the vault stays as it is, and a
// text still alive is never changed, so the same live object has the same
// tag. The cache holds the text only weakly: a lock or a change drops it.
class ReplyTags {
 public:
  std::string tag_of(const SuccessEnvelope& body) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (tagged_.lock() == body.data) return tag_;
    }
    std::string tag = reply_tag(body);
    std::lock_guard<std::mutex> lock(mutex_);
    tagged_ = body.data;
    tag_ = tag;
    return tag;
  }

 private:
  std::mutex mutex_;
  std::weak_ptr<const platform::WipedString> tagged_;
  std::string tag_;
};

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
  // The pace of a sync-server sign-in started through this server.
  std::shared_ptr<commands::ServerLoginSlot> server_login = commands::new_server_login_slot();
  // Requests are read in parallel; command calls run one after another,
  // in the order their bodies were whole.
  platform::ArrivalOrder arrival;
  ReplyTags tags;

  httplib::Server::HandlerResponse pre_route(const httplib::Request& req, httplib::Response& res);
  bool reads_body(const RequestHead& head) const;
  void invoke(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read_body);
};

httplib::Server::HandlerResponse WebServerContext::pre_route(const httplib::Request& req, httplib::Response& res) {
  using Handled = httplib::Server::HandlerResponse;
  // The values as they arrived: the library drops an empty one and decodes
  // percent escapes in the others.
  static const RequestHead kNoHead;
  const RequestHead& head = t_turn.head != nullptr ? *t_turn.head : kNoHead;
  Routed routed =
      route_request(req.method, req.target, head.host, head.has_origin, head.origin, expected_host, web_origin);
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
      if (!authorization_matches(head.authorization, web_token)) {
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

// Only a call that passes every check reads its body (pre_route answers
// the others from their heads), so only its body is received, and only its
// client told to send it ("Expect: 100-continue").
bool WebServerContext::reads_body(const RequestHead& head) const {
  if (!head.chunked && head.content_length == 0) return false;
  Routed routed =
      route_request(head.method, head.target, head.host, head.has_origin, head.origin, expected_host, web_origin);
  return routed.route == Route::Invoke && authorization_matches(head.authorization, web_token);
}

void WebServerContext::invoke(const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& read_body) {
  t_turn.invoked = true;
  // (The head scan let only digits through.)
  const std::string length_text = req.get_header_value("Content-Length");
  uint64_t announced = 0;
  auto [end, ec] = std::from_chars(length_text.data(), length_text.data() + length_text.size(), announced);
  const bool counted = ec == std::errc() && end == length_text.data() + length_text.size() && announced <= kMaxBody;
  ConnectionBuffer* received = t_turn.received;
  std::optional<Result<json::Value>> parsed;
  if (counted && received != nullptr && received->pending().size() >= announced) {
    // The hall received it whole: parsed where it lies (no copy of up to
    // 128 MiB), then wiped, its storage freed before the call runs.
    parsed.emplace(json::parse_value(received->pending().substr(0, static_cast<size_t>(announced)), kMaxBodyDepth));
    received->drop(static_cast<size_t>(announced));
    if (received->pending().empty()) received->release();
  } else {
    // A body that may hold the master password is wiped before it is freed;
    // with its length known it is stored once, without moving as it grows.
    std::string body;
    if (counted) body.reserve(static_cast<size_t>(announced));
    bool too_long = false;
    bool complete = read_body([&](const char* data, size_t length) {
      if (length > kMaxBody - body.size()) {
        too_long = true;
        return false;  // the rest stays unread
      }
      append_wiping(body, data, length);
      return true;
    });
    if (!complete || too_long) {
      commands::wipe_text(body);
      json_reply(res, failure_envelope(kBodyUnreadable));
      close_after_reply();
      return;
    }
    parsed.emplace(json::parse_value(body, kMaxBodyDepth));
    commands::wipe_text(body);
  }
  if (!parsed->ok()) {
    json_reply(res, failure_envelope(kBodyNotJson));
    return;
  }
  const bool tagged = is_tagged_command(**parsed);
  WebAnswer answer = [&] {
    platform::ArrivalOrder::Turn turn = arrival.wait_turn();
    return invoke_web_command(std::move(**parsed), *vault, *server_login);
  }();
  if (!answer.ok()) {
    json_reply(res, failure_envelope(answer.error()));
    return;
  }
  SuccessEnvelope reply = success_envelope(std::move(*answer));
  if (tagged) {
    const std::string tag = tags.tag_of(reply);
    res.set_header("ETag", tag);
    if (req.get_header_value("If-None-Match") == tag) {
      res.status = 304;
      res.set_header("Cache-Control", "no-store");
      return;
    }
  }
  lent_reply(res, std::move(reply));
}

// The library's accept loop hands each socket to its task queue: this one
// runs the hand-over at once, on the accepting thread, and the hall does
// the rest.
class HandOverQueue final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

// The library's server with this file's connection handling.
class WebHttpServer final : public httplib::Server,
                            public ConnectionServer,
                            public std::enable_shared_from_this<WebHttpServer> {
 public:
  explicit WebHttpServer(std::shared_ptr<WebServerContext> context) : context_(std::move(context)) {
    // Only SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which
    // would let a second program bind the same port beside this one.
    set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    new_task_queue = [] { return new HandOverQueue; };
    set_payload_max_length(std::numeric_limits<size_t>::max());  // counted in invoke()
    // Called once a reply is written: a command's reply body is wiped
    // before the library frees it (the response is the library's own
    // object, not a constant one).
    set_logger([](const httplib::Request&, const httplib::Response& res) {
      if (t_turn.invoked) commands::wipe_text(const_cast<httplib::Response&>(res).body);
    });
    WebServerContext* ctx = context_.get();
    set_pre_routing_handler(
        [ctx](const httplib::Request& req, httplib::Response& res) { return ctx->pre_route(req, res); });
    Post("/api/invoke", [ctx](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) { ctx->invoke(req, res, reader); });
  }

  ~WebHttpServer() override {
    // A server that never listened still holds its bound socket.
    if (!listened_) close_listener();
  }

  // The library listens with a backlog of 5: a browser opening its six
  // connections at once, or a burst of idle sockets, would have SYNs
  // dropped and retried a second later.
  void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }

  // Accepts connections into `hall` until the listener closes.
  bool accept_into(std::shared_ptr<ConnectionHall> hall) {
    hall_ = std::move(hall);
    listened_ = true;
    return listen_after_bind();
  }

  bool reads_body(const RequestHead& head) override { return context_->reads_body(head); }

  // Answers the request at the front of `connection`, in memory.
  bool serve(Connection& connection) override {
    SocketStream stream(connection);
    HeadScan scan = scan_request_head(connection.buffer.pending());
    if (scan.status != HeadStatus::Complete) {
      // Refused by its head alone: nothing of it reaches the library.
      std::string reply = head_refusal_reply(scan.status);
      stream.write(reply.data(), reply.size());
      return false;
    }
    t_turn = ConnectionTurn{};
    t_turn.head = &scan.head;
    t_turn.received = &connection.buffer;
    bool closed_by_client = false;
    const bool last = connection.served >= kRequestsPerConnection;
    bool written = process_request(stream, last, closed_by_client, [](httplib::Request& req) {
      t_turn.request = &req;
      // No compressed replies and no ranges: every reply is the whole body.
      req.headers.erase("Accept-Encoding");
      req.headers.erase("Range");
      req.ranges.clear();
      // The hall told the client to continue when it received the body;
      // a request refused by its head is answered as if it had not asked.
      req.headers.erase("Expect");
    });
    // A request the library could not parse never reached the handlers:
    // what follows it on the connection cannot be trusted either.
    const bool parsed = t_turn.request != nullptr;
    const bool closing = t_turn.close;
    const bool invoked = t_turn.invoked;
    if (written && t_turn.lent_body) {
      SuccessEnvelope& body = *t_turn.lent_body;
      connection.reply.lend(nullptr, body.opening);
      connection.reply.lend(body.data, *body.data);
      connection.reply.lend(nullptr, body.closing);
    }
    t_turn = ConnectionTurn{};
    if (invoked) sodium_stackzero(kStackScrubBytes);
    return written && !closed_by_client && !closing && parsed && !last;
  }

 private:
  void close_listener() {
    socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) ::close(sock);
  }

  bool process_and_close_socket(socket_t sock) override {
    int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    hall_->admit(sock, shared_from_this());
    return true;
  }

  std::shared_ptr<WebServerContext> context_;
  std::shared_ptr<ConnectionHall> hall_;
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

void run_server(std::shared_ptr<WebHttpServer> server, std::shared_ptr<ConnectionHall> hall,
                const char* thread_name) {
  pthread_setname_np(pthread_self(), thread_name);
  server->accept_into(std::move(hall));
  // The listener is gone; the server goes once its last connection has.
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
  // The page's loads answer this form, written whenever the vault is kept.
  // A poisoned vault slot answers every command with its own text, so its
  // refusal here changes nothing.
  (void)context->vault->with([](store::VaultSession& session) -> Result<void> {
    session.keep_form(std::string(kWebSnapshotForm), &write_web_snapshot);
    return {};
  });

  auto primary = std::make_shared<WebHttpServer>(context);
  int port = address->port;
  if (port == 0) {
    port = primary->bind_to_any_port(address->host);
  } else if (!primary->bind_to_port(address->host, port)) {
    port = -1;
  }
  if (port <= 0) return fail(std::string(kPortTaken));
  // "localhost" also leads to [::1]: the same port there is held as well.
  std::shared_ptr<WebHttpServer> companion;
  if (address->host == "127.0.0.1" && ipv6_loopback_available()) {
    companion = std::make_shared<WebHttpServer>(context);
    if (!companion->bind_to_port("::1", port)) return fail(std::string(kPortTaken));
  }
  if (token.size() < kMinToken || token.size() > kMaxToken) return fail(std::string(kTokenTooShort));
  context->web_token = std::string(token);

  primary->widen_backlog();
  if (companion) companion->widen_backlog();
  Result<std::shared_ptr<ConnectionHall>> hall = ConnectionHall::start();
  if (!hall.ok()) return fail(std::string(kServerStartFailed));
  try {
    if (companion) std::thread(run_server, companion, *hall, "varnello-web6").detach();
    std::thread(run_server, primary, *hall, "varnello-web").detach();
  } catch (const std::system_error&) {
    return fail(std::string(kServerStartFailed));
  }
  return commands::WebAccess{std::string(token), static_cast<uint16_t>(port)};
}

}  // namespace tarnu::http
