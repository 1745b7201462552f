// Requests no browser sends: broken request lines, huge headers, bodies that
// stop short, bodies that are themselves requests. Each gets its answer or
// a closed connection, never a served command, and the server goes on.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "http/web_fixture.hpp"

namespace tarnu::http::testing {
namespace {

// Speaks raw HTTP over sockets to the fixture's server and checks that a request it cannot or must
// not take is never followed by another on the same connection. The usual pattern is to send a bad
// or refused request with hidden_call() behind or inside it, read the first reply, then read again
// from the same socket and expect status 0, which stands for no reply. Other tests send a flood of
// headers or leave a body unfinished. Each test ends in expect_vault_untouched_and_serving(), so
// none of them may create the vault itself.
class WebBadInputTest : public WebServerTest {
 protected:
  // A command that must never run: it would create the vault.
  std::string hidden_call() const {
    const std::string body = R"({"command":"initialize_vault","args":{"password":"correct horse battery staple"}})";
    // The host and token are the right ones, so only the handling of the bytes before it keeps
    // this call from running. With a wrong token it would be refused anyway, and the final vault
    // check would prove nothing.
    return request_text("POST", "/api/invoke", {{"Host", host_}, {"Authorization", "Bearer " + kToken}}, body);
  }
  // The page request shows that the server still answers, and data_of() also requires a successful
  // envelope. "exists" would be true if even one hidden call had been run.
  void expect_vault_untouched_and_serving() {
    EXPECT_EQ(round_trip(port_, request_text("GET", "/", page_headers()), 0).status, 200);
    json::Value status = data_of("vault_status");
    EXPECT_FALSE(status.as_object().find("exists")->as_bool());
  }
};

TEST_F(WebBadInputTest, BrokenRequestsAreRefusedAndTheServerGoesOn) {
  // The binary case gives its length, 4 bytes and two line ends making 8, because its first byte
  // is zero and the bare literal would make an empty string. In the chunk case "zz" is no
  // hexadecimal size, so the body's end cannot be found.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"garbage line", "GARBAGE\r\n\r\n"},
      {"no version", "GET /\r\n\r\n"},
      {"binary", std::string("\x00\x01\x02\xff\r\n\r\n", 8)},
      {"header of 1 MB",
       "GET / HTTP/1.1\r\nHost: " + host_ + "\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n"},
      {"target of 1 MB", "GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n"},
      {"broken chunks", "POST /api/invoke HTTP/1.1\r\nHost: " + host_ + "\r\nAuthorization: Bearer " + kToken +
                            "\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + hidden_call()},
  };
  for (const Case& c : cases) {
    int sock = connect_to(port_);
    ASSERT_GE(sock, 0);
    send_all(sock, c.bytes + hidden_call());
    std::string pending;
    // Both reads share the pending buffer, so bytes of a second answer that arrive along with the
    // first still count.
    Reply first = read_reply(sock, pending, 0);
    // Three outcomes pass: closed without a reply, an error status, or a failure envelope under a
    // success status. A command that ran would answer with "ok":true and fail here.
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
  // The 401 case has the right host and a wrong token, the 403 case the right token and a wrong
  // host, so each is refused for one reason alone. The last case is served with 200 and must still
  // close, since its body is no more wanted than the others.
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
    // A server that answers without reading the body and keeps the connection would find the body
    // where the next request should start.
    EXPECT_EQ(first.header("connection"), "close") << c.name;
    Reply second = read_reply(sock, pending, 0);
    EXPECT_EQ(second.status, 0) << c.name << ": the body was answered as a request";
    ::close(sock);
  }
  expect_vault_untouched_and_serving();
}

TEST_F(WebBadInputTest, HeadsPastTheCapsAre431AndClosed) {
  // The Host line counts too, so a count of 99 makes 100 headers and a count of 100 makes 101. Ten
  // values of 7000 bytes give lines of 7007 bytes, each below 8192, but 70,070 bytes together,
  // which tests the total apart from the line length.
  auto with_headers = [&](size_t count, size_t value_bytes) {
    std::string head = "GET /mark.svg HTTP/1.1\r\nHost: " + host_ + "\r\n";
    for (size_t i = 0; i < count; ++i)
      head += "X-" + std::to_string(i) + ": " + std::string(value_bytes, 'v') + "\r\n";
    return head + "\r\n";
  };
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"99 more headers (100 in all)", with_headers(99, 1), 200},
      {"100 more headers (101 in all)", with_headers(100, 1), 431},
      {"a header line of 8 KiB",
       "GET / HTTP/1.1\r\nHost: " + host_ + "\r\nX-Big: " + std::string(8192, 'a') + "\r\n\r\n", 431},
      {"lines within the line cap, 70 KB in all", with_headers(10, 7000), 431},
      {"a request line of 8 KiB", "GET /" + std::string(8192, 'a') + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n",
       414},
  };
  for (const Case& c : cases) {
    // Behind a head within the caps the next request is served; behind one
    // past them nothing is.
    int sock = connect_to(port_);
    ASSERT_GE(sock, 0);
    // A head answered with 200 gets nothing behind it, because there the hidden call would rightly
    // be served and would create the vault.
    send_all(sock, c.request + (c.status == 200 ? std::string() : hidden_call()));
    std::string pending;
    Reply first = read_reply(sock, pending, 0);
    EXPECT_EQ(first.status, c.status) << c.name;
    if (c.status != 200) {
      EXPECT_EQ(first.header("connection"), "close") << c.name;
      Reply second = read_reply(sock, pending, 0);
      EXPECT_EQ(second.status, 0) << c.name << ": a request after a refused head was answered";
    }
    ::close(sock);
  }
  expect_vault_untouched_and_serving();
}

