// The HTTP client against fake servers on loopback: what it sends, what it
// refuses, where it stops, and that nothing bypasses its settings.
#include "platform/http_client.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "support/test_server.hpp"
#include "support/tls_fixture.hpp"

namespace tarnu::platform {
namespace {

using namespace std::chrono_literals;
using tarnu::testing::ConnectionCounter;
using tarnu::testing::RunningServer;

// Short limits suit loopback servers that answer at once. With the default of zero redirects, a
// 3xx reply comes back to the test as the response itself.
HttpClientOptions quick(long redirects = 0) {
  HttpClientOptions o;
  o.connect_timeout = 2s;
  o.total_timeout = 3s;
  o.max_redirects = redirects;
  return o;
}

// Limits no request of these tests comes near, loaded or not: a send that
// ends is told by what happened, never by having run out of time.
HttpClientOptions patient() {
  HttpClientOptions o;
  o.connect_timeout = 120s;
  o.total_timeout = 120s;
  return o;
}

// Leaves the method at its default, which the servers' Get handlers answer.
HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

// The response, or a test failure naming the send error.
HttpResponse* response_of(HttpSendResult& sent) {
  // The pointer refers into the caller's variant, so that variant must be a named object that
  // outlives every use of the response. Null comes back after the failure is recorded; callers
  // assert on it to stop before dereferencing.
  if (auto* error = std::get_if<HttpSendError>(&sent)) {
    ADD_FAILURE() << "send failed: " << error->text;
    return nullptr;
  }
  return &std::get<HttpResponse>(sent);
}

TEST(HttpClient, ProxyVariablesNeverReachTheProxy) {
  // Stands where the proxy would be and counts who connects. The target answers separately, so the
  // test can tell a direct request from one that merely failed.
  ConnectionCounter proxy;
  RunningServer<> target;
  target.server.Get(
      "/", [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
  ASSERT_TRUE(target.start());
  std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port);
  // Both spellings are set, since HTTP libraries differ in which they read. The no_proxy pair is
  // cleared as well: an inherited exemption for loopback would let the test pass even if the
  // client honoured the proxy variables.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::setenv(name, proxy_url.c_str(), 1);
  }
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  HttpSendResult sent = HttpClient(quick()).send(get(target.origin() + "/"));
  // The environment belongs to the whole process, so it is cleared before the first assertion that
  // could leave the test early and pass the dead proxy on to later tests.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  HttpResponse* response = response_of(sent);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(*response->read_body(100), "direct");
  EXPECT_EQ(proxy.connections.load(), 0);
}

TEST(HttpClient, SendsOnlyTheGivenHeadersAndTheWholeBody) {
  RunningServer<> server;
  std::mutex mutex;
  httplib::Headers seen;
  std::string seen_body;
  server.server.Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    // The handler runs on a server thread while the test body reads the same two variables, so
    // both sides take the lock.
    std::lock_guard lock(mutex);
    seen = req.headers;
    seen_body = req.body;
    res.set_content("{}", "application/json");
  });
  ASSERT_TRUE(server.start());
  HttpRequest request;
  request.method = "POST";
  request.url = server.origin() + "/echo";
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}};
  // Large enough that a client would normally ask for 100-continue.
  request.body = std::string(2 * 1024 * 1024, 'x');
  HttpSendResult sent = HttpClient(quick()).send(request);
  HttpResponse* response = response_of(sent);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->status(), 200);
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen_body.size(), request.body.size());
  // With Expect, the client would hold the 2 MiB body back until the server agreed; with
  // Accept-Encoding, it could be sent compressed content. Neither was in the request's own
  // headers, so neither may appear.
  EXPECT_EQ(seen.count("Expect"), 0u);
  EXPECT_EQ(seen.count("Accept-Encoding"), 0u);
  EXPECT_EQ(seen.find("Authorization")->second, "Bearer k");
  EXPECT_EQ(seen.find("Content-Type")->second, "application/json");
}

TEST(HttpClient, TlsNeedsTheTrustedAuthority) {
  const auto& certs = tarnu::testing::test_certificates();
  ASSERT_TRUE(certs.made) << "openssl could not make the test certificates";
  RunningServer<httplib::SSLServer> server(certs.cert_file.c_str(), certs.key_file.c_str());
  // Counts handler runs, which a failed handshake never reaches. The total therefore separates a
  // request that was refused by the client from one that was served and then discarded.
  std::atomic<int> requests{0};
  server.server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("secure", "text/plain");
  });
  ASSERT_TRUE(server.start());

  HttpClientOptions trusted = patient();
  trusted.ca_file = certs.ca_file;
  trusted.https_only = true;
  HttpSendResult reached = HttpClient(trusted).send(get(server.origin("https") + "/"));
  HttpResponse* response = response_of(reached);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(*response->read_body(100), "secure");

  // Without the authority the handshake is refused for the certificate,
  // long before any limit, and no request reaches the server.
  HttpSendResult refused = HttpClient(patient()).send(get(server.origin("https") + "/"));
  ASSERT_TRUE(std::holds_alternative<HttpSendError>(refused));
  const HttpSendError& error = std::get<HttpSendError>(refused);
  EXPECT_FALSE(error.timed_out) << error.text;
  EXPECT_NE(error.text.find("certificate"), std::string::npos) << error.text;
  // The one request is the trusted send above; had the second got through, the count would be 2.
  EXPECT_EQ(requests.load(), 1);
}

