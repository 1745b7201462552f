// Clients that hold connections without finishing a request, or without
// reading their replies: any local program can open them, no token needed,
// and a program with the token can send its bodies as slowly as it likes.
// They must never keep the page's own requests waiting, and each is closed
// in its time.

#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "assets/embedded.hpp"
#include "http/web_fixture.hpp"

namespace tarnu::http::testing {
namespace {

using Clock = std::chrono::steady_clock;

class WebSlowClientsTest : public WebServerTest {
 protected:
  void TearDown() override {
    for (int sock : open_) ::close(sock);
    WebServerTest::TearDown();
  }
  int open_connection() {
    int sock = connect_to(port_);
    EXPECT_GE(sock, 0);
    open_.push_back(sock);
    return sock;
  }
  std::vector<int> open_;
};

// Whether the server has closed `sock`: the end of the stream (or a reset)
// is there now. Bytes before it are read and dropped.
bool closed_by_server(int sock, int wait_ms) {
  pollfd p{sock, POLLIN, 0};
  while (::poll(&p, 1, wait_ms) > 0) {
    char buffer[4096];
    ssize_t n = ::recv(sock, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return true;
  }
  return false;
}

// Whether the server has reset or closed `sock`, seen without reading from
// it (a client that reads nothing).
bool ended_unread(int sock, int wait_ms) {
  pollfd p{sock, 0, 0};
  return ::poll(&p, 1, wait_ms) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

// Whether bytes from the server wait on `sock`, left unread.
bool bytes_arrived(int sock, int wait_ms) {
  pollfd p{sock, POLLIN, 0};
  return ::poll(&p, 1, wait_ms) > 0;
}

// The page's main script, its largest file of its own.
std::string main_script() {
  std::string path;
  size_t size = 0;
  for (const assets::WebAsset& asset : assets::web_assets()) {
    if (asset.path.starts_with("assets/index-") && asset.path.ends_with(".js") && asset.bytes.size() > size) {
      path = std::string(asset.path), size = asset.bytes.size();
    }
  }
  return path;
}

TEST_F(WebSlowClientsTest, StalledRepliesAndBodiesNeverKeepARealClientWaiting) {
  const std::string script = main_script();
  ASSERT_FALSE(script.empty());
  const std::string gets = [&] {
    std::string text;
    for (int i = 0; i < 40; ++i) text += request_text("GET", "/" + script, page_headers());
    return text;
  }();
  const std::string body = R"({"command":"vault_status"})" + std::string(74, ' ');
  const std::string chunked_body = [&] {
    std::string text;
    for (char c : body) text += std::string("1\r\n") + c + "\r\n";
    return text + "0\r\n\r\n";
  }();
  struct Load {
    const char* name;
    int unread, slow_length, slow_chunked;
  } loads[] = {
      {"pipelined GETs of the page script, never read", 16, 0, 0},
      {"token holders sending a body a byte every 2 s", 0, 8, 8},
      {"both, filling the peer's cap", 32, 16, 16},
  };
  for (const Load& load : loads) {
    SCOPED_TRACE(load.name);
    // Unread replies: each client's window is small, so a reply written to
    // it waits for room at once.
    std::vector<int> unread;
    for (int i = 0; i < load.unread; ++i) {
      int sock = connect_with_window(port_, 4096);
      ASSERT_GE(sock, 0);
      open_.push_back(sock);
      unread.push_back(sock);
      ASSERT_TRUE(send_all(sock, gets));
    }
    // Slow bodies: each head asks to continue, and its body comes a byte
    // at a time once the server has said so.
    struct Slow {
      int sock;
      const std::string* bytes;
      size_t sent = 0;
    };
    std::vector<Slow> slow;
    for (int i = 0; i < load.slow_length + load.slow_chunked; ++i) {
      const bool chunked = i >= load.slow_length;
      std::vector<Header> headers = {
          {"Host", host_}, {"Authorization", "Bearer " + kToken}, {"Expect", "100-continue"}};
      headers.push_back(chunked ? Header{"Transfer-Encoding", "chunked"}
                                : Header{"Content-Length", std::to_string(body.size())});
      slow.push_back({open_connection(), chunked ? &chunked_body : &body});
      ASSERT_TRUE(send_all(slow.back().sock, request_text("POST", "/api/invoke", headers, {}, false)));
    }
    // The load is in place once the server has begun each reply and told
    // each slow client to go on.
    for (int sock : unread) ASSERT_TRUE(bytes_arrived(sock, 30000)) << "no reply was begun";
    for (Slow& s : slow) {
      std::string pending;
      EXPECT_EQ(read_reply(s.sock, pending, 0).status, 100);
    }
    // A byte to each every 2 s, until the row ends (however it ends).
    struct Dripper {
      std::atomic<bool> stop{false};
      std::thread thread;
      ~Dripper() {
        stop = true;
        if (thread.joinable()) thread.join();
      }
    } dripper;
    dripper.thread = std::thread([&] {
      while (!dripper.stop) {
        for (Slow& s : slow) {
          if (s.sent < s.bytes->size()) ::send(s.sock, s.bytes->data() + s.sent++, 1, MSG_NOSIGNAL);
        }
        for (int i = 0; i < 20 && !dripper.stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });

    const auto asked = Clock::now();
    Reply page = round_trip(port_, request_text("GET", "/", page_headers()), 0);
    Reply status = invoke_raw(R"({"command":"vault_status"})");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
    std::printf("[ %s ] a real client was served in %lld ms\n", load.name, static_cast<long long>(took));
    std::fflush(stdout);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(status.body.rfind(R"({"data":{"deviceUnlockEnabled":false)", 0), 0u) << status.body;
    EXPECT_LT(took, 5000);

    // Each stalled connection ends in its time: a reply not read is reset,
    // a body that does not come whole is refused.
    const auto ends_by = Clock::now() + std::chrono::seconds(30);
    auto left_ms = [&] {
      return static_cast<int>(std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(ends_by - Clock::now()).count()));
    };
    for (int sock : unread) EXPECT_TRUE(ended_unread(sock, left_ms())) << "a reply nobody reads is kept";
    for (Slow& s : slow) {
      std::string pending;
      ASSERT_TRUE(bytes_arrived(s.sock, left_ms())) << "a body that never ends is waited for";
      Reply refused = read_reply(s.sock, pending, 0);
      // The cap may have closed the oldest before its time.
      if (refused.status != 0) {
        EXPECT_EQ(refused.body, R"({"error":"请求超过容量限制","ok":false})");
      }
      EXPECT_TRUE(closed_by_server(s.sock, 5000));
    }
    for (int sock : unread) ::close(sock);
    for (const Slow& s : slow) ::close(s.sock);
    std::erase_if(open_, [&](int sock) {
      return std::find(unread.begin(), unread.end(), sock) != unread.end() ||
             std::any_of(slow.begin(), slow.end(), [&](const Slow& s) { return s.sock == sock; });
    });
  }
}

TEST_F(WebSlowClientsTest, SlowAndIdleClientsNeverKeepARealOneWaiting) {
  for (int i = 0; i < 200; ++i) open_connection();
  // Eight clients that send their heads a byte at a time.
  std::vector<int> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(open_connection());
    send_all(slow.back(), "GET / HTTP/1.1\r\nHost: ");
  }
  std::atomic<bool> stop{false};
  std::thread dripper([&] {
    while (!stop) {
      for (int sock : slow) ::send(sock, "l", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
  });
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    Reply page = round_trip(port_, request_text("GET", "/", page_headers()), 0);
    Reply status = invoke_raw(R"({"command":"vault_status"})");
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_EQ(page.status, 200) << round;
    EXPECT_EQ(status.body.rfind(R"({"data":{"deviceUnlockEnabled":false)", 0), 0u) << round << ": " << status.body;
    EXPECT_LT(took.count(), 1000) << "round " << round;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  stop = true;
  dripper.join();
}

TEST_F(WebSlowClientsTest, APeerHoldsAtMost64ConnectionsAndTheOldestMakeRoom) {
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(open_connection());
  size_t closed = 0;
  for (size_t i = 0; i < idle.size(); ++i) {
    // The first 136 were closed as the newer ones came; the last 64 stay.
    const bool expected_closed = i < idle.size() - 64;
    const bool was_closed = closed_by_server(idle[i], expected_closed ? 2000 : 0);
    EXPECT_EQ(was_closed, expected_closed) << "connection " << i;
    closed += was_closed ? 1 : 0;
  }
  EXPECT_EQ(closed, 136u);
  // A new client is let in all the same, in place of the oldest idle one.
  EXPECT_EQ(round_trip(port_, request_text("GET", "/mark.svg", page_headers()), 0).status, 200);
  EXPECT_TRUE(closed_by_server(idle[136], 2000));
}

TEST_F(WebSlowClientsTest, HeadsHaveTenSecondsAndIdleConnectionsTwo) {
  auto start = Clock::now();
  const int silent = open_connection();
  const int dripping = open_connection();
  send_all(dripping, "GET / HTTP/1.1\r\n");
  const int idle = open_connection();
  send_all(idle, request_text("GET", "/mark.svg", page_headers()));
  std::string pending;
  ASSERT_EQ(read_reply(idle, pending, 0).status, 200);
  auto answered = Clock::now();

  struct Watched {
    const char* name;
    int sock;
    Clock::time_point since;
    int min_ms, max_ms;
    long long closed_ms = -1;
  } watched[] = {
      {"silent from the start", silent, start, 9000, 12500},
      {"a header byte every second", dripping, start, 9000, 12500},
      {"idle after a reply", idle, answered, 1500, 3500},
  };
  std::atomic<bool> stop{false};
  std::thread dripper([&] {
    while (!stop) {
      ::send(dripping, "X", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  while (Clock::now() - start < std::chrono::seconds(14)) {
    bool all_closed = true;
    for (Watched& w : watched) {
      if (w.closed_ms < 0 && closed_by_server(w.sock, 0)) {
        w.closed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - w.since).count();
      }
      all_closed = all_closed && w.closed_ms >= 0;
    }
    if (all_closed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop = true;
  dripper.join();
  for (const Watched& w : watched) {
    EXPECT_GE(w.closed_ms, w.min_ms) << w.name;
    EXPECT_LE(w.closed_ms, w.max_ms) << w.name;
  }
}

}  // namespace
}  // namespace tarnu::http::testing