// The server runs in the test's own process, so this figure includes its memory. The kernel gives
// the value in kB: "VmRSS: 5120 kB" yields 5120 * 1024 = 5,242,880 bytes, as stoull skips the
// leading blanks and stops before the unit. The result is 0 when the line is not found.
size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

TEST_F(WebBadInputTest, AFloodOfHeadersIsRefusedWithinBoundedMemory) {
  // A million small headers, 9 MB, on a route that needs no token.
  std::string flood = "GET / HTTP/1.1\r\nHost: " + host_ + "\r\n";
  // Each header line takes 9 bytes, 9,000,000 in all, so this room spares the string any regrowth.
  flood.reserve(9'100'000);
  for (int i = 0; i < 1'000'000; ++i) flood += "X-Ab: c\r\n";
  flood += "\r\n";
  // Measured once the flood is built, so the test's own 9 MB are in the baseline and do not count
  // as growth.
  const size_t before = resident_bytes();
  int sock = connect_to(port_);
  ASSERT_GE(sock, 0);
  // The server may answer and stop reading before the whole flood is sent. Sending from this
  // thread could then block on full socket buffers, and the reply would never be read.
  std::thread sender([&] { send_all(sock, flood); });
  std::string pending;
  Reply reply = read_reply(sock, pending, 0);
  ::shutdown(sock, SHUT_RDWR);
  // The shutdown before this wakes a sender still blocked in its send. The socket is closed only
  // after the join, so the sender never uses a descriptor that has been given up.
  sender.join();
  ::close(sock);
  EXPECT_EQ(reply.status, 431);
  EXPECT_EQ(reply.header("connection"), "close");
  const size_t after = resident_bytes();
  // The bound is 16,777,216 bytes. Keeping a million headers at even 32 bytes each would add
  // 32,000,000 and break it.
  EXPECT_LT(after, before + (16u << 20)) << "the server grew by " << (after - before) / 1024 << " KiB";
  expect_vault_untouched_and_serving();
}

