// The local web server over real loopback HTTP: the Host and Origin rules,
// the routes, the assets with their headers, the token, and the command
// body's limits and forms. One table per concern.

#include <cstdio>

#include "assets/embedded.hpp"
#include "http/web_fixture.hpp"
#include "http/web_transport.hpp"

namespace tarnu::http::testing {
namespace {

// Sends request texts over loopback sockets, so unusual targets, repeated headers and bodies held
// back reach the server as written. The rules for the expected Host and the Authorization header
// are also tested directly, without a server. A request meets the Host and Origin checks first,
// then a command call needs its token before its body is read. From there on a failing command
// still answers HTTP 200, with the error inside a JSON envelope. The fixture supplies the running
// server, its port, its token and the page's own headers.
TEST(WebTransportRules, ExpectedHostFollowsTheOrigin) {
  // A port that is the scheme's default is dropped, as a browser leaves it out of Host: http with
  // 80 gives "localhost", while 5011 stays. IPv6 brackets are kept.
  struct Case {
    const char* origin;
    const char* host;
  } cases[] = {{"http://localhost:5011", "localhost:5011"}, {"http://localhost:80", "localhost"},
               {"https://localhost:443", "localhost"},      {"http://localhost", "localhost"},
               {"http://[::1]:5011", "[::1]:5011"},         {"http://[::1]", "[::1]"}};
  for (const Case& c : cases) EXPECT_EQ(expected_host(c.origin), c.host) << c.origin;
}

TEST(WebTransportRules, AuthorizationIsExactlyBearerAndTheToken) {
  // All characters are equal, so the token cut to 39 characters is a prefix of the real one and
  // the one with 41 begins with it. A comparison over the shorter length alone would accept both.
  const std::string token(40, 'x');
  // Besides the length, the rows vary the case of the scheme, the number of blanks and the
  // presence of the scheme itself.
  struct Case {
    std::string header;
    bool accepted;
  } cases[] = {{"Bearer " + token, true},
               {"bearer " + token, false},
               {"Bearer " + token.substr(1), false},
               {"Bearer " + token + "x", false},
               {"Bearer  " + token, false},
               {"Bearer " + token + " ", false},
               {"", false},
               {token, false}};
  for (const Case& c : cases) EXPECT_EQ(authorization_matches(c.header, token), c.accepted) << c.header;
}

class WebTransportTest : public WebServerTest {};

TEST_F(WebTransportTest, HostAndOriginChecksComeFirst) {
  // Any other valid port will do; 65535 has no successor, so it falls back to 1.
  const std::string other_port = "localhost:" + std::to_string(port_ == 65535 ? 1 : port_ + 1);
  // The Host must equal the page's own text: the loopback address is refused although the
  // connection goes to it, and escapes are not decoded. An absent Origin is allowed but an empty
  // one is not. Of two headers with the same name the first decides, so an empty Origin before the
  // right one still gives 403.
  struct Case {
    const char* name;
    std::vector<Header> headers;
    std::string target;
    int status;
  } cases[] = {
      {"no Host", {}, "/", 403},
      {"Host by address", {{"Host", "127.0.0.1:" + std::to_string(port_)}}, "/", 403},
      {"Host in capitals", {{"Host", "LOCALHOST:" + std::to_string(port_)}}, "/", 403},
      {"Host without port", {{"Host", "localhost"}}, "/", 403},
      {"Host with another port", {{"Host", other_port}}, "/", 403},
      {"Host by address, even for the runtime",
       {{"Host", "127.0.0.1:" + std::to_string(port_)}},
       "/api/runtime",
       403},
      {"foreign Origin", {{"Host", host_}, {"Origin", "http://evil.example"}}, "/", 403},
      {"Origin with a trailing slash", {{"Host", host_}, {"Origin", origin_ + "/"}}, "/", 403},
      {"Origin exactly the page's", {{"Host", host_}, {"Origin", origin_}}, "/", 200},
      {"empty Origin", {{"Host", host_}, {"Origin", ""}}, "/", 403},
      {"empty Origin before the page's", {{"Host", host_}, {"Origin", ""}, {"Origin", origin_}}, "/", 403},
      {"Host with a percent escape", {{"Host", "localhost%3A" + std::to_string(port_)}}, "/", 403},
      {"Origin with percent escapes", {{"Host", host_}, {"Origin", "http%3A%2F%2F" + host_}}, "/", 403},
      {"no Origin", {{"Host", host_}}, "/", 200},
      {"first Host counts (right, then wrong)", {{"Host", host_}, {"Host", "evil.example"}}, "/", 200},
      {"first Host counts (wrong, then right)", {{"Host", "evil.example"}, {"Host", host_}}, "/", 403},
  };
  for (const Case& c : cases) {
    Reply reply = round_trip(port_, request_text("GET", c.target, c.headers));
    EXPECT_EQ(reply.status, c.status) << c.name;
    // The refusal comes before any route is chosen, so it has none of the headers an asset
    // carries, and the connection ends with it.
    if (c.status == 403) {
      EXPECT_EQ(reply.body, "Forbidden") << c.name;
      EXPECT_EQ(reply.header("content-type"), "text/plain; charset=UTF-8") << c.name;
      EXPECT_FALSE(reply.has("cache-control")) << c.name;
      EXPECT_FALSE(reply.has("content-security-policy")) << c.name;
      EXPECT_TRUE(reply.closed) << c.name;
    }
  }
}

// The first built file whose path ends in `suffix`.
std::string built_file(std::string_view suffix) {
  // Looks the name up in the built assets, so the tests need not know it. The path comes back
  // without a leading slash, and callers add one.
  for (const assets::WebAsset& asset : assets::web_assets()) {
    // The size test comes first because the subtraction is unsigned and would wrap for a path
    // shorter than the suffix.
    if (asset.path.size() > suffix.size() && asset.path.substr(asset.path.size() - suffix.size()) == suffix) {
      return std::string(asset.path);
    }
  }
  // Empty means no such asset was built; the caller has to check before it makes a target of it.
  return {};
}

// The path with its last letter written as a percent escape.
std::string percent_encoded(std::string path) {
  // Searches backwards from just before the last dot, so the extension stays readable: "app.js"
  // becomes "ap%70.js". The path must have a dot with a letter somewhere before it.
  size_t last = path.find_last_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", path.rfind('.') - 1);
  // Room for the percent sign, two hex digits and the closing zero.
  char escape[4];
  // The cast keeps a negative char from widening into more than two hex digits.
  std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(path[last]));
  return path.substr(0, last) + escape + path.substr(last + 1);
}

// Targets are matched as sent, without decoding and with their case: "/mark%2esvg" and "/Mark.svg"
// are not found. A doubled leading slash is still accepted before a file name, while "//" alone is
// not the entry page.
TEST_F(WebTransportTest, RoutesByRawTarget) {
  const std::string script = built_file(".js"), style = built_file(".css");
  ASSERT_FALSE(script.empty());
  ASSERT_FALSE(style.empty());
  // /api/runtime answers GET, DELETE and POST alike and ignores the query. /api/invoke differs by
  // method: GET finds nothing there and gives 404, PUT gives 405.
  struct Case {
    const char* method;
    std::string target;
    int status;
    std::string body;  // exact, when given
    const char* content_type;
  } cases[] = {
      {"HEAD", "/", 405, "", "text/plain; charset=UTF-8"},
      {"DELETE", "/mark.svg", 405, "Method not allowed", "text/plain; charset=UTF-8"},
      {"POST", "/index.html", 405, "Method not allowed", "text/plain; charset=UTF-8"},
      {"PUT", "/api/invoke", 405, "Method not allowed", "text/plain; charset=UTF-8"},
      {"GET", "/api/invoke", 404, "Not found", "text/plain; charset=UTF-8"},
      {"GET", "/api/runtime", 200, R"({"persistent":true,"platform":"web"})", "application/json"},
      {"DELETE", "/api/runtime", 200, R"({"persistent":true,"platform":"web"})", "application/json"},
      {"POST", "/api/runtime?x=1", 200, R"({"persistent":true,"platform":"web"})", "application/json"},
      {"GET", "/nothing-here", 404, "Not found", "text/plain; charset=UTF-8"},
      {"GET", "/Mark.svg", 404, "Not found", "text/plain; charset=UTF-8"},
      {"GET", "/mark%2esvg", 404, "Not found", "text/plain; charset=UTF-8"},
      {"GET", "//", 404, "Not found", "text/plain; charset=UTF-8"},
      {"GET", "/mark.svg", 200, "", "image/svg+xml"},
      {"GET", "//mark.svg", 200, "", "image/svg+xml"},
      {"GET", "/" + script, 200, "", "text/javascript"},
      {"GET", "/" + percent_encoded(script), 404, "Not found", "text/plain; charset=UTF-8"},
      {"GET", "/" + style, 200, "", "text/css"},
  };
  for (const Case& c : cases) {
    std::string text = request_text(c.method, c.target, page_headers(), {}, false);
    Reply reply = round_trip(port_, text, c.status == 405 ? 1500 : 0);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    // An empty text means that the body is not compared. That suits the assets, whose bytes depend
    // on the build, and the HEAD row.
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body) << c.method << " " << c.target;
    }
    EXPECT_EQ(reply.header("content-type"), c.content_type) << c.method << " " << c.target;
    EXPECT_FALSE(reply.has("content-encoding")) << c.target;
    // A refused method also ends the connection, so a body sent with it cannot be read as the next
    // request.
    if (c.status == 405) {
      EXPECT_TRUE(reply.closed) << c.method << " " << c.target;
    }
    // Leaves the files, since the runtime's JSON is the only other reply with 200 in this table.
    if (c.status == 200 && std::string(c.content_type) != "application/json") {
      EXPECT_EQ(reply.header("cache-control"), "no-store") << c.target;
      EXPECT_TRUE(reply.has("content-security-policy")) << c.target;
    }
  }
}