TEST(HttpClient, HttpsOnlyRefusesPlainHttp) {
  RunningServer<> server;
  std::atomic<int> requests{0};
  server.server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("plain", "text/plain");
  });
  ASSERT_TRUE(server.start());
  HttpClientOptions o = quick();
  o.https_only = true;
  HttpSendResult sent = HttpClient(o).send(get(server.origin() + "/"));
  EXPECT_TRUE(std::holds_alternative<HttpSendError>(sent));
  // The server is up and would have answered, so the zero shows that the scheme was refused, not
  // that the connection failed.
  EXPECT_EQ(requests.load(), 0);
}

// A chain /hop/N -> /hop/N-1 -> ... -> /hop/0, which answers 200 "end".
void serve_hops(httplib::Server& server) {
  // Location carries only a path, so the client must resolve it against the current origin. For
  // /hop/3 the replies are 302 to /hop/2, 302 to /hop/1, 302 to /hop/0, then 200: three redirects.
  server.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int left = std::stoi(req.matches[1]);
    if (left == 0) {
      res.set_content("end", "text/plain");
      return;
    }
    res.status = 302;
    res.set_header("Location", "/hop/" + std::to_string(left - 1));
  });
}

TEST(HttpClient, RedirectsFollowOnlyAsFarAsAllowed) {
  RunningServer<> server;
  serve_hops(server.server);
  ASSERT_TRUE(server.start());
  struct Case {
    const char* what;
    long max_redirects;
    int hops;
    long status;  // 0: a send error
  };
  // A limit of zero and a limit that runs out end differently. With zero, the 302 is returned as a
  // normal response. With three allowed and four hops, the client gets as far as /hop/1, whose
  // further 302 exceeds the limit, and the send is an error.
  const Case cases[] = {
      {"none followed: the redirect is the answer", 0, 1, 302},
      {"exactly the allowed hops", 3, 3, 200},
      {"one hop more than allowed", 3, 4, 0},
  };
  for (const Case& c : cases) {
    HttpSendResult sent =
        HttpClient(quick(c.max_redirects)).send(get(server.origin() + "/hop/" + std::to_string(c.hops)));
    if (c.status == 0) {
      EXPECT_TRUE(std::holds_alternative<HttpSendError>(sent)) << c.what;
    } else {
      HttpResponse* response = response_of(sent);
      ASSERT_NE(response, nullptr) << c.what;
      EXPECT_EQ(response->status(), c.status) << c.what;
    }
  }
}

TEST(HttpClient, RedirectFromHttpsToHttpIsRefusedWhenHttpsOnly) {
  const auto& certs = tarnu::testing::test_certificates();
  ASSERT_TRUE(certs.made);
  RunningServer<> plain;
  std::atomic<int> plain_requests{0};
  plain.server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    ++plain_requests;
    res.set_content("plain", "text/plain");
  });
  ASSERT_TRUE(plain.start());
  RunningServer<httplib::SSLServer> secure(certs.cert_file.c_str(), certs.key_file.c_str());
  std::string target = plain.origin() + "/";
  secure.server.Get("/", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(target); });
  ASSERT_TRUE(secure.start());
  // Five redirects are allowed and the test authority is trusted, so neither the redirect limit
  // nor the first handshake can explain the error; the step down to plain HTTP is what remains.
  HttpClientOptions o = quick(5);
  o.https_only = true;
  o.ca_file = certs.ca_file;
  HttpSendResult sent = HttpClient(o).send(get(secure.origin("https") + "/"));
  EXPECT_TRUE(std::holds_alternative<HttpSendError>(sent));
  EXPECT_EQ(plain_requests.load(), 0);
}