TEST_F(WebBadInputTest, TwoReadingsOfABodysLengthAre400AndClosed) {
  // Each framing could end the request at a different byte, so the bytes
  // after it could run as a request of their own.
  const std::string call = R"({"command":"vault_status"})";
  const std::string head =
      "POST /api/invoke HTTP/1.1\r\nHost: " + host_ + "\r\nAuthorization: Bearer " + kToken + "\r\n";
  char size_in_hex[16];
  // Chunk sizes are hexadecimal: the call is 26 bytes long, so this writes "1a" while the
  // Content-Length text is "26".
  std::snprintf(size_in_hex, sizeof size_in_hex, "%zx", call.size());
  const std::string chunked = size_in_hex + ("\r\n" + call + "\r\n0\r\n\r\n");
  const std::string length = std::to_string(call.size());
  // With both framings the chunked body is 37 bytes: "1a" and its line end, the 26 of the call,
  // and 7 to finish. A reader going by the length stops after 26 and takes the last 11 for a new
  // request, while one going by chunks takes them all. Forms with a single sensible meaning, such
  // as "Chunked" or two equal lengths in a list, must be refused as well.
  struct Case {
    const char* name;
    std::string framing;  // header lines
    std::string body;
  } cases[] = {
      {"length and chunks", "Content-Length: " + length + "\r\nTransfer-Encoding: chunked\r\n", chunked},
      {"chunks and length", "Transfer-Encoding: chunked\r\nContent-Length: " + length + "\r\n", chunked},
      {"another coding before chunked", "Transfer-Encoding: gzip, chunked\r\n", chunked},
      {"chunked in capitals", "Transfer-Encoding: Chunked\r\n", chunked},
      {"a coding the library ignores", "Transfer-Encoding: identity\r\nContent-Length: " + length + "\r\n", call},
      {"two Transfer-Encoding headers", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunked},
      {"a blank before the colon", "Transfer-Encoding : chunked\r\nContent-Length: " + length + "\r\n", chunked},
      {"two lengths", "Content-Length: " + length + "\r\nContent-Length: 0\r\n", call},
      {"a length with a sign", "Content-Length: +" + length + "\r\n", call},
      {"a list of lengths", "Content-Length: " + length + ", " + length + "\r\n", call},
      {"a line ended by LF alone", "Content-Length: " + length + "\nTransfer-Encoding: chunked\r\n", chunked},
  };
  for (const Case& c : cases) {
    int sock = connect_to(port_);
    ASSERT_GE(sock, 0);
    send_all(sock, head + c.framing + "\r\n" + c.body + hidden_call());
    std::string pending;
    Reply first = read_reply(sock, pending, 0);
    EXPECT_EQ(first.status, 400) << c.name << ": " << first.body;
    EXPECT_EQ(first.header("connection"), "close") << c.name;
    Reply second = read_reply(sock, pending, 0);
    EXPECT_EQ(second.status, 0) << c.name << ": the bytes after it ran as a request";
    ::close(sock);
  }
  // Chunks alone, and a length alone, are read as before.
  for (const std::string& framing :
       {std::string("Transfer-Encoding: chunked\r\n"), "Content-Length: " + length + "\r\n"}) {
    // The body has to match its framing, and the first letter of the header line tells which one
    // to send.
    Reply reply = round_trip(port_, head + framing + "\r\n" + (framing[0] == 'T' ? chunked : call), 0);
    // Searching backwards from position 0 is a test for a prefix. These two calls show that the
    // refusals above do not come from turning every body away.
    EXPECT_EQ(reply.body.rfind(R"({"data":{"deviceUnlockEnabled":false)", 0), 0u) << framing << reply.body;
  }
  expect_vault_untouched_and_serving();
}

TEST_F(WebBadInputTest, ABodyThatStopsShortHoldsNoLock) {
  int slow = connect_to(port_);
  ASSERT_GE(slow, 0);
  std::string head = "POST /api/invoke HTTP/1.1\r\nHost: " + host_ + "\r\nAuthorization: Bearer " + kToken +
                     "\r\nContent-Length: 100\r\n\r\n";
  // Only 11 of the promised 100 bytes are sent, so the server is left waiting for 89 more.
  send_all(slow, head + R"({"command":)");
  // While that body waits, other calls are answered at once.
  auto start = std::chrono::steady_clock::now();
  // This goes out on a connection of its own. If the server held the vault while reading a body,
  // this call would wait for the slow one.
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
    // The body so far is blanks, which JSON allows, so the server has no cause to refuse it before
    // the client leaves with 999,000 bytes unsent.
    send_all(sock, "POST /api/invoke HTTP/1.1\r\nHost: " + host_ + "\r\nAuthorization: Bearer " + kToken +
                       "\r\nContent-Length: 1000000\r\n\r\n" + std::string(1000, ' '));
    ::close(sock);
  }
  expect_vault_untouched_and_serving();
}

}  // namespace
}  // namespace tarnu::http::testing
