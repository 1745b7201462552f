// Requests no browser sends: broken request lines, huge headers, bodies that
// stop short, bodies that are themselves requests. Each gets its answer or
// a closed connection, never a served command, and the server goes on.

#include <chrono>
#include <thread>

#include "http/web_fixture.hpp"

namespace tarnu::http::testing {
namespace {

class WebBadInputTest : public WebServerTest {
 protected:
  // A command that must never run: it would create the vault.
  std::string hidden_call() const {
    const std::string body = R"({"command":"initialize_vault","args":{"password":"correct horse battery staple"}})";
    return request_text("POST", "/api/invoke", {{"Host", host_}, {"Authorization", "Bearer " + kToken}}, body);
  }
  void expect_vault_untouched_and_serving() {
    EXPECT_EQ(round_trip(port_, request_text("GET", "/", page_headers()), 0).status, 200);
    json::Value status = data_of("vault_status");
    EXPECT_FALSE(status.as_object().find("exists")->as_bool());
  }
};

TEST_F(WebBadInputTest, BrokenRequestsAreRefusedAndTheServerGoesOn) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"garbage line", "GARBAGE\r\n\r\n"},
      {"no version", "GET /\r\n\r\n"},
      {"binary", std::string("\x00\x01\x02\xff\r\n\r\n", 8)},
      {"header of 1 MB", "GET / HTTP/1.1\r\nHost: " + host_ + "\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n"},
      {"target of 1 MB", "GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n"},
      {"broken chunks", "POST /api/invoke HTTP/1.1\r\nHost: " + host_ + "\r\nAuthorization: Bearer " + kToken +
                            "\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + hidden_call()},
  };
  for (const Case& c : cases) {
    int sock = connect_to(port_);
    ASSERT_GE(sock, 0);
    send_all(sock, c.bytes + hidden_call());
    std::string pending;
    Reply first = read_reply(sock, pending, 0);
    EXPECT_TRUE(first.status == 0 || first.status >= 400 || first.body.find(R"("ok":false)") != std::string::npos)
        << c.name << ": " << first.status << " " << first.body;
    // Nothing after a request the server could not take is answered.
    Reply second = read_reply(sock, pending, 0);
    EXPECT_EQ(second.status, 0) << c.name;
    ::close(sock);
  }
  expect_vault_untouched_and_serving();
}

TEST_F(WebBadInputTest, ABodyAfterARefusalIsNeverTakenForARequest) {
  struct Case {
    const char* name;
    std::string method, target;
    std::vector<Header> headers;
    int status;
  } cases[] = {
      {"401", "POST", "/api/invoke", {{"Host", host_}, {"Authorization", "Bearer wrong"}}, 401},
      {"403", "POST", "/api/invoke", {{"Host", "127.0.0.1"}, {"Authorization", "Bearer " + kToken}}, 403},
      {"405", "PUT", "/index.html", {{"Host", host_}}, 405},
      {"405 for HEAD", "HEAD", "/", {{"Host", host_}}, 405},
      {"404 with a body", "GET", "/nothing", {{"Host", host_}}, 404},
      {"asset with a body", "GET", "/mark.svg", {{"Host", host_}}, 200},
  };
  for (const Case& c : cases) {
    int sock = connect_to(port_);
    ASSERT_GE(sock, 0);
    const std::string body = hidden_call();
    send_all(sock, request_text(c.method, c.target, c.headers, body));
    std::string pending;
    Reply first = read_reply(sock, pending, 0);
    EXPECT_EQ(first.status, c.status) << c.name;
    EXPECT_EQ(first.header("connection"), "close") << c.name;
    Reply second = read_reply(sock, pending, 0);
    EXPECT_EQ(second.status, 0) << c.name << ": the body was answered as a request";
    ::close(sock);
  }
  expect_vault_untouched_and_serving();
}

TEST_F(WebBadInputTest, ABodyThatStopsShortHoldsNoLock) {
  int slow = connect_to(port_);
  ASSERT_GE(slow, 0);
  std::string head = "POST /api/invoke HTTP/1.1\r\nHost: " + host_ + "\r\nAuthorization: Bearer " + kToken +
                     "\r\nContent-Length: 100\r\n\r\n";
  send_all(slow, head + R"({"command":)");
  // While that body waits, other calls are answered at once.
  auto start = std::chrono::steady_clock::now();
  json::Value status = data_of("vault_status");
  EXPECT_TRUE(status.is_object());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // The silent one gets the failure envelope or a closed connection.
  std::string pending;
  Reply reply = read_reply(slow, pending, 0);
  if (reply.status != 0) {
    EXPECT_EQ(reply.body, R"({"error":"请求超过容量限制","ok":false})");
  }
  ::close(slow);
  expect_vault_untouched_and_serving();
}

TEST_F(WebBadInputTest, AClientThatVanishesMidBodyLeavesTheServerServing) {
  for (int i = 0; i < 3; ++i) {
    int sock = connect_to(port_);
    ASSERT_GE(sock, 0);
    send_all(sock, "POST /api/invoke HTTP/1.1\r\nHost: " + host_ + "\r\nAuthorization: Bearer " + kToken +
                       "\r\nContent-Length: 1000000\r\n\r\n" + std::string(1000, ' '));
    ::close(sock);
  }
  expect_vault_untouched_and_serving();
}

}  // namespace
}  // namespace tarnu::http::testing