TEST_F(WebTransportTest, EntryPageIsMarkedAndCarriesThePolicy) {
  // All three targets lead to the same page: the query is ignored and a doubled slash is accepted.
  for (const char* target : {"/", "/index.html?x=1", "//index.html"}) {
    // A client asking for compression gets the plain bytes all the same.
    Reply reply =
        round_trip(port_, request_text("GET", target,
                                       {{"Host", host_}, {"Accept-Encoding", "gzip, br"}, {"Range", "bytes=0-3"}}));
    // 200 and not 206: the Range header is ignored and the page is sent whole.
    ASSERT_EQ(reply.status, 200) << target;
    EXPECT_EQ(reply.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(reply.header("cache-control"), "no-store");
    EXPECT_FALSE(reply.has("content-encoding"));
    const std::string policy = reply.header("content-security-policy");
    EXPECT_EQ(policy.rfind("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                           "img-src 'self' data:; connect-src 'self' https://",
                           0),
              0u)
        << policy;
    EXPECT_NE(policy.find("; object-src 'none'; frame-ancestors 'none'; base-uri 'none'"), std::string::npos);
    // The server adds this attribute as it serves the page, which tells the page's script which
    // host it runs under.
    size_t marked = reply.body.find("<html data-varnello-host");
    ASSERT_NE(marked, std::string::npos) << target;
    // Only the first "<html" is marked.
    EXPECT_EQ(reply.body.find("<html"), marked);
    // 24 is the length of "<html data-varnello-host", so the search starts right after the first
    // mark and finds only a second one.
    EXPECT_EQ(reply.body.find("data-varnello-host", marked + 24), std::string::npos);
  }
  // Other files are served exactly as built.
  Reply svg = round_trip(port_, request_text("GET", "/mark.svg", page_headers()));
  EXPECT_EQ(svg.body.find("data-varnello-host"), std::string::npos);
}

TEST_F(WebTransportTest, TokenIsCheckedBeforeTheBodyIsRead) {
  // A command that leaves a trace: had one of these bodies run, a vault would exist at the end.
  const std::string body = R"({"command":"initialize_vault","args":{"password":"a long enough password"}})";
  struct Case {
    const char* name;
    std::vector<Header> headers;
  } cases[] = {
      {"no Authorization", {{"Host", host_}}},
      {"lower-case scheme", {{"Host", host_}, {"Authorization", "bearer " + kToken}}},
      {"one character short", {{"Host", host_}, {"Authorization", "Bearer " + kToken.substr(1)}}},
      {"one character long", {{"Host", host_}, {"Authorization", "Bearer " + kToken + "a"}}},
      {"another token", {{"Host", host_}, {"Authorization", "Bearer " + std::string(64, 'b')}}},
      {"blank as a percent escape", {{"Host", host_}, {"Authorization", "Bearer%20" + kToken}}},
  };
  for (const Case& c : cases) {
    Reply reply = round_trip(port_, request_text("POST", "/api/invoke", c.headers, body));
    EXPECT_EQ(reply.status, 401) << c.name;
    EXPECT_EQ(reply.body, "Unauthorized") << c.name;
    // The body is left unread, so the connection cannot be used again: its bytes would stand where
    // the next request should begin.
    EXPECT_EQ(reply.header("connection"), "close") << c.name;
    EXPECT_TRUE(reply.closed) << c.name;
  }
  // Nothing of those bodies ran.
  json::Value status = data_of("vault_status");
  EXPECT_FALSE(status.as_object().find("exists")->as_bool());
}

// "Expect: 100-continue" asks before the body is sent: only a call that
// passed the Host, Origin and token checks may be told to send it.
TEST_F(WebTransportTest, OnlyAnAuthorizedCallIsToldToContinue) {
  const std::string body = R"({"command":"vault_status"})";
  const std::string token = "Bearer " + kToken;
  // The first five rows that answer at once and the rest differ only in whether a body is wanted;
  // assets and the runtime succeed without one, so they too never ask for it.
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    std::vector<Header> headers;
    int first_status;  // 100: told to continue, then answered 200
  } cases[] = {
      {"wrong Host",
       "POST",
       "/api/invoke",
       {{"Host", "127.0.0.1:" + std::to_string(port_)}, {"Authorization", token}},
       403},
      {"foreign Origin",
       "POST",
       "/api/invoke",
       {{"Host", host_}, {"Origin", "http://evil.example"}, {"Authorization", token}},
       403},
      {"no token", "POST", "/api/invoke", {{"Host", host_}}, 401},
      {"wrong token", "POST", "/api/invoke", {{"Host", host_}, {"Authorization", "Bearer nope"}}, 401},
      {"GET of an asset", "GET", "/mark.svg", {{"Host", host_}}, 200},
      {"the runtime", "POST", "/api/runtime", {{"Host", host_}}, 200},
      {"a method not allowed", "PUT", "/index.html", {{"Host", host_}}, 405},
      {"authorized call", "POST", "/api/invoke", {{"Host", host_}, {"Authorization", token}}, 100},
  };
  for (const Case& c : cases) {
    std::vector<Header> headers = c.headers;
    headers.push_back({"Expect", "100-continue"});
    // Announces the body's length although the body is held back until the server has answered.
    headers.push_back({"Content-Length", std::to_string(body.size())});
    int sock = connect_to(port_);
    ASSERT_GE(sock, 0);
    // The head alone; the body only once the server has answered.
    ASSERT_TRUE(send_all(sock, request_text(c.method, c.target, headers, {}, false)));
    // Both reads share this buffer, so bytes that arrive together with the first reply are kept
    // for the second.
    std::string pending;
    Reply first = read_reply(sock, pending, 0);
    EXPECT_EQ(first.status, c.first_status) << c.name;
    // The result is not checked, because after a final answer the server may already have closed
    // the connection and the send may fail.
    send_all(sock, body);
    Reply second = read_reply(sock, pending, 0);
    if (c.first_status == 100) {
      EXPECT_EQ(second.status, 200) << c.name;
      EXPECT_EQ(second.body.rfind(R"({"data":{"deviceUnlockEnabled":false)", 0), 0u)
          << c.name << ": " << second.body;
    } else {
      // The body that was never asked for is not taken for a request.
      EXPECT_EQ(first.header("connection"), "close") << c.name;
      // Status 0 means that no second reply came.
      EXPECT_EQ(second.status, 0) << c.name;
    }
    ::close(sock);
  }
}

