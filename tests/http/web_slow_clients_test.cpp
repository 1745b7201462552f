// Clients that hold connections without finishing a request: any local
// program can open them, no token needed. They must never keep the page's
// own requests waiting, and each is closed in its time.

#include <atomic>
#include <chrono>
#include <thread>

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