TEST(HttpClient, TimeOutsAndBrokenConnections) {
  // The server stalls until the test lets it go: a send that ends before
  // that was ended by the client's own limit.
  std::atomic<bool> released{false};
  RunningServer<> server;
  // Locals are destroyed in reverse order, so this must be declared after the server. Declared
  // before it, the flag would be set only once the server was gone, and stopping the server could
  // wait on a handler stalled for up to 120 seconds.
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }  // before the server stops, however the test ends
  } release_at_end{released};
  server.server.Get("/before", [&](const httplib::Request&, httplib::Response& res) {
    tarnu::testing::stall(released, 120s);
    res.set_content("late", "text/plain");
  });
  server.server.Get("/after", [&](const httplib::Request&, httplib::Response& res) {
    // The reply announces 100 bytes but delivers 10 and then stalls, so the client has a status
    // and a body that it knows is incomplete.
    res.set_content_provider(100, "text/plain", [&](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("0123456789", 10);
      tarnu::testing::stall(released, 120s);
      return false;
    });
  });
  ASSERT_TRUE(server.start());

  // Nothing answers: the limit ends the wait for the status, however short.
  HttpClientOptions o = quick();
  // Far below the 120 second stall, so the client's limit must fire first. Each send below builds
  // a new client from the options, which is why changing them between sends takes effect.
  o.total_timeout = 400ms;
  HttpSendResult before = HttpClient(o).send(get(server.origin() + "/before"));
  ASSERT_TRUE(std::holds_alternative<HttpSendError>(before));
  EXPECT_TRUE(std::get<HttpSendError>(before).timed_out) << std::get<HttpSendError>(before).text;

  // The status comes at once and the body stops: the limit, long enough for
  // the status on a slow machine, ends the read.
  o.total_timeout = 3s;
  HttpSendResult after = HttpClient(o).send(get(server.origin() + "/after"));
  HttpResponse* response = response_of(after);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->status(), 200);
  // A body cut short is an error, not a success holding the 10 bytes that did arrive.
  EXPECT_FALSE(response->read_body(1000).ok());
  released = true;

  // Nothing listens on a port just freed: refused at once, not a time-out.
  uint16_t closed_port;
  {
    ConnectionCounter gone;
    // The number is copied out because the block's end destroys the counter and frees the port.
    closed_port = gone.port;
  }
  // With limits of 120 seconds, an error that is not a time-out must come from the refused
  // connection itself.
  HttpSendResult refused = HttpClient(patient()).send(get("http://127.0.0.1:" + std::to_string(closed_port) + "/"));
  ASSERT_TRUE(std::holds_alternative<HttpSendError>(refused));
  EXPECT_FALSE(std::get<HttpSendError>(refused).timed_out);
}

TEST(HttpClient, ReadsTheBodyInPiecesUnderTheCallersCap) {
  RunningServer<> server;
  std::string big(300000, 'b');
  server.server.Get("/big",
                    [&](const httplib::Request&, httplib::Response& res) { res.set_content(big, "text/plain"); });
  ASSERT_TRUE(server.start());
  HttpSendResult sent = HttpClient(quick()).send(get(server.origin() + "/big"));
  HttpResponse* response = response_of(sent);
  ASSERT_NE(response, nullptr);
  std::string piece;
  // Asks for at most 7 bytes; the result is the number read, matching what is put in the piece.
  Result<size_t> first = response->read(piece, 7);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, 7u);
  EXPECT_EQ(piece, "bbbbbbb");
  // The cap plus one byte tells a caller the body is longer than the cap.
  Result<std::string> capped = response->read_body(1000);
  ASSERT_TRUE(capped.ok());
  // The earlier read took 7 of the 300,000 bytes, so plenty remain and reading stops at 1000 + 1.
  // Exceeding the cap is not an error here: the caller has to compare the size with its cap.
  EXPECT_EQ(capped->size(), 1001u);
}

TEST(HttpClient, PeerCheckRunsBeforeAnythingIsSent) {
  RunningServer<> server;
  std::atomic<int> requests{0};
  server.server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("x", "text/plain");
  });
  ASSERT_TRUE(server.start());
  std::vector<HttpPeer> seen;
  HttpClientOptions o = quick();
  // Records the peer and turns it down. The send must then fail without the handler having run,
  // and without being reported as a time-out.
  o.check_peer = [&](const HttpPeer& peer) {
    seen.push_back(peer);
    return false;
  };
  HttpSendResult sent = HttpClient(o).send(get(server.origin() + "/"));
  ASSERT_TRUE(std::holds_alternative<HttpSendError>(sent));
  EXPECT_FALSE(std::get<HttpSendError>(sent).timed_out);
  EXPECT_EQ(requests.load(), 0);
  // One entry means the refusal ended the send, with no further connection offered to the check.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].remote_ip, "127.0.0.1");
  EXPECT_EQ(seen[0].remote_port, server.port);
  // A local port is assigned once the socket is in use, so the check sees a real connection and
  // not just the address from the URL.
  EXPECT_NE(seen[0].local_port, 0);

  o.check_peer = [](const HttpPeer&) { return true; };
  HttpSendResult allowed = HttpClient(o).send(get(server.origin() + "/"));
  EXPECT_TRUE(std::holds_alternative<HttpResponse>(allowed));
  // The refused send added nothing, so this single request belongs to the allowed one.
  EXPECT_EQ(requests.load(), 1);
}

}  // namespace
}  // namespace tarnu::platform