TEST_F(WebTransportTest, CommandBodies) {
  // `levels` counts the call object too, so nested(3) has args of "[[]]". 128 levels are the
  // deepest accepted, and 129 fail as a malformed request.
  auto nested = [](int levels) {
    // The call object is the first level; args adds the rest as arrays.
    return R"({"command":"vault_status","args":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') +
           "}";
  };
  // A body that is no valid JSON gets the format error, while valid JSON without a text as command
  // gets the error for a missing command. Names must match exactly, including case and blanks. The
  // stub commands answer with fixed data and take args of another type without complaint.
  struct Case {
    const char* name;
    std::string body;
    std::string reply;  // exact envelope, or the prefix up to "..."
  } cases[] = {
      {"empty array", "[]", R"({"error":"命令缺失","ok":false})"},
      {"unfinished object", "{", R"({"error":"请求格式无效","ok":false})"},
      {"text after the value", R"({"command":"vault_status"} x)", R"({"error":"请求格式无效","ok":false})"},
      {"invalid UTF-8", "{\"command\":\"\xff\"}", R"({"error":"请求格式无效","ok":false})"},
      {"no command", R"({"args":{}})", R"({"error":"命令缺失","ok":false})"},
      {"command a number", R"({"command":5})", R"({"error":"命令缺失","ok":false})"},
      {"nested 128 deep", nested(128), R"({"data":{"deviceUnlockEnabled":false,...)"},
      {"nested 129 deep", nested(129), R"({"error":"请求格式无效","ok":false})"},
      {"args not an object", R"({"command":"unlock_vault","args":[1]})",
       R"({"error":"参数 password 无效","ok":false})"},
      {"unknown name", R"({"command":"no_such"})", R"({"error":"当前入口不支持此操作","ok":false})"},
      {"case differs", R"({"command":"Vault_status"})", R"({"error":"当前入口不支持此操作","ok":false})"},
      {"trailing blank", R"({"command":"vault_status "})", R"({"error":"当前入口不支持此操作","ok":false})"},
      {"window-only command", R"({"command":"web_open"})", R"({"error":"当前入口不支持此操作","ok":false})"},
      {"voice stub", R"({"command":"voice_status"})",
       R"({"data":{"model":"","prerequisite":null,"ready":false,"supported":false},"ok":true})"},
      {"quick-capture stub", R"({"command":"quick_capture_status","args":[]})",
       R"({"data":{"enabled":false,"shortcuts":[]},"ok":true})"},
      {"warm-up stub", R"({"command":"warm_local_model","args":7})", R"({"data":null,"ok":true})"},
      {"only command", R"({"command":"vault_status"})",
       R"({"data":{"deviceUnlockEnabled":false,"entityCount":0,"exists":false,"idleMinutes":0,"unlocked":false},"ok":true})"},
  };
  for (const Case& c : cases) {
    Reply reply = invoke_raw(c.body);
    // The HTTP status says only that the call was taken; success or failure is in the `ok` field.
    EXPECT_EQ(reply.status, 200) << c.name;
    EXPECT_EQ(reply.header("content-type"), "application/json") << c.name;
    EXPECT_EQ(reply.header("cache-control"), "no-store") << c.name;
    // Where the expected text has "...", only the part before it is compared, and what follows is
    // there for the reader.
    size_t dots = c.reply.find("...");
    if (dots == std::string::npos) {
      EXPECT_EQ(reply.body, c.reply) << c.name;
    } else {
      EXPECT_EQ(reply.body.substr(0, dots), c.reply.substr(0, dots)) << c.name;
    }
  }
}

TEST_F(WebTransportTest, BodyLimitIsOneHundredTwentyEightMebibytes) {
  const std::string call = R"({"command":"vault_status"})";
  // 128 × 1024 × 1024 bytes, the largest body accepted.
  constexpr size_t kLimit = 134217728;
  for (size_t size : {kLimit, kLimit + 1}) {
    // Blanks after a JSON value are allowed, so both bodies hold the same valid call and only
    // their size decides. The call has 26 bytes, which leaves 134217702 blanks at the limit.
    std::string body = call + std::string(size - call.size(), ' ');
    Reply reply = invoke_raw(body);
    EXPECT_EQ(reply.status, 200);
    if (size == kLimit) {
      EXPECT_EQ(reply.body.rfind(R"({"data":)", 0), 0u) << reply.body;
    } else {
      // Too large a body is answered in the envelope with status 200, like other failed calls, not
      // with an HTTP error.
      EXPECT_EQ(reply.body, R"({"error":"请求超过容量限制","ok":false})");
    }
  }
}

TEST_F(WebTransportTest, ChunkedBodiesAreReadAndCounted) {
  std::string call = R"({"command":"vault_status"})";
  std::string chunked;
  // One chunk for each character, such as "1", line end, "{", line end. The server has to join 26
  // chunks before the JSON can be parsed.
  for (char c : call) {
    chunked += "1\r\n";
    chunked += c;
    chunked += "\r\n";
  }
  // A chunk of size zero and an empty line end the body; without them the server would wait for
  // more.
  chunked += "0\r\n\r\n";
  std::vector<Header> headers = {
      {"Host", host_}, {"Authorization", "Bearer " + kToken}, {"Transfer-Encoding", "chunked"}};
  Reply reply = round_trip(port_, request_text("POST", "/api/invoke", headers, chunked, false), 0);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.rfind(R"({"data":{"deviceUnlockEnabled":false)", 0), 0u) << reply.body;
}

TEST_F(WebTransportTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  int sock = connect_to(port_);
  ASSERT_GE(sock, 0);
  // Kept across the loop, so bytes read beyond one reply would not be lost to the next.
  std::string pending;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(send_all(sock, request_text("GET", "/mark.svg", page_headers())));
    // Each reply is read to its end before the next request goes out. A server that closed after a
    // reply would fail the second round.
    Reply reply = read_reply(sock, pending, 0);
    EXPECT_EQ(reply.status, 200) << i;
  }
  ::close(sock);
}

TEST_F(WebTransportTest, IPv6LoopbackFollowsTheSameRules) {
  // Tried first because a machine may have no IPv6 loopback; the test is then skipped, not failed.
  int probe = connect_to(port_, true);
  if (probe < 0) GTEST_SKIP() << "no IPv6 loopback on this machine";
  ::close(probe);
  // Host still names localhost although the connection goes to ::1: the rule looks at the header,
  // not at the address in use.
  EXPECT_EQ(round_trip(port_, request_text("GET", "/", page_headers()), 1500, true).status, 200);
  // The IPv6 address is refused as Host even when it is the address connected to, just like
  // 127.0.0.1.
  EXPECT_EQ(
      round_trip(port_, request_text("GET", "/", {{"Host", "[::1]:" + std::to_string(port_)}}), 1500, true).status,
      403);
}

TEST_F(WebTransportTest, StartFailuresAnswerTheirTexts) {
  // The port this server holds is taken for a second one, on both addresses.
  auto vault = std::make_shared<commands::Slot<store::VaultSession>>("vault", commands::LockRank::Vault,
                                                                     commands::kVaultUnavailable);
  Result<commands::WebAccess> taken = start_web_server(vault, "127.0.0.1:" + std::to_string(port_), kToken, origin_);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), "网页端口被占用");
  // An address without a port cannot be bound, and it gets the same text as a port already taken.
  Result<commands::WebAccess> bad_address = start_web_server(vault, "127.0.0.1", kToken, origin_);
  ASSERT_FALSE(bad_address.ok());
  EXPECT_EQ(bad_address.error(), "网页端口被占用");

  // A short or long token is refused after the bind, and the port is free again.
  for (size_t length : {31u, 513u}) {
    uint16_t port = free_port();
    Result<commands::WebAccess> refused =
        start_web_server(vault, "127.0.0.1:" + std::to_string(port), std::string(length, 't'), origin_);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "网页访问口令至少 32 个字符");
    EXPECT_NE(refused.error().find("ttt"), 0u);
    // Starts on the very port of the refused attempt, which works only if that attempt let go of
    // it. 32 characters are the shortest token accepted.
    Result<commands::WebAccess> again =
        start_web_server(vault, "127.0.0.1:" + std::to_string(port), std::string(32, 't'), origin_);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->port, port);
    EXPECT_EQ(again->token, std::string(32, 't'));
  }
}

}  // namespace
}  // namespace tarnu::http::testing
