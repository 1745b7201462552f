// Eight clients at once, 8,000 requests in all: assets, status polls,
// whole-vault reads, refused calls and 200 numbered captures. Every reply
// must be the right one, and the vault must end with exactly the 200
// captures, each once.

#include <atomic>
#include <condition_variable>
#include <set>
#include <thread>

#include "http/web_fixture.hpp"
#include "http/web_assets.hpp"

namespace tarnu::http::testing {
namespace {

constexpr int kClients = 8;
constexpr int kRequests = 8000;
constexpr int kCaptures = 200;

class WebLoadTest : public WebServerTest {};

TEST_F(WebLoadTest, EightClientsGetOnlyCorrectReplies) {
  ASSERT_EQ(error_of("initialize_vault", R"({"password":"correct horse battery staple"})"), "");
  const size_t mark_size = find_web_asset("mark.svg")->size();
  std::atomic<int> next_capture{0};
  std::atomic<int> wrong{0};
  std::atomic<int> served{0};
  std::mutex first_fault_mutex;
  std::string first_fault;

  auto client = [&](int index) {
    int sock = -1;
    std::string pending;
    auto fault = [&](const std::string& what) {
      if (wrong.fetch_add(1) == 0) {
        std::lock_guard<std::mutex> lock(first_fault_mutex);
        first_fault = what;
      }
    };
    const std::vector<Header> call_headers = {{"Host", host_}, {"Authorization", "Bearer " + kToken}};
    for (int i = index; i < kRequests; i += kClients) {
      if (sock < 0) {
        sock = connect_to(port_);
        pending.clear();
      }
      // Every 40th request is a capture while captures are left.
      int kind = i % 40;
      int number = -1;
      if (kind == 0) {
        number = next_capture.fetch_add(1);
        if (number >= kCaptures) kind = 1;
      }
      std::string request;
      if (number >= 0 && number < kCaptures) {
        request = request_text("POST", "/api/invoke", call_headers,
                               R"({"command":"begin_text_capture","args":{"text":"capture #)" +
                                   std::to_string(number) + R"("}})");
      } else if (kind < 25) {
        request = request_text("GET", "/mark.svg", {{"Host", host_}});
      } else if (kind < 29) {
        request = request_text("POST", "/api/invoke", call_headers, R"({"command":"vault_status"})");
      } else if (kind < 30) {
        request = request_text("POST", "/api/invoke", call_headers, R"({"command":"load_snapshot"})");
      } else if (kind < 35) {
        request = request_text("POST", "/api/invoke", {{"Host", host_}, {"Authorization", "Bearer nope"}}, "{}");
      } else {
        request = request_text("GET", "/", {{"Host", "127.0.0.1:" + std::to_string(port_)}});
      }
      if (!send_all(sock, request)) {
        fault("send failed at request " + std::to_string(i));
        ::close(sock);
        sock = -1;
        continue;
      }
      Reply reply = read_reply(sock, pending, 0);
      served.fetch_add(1);
      bool right;
      if (number >= 0 && number < kCaptures) {
        right = reply.status == 200 && reply.body.rfind(R"({"data":{)", 0) == 0 &&
                reply.body.find("capture #" + std::to_string(number) + "\"") != std::string::npos;
      } else if (kind < 25) {
        right = reply.status == 200 && reply.body.size() == mark_size;
      } else if (kind < 29) {
        right = reply.status == 200 &&
                reply.body.rfind(R"({"data":{"deviceUnlockEnabled":false,"entityCount":0,"exists":true,)", 0) == 0;
      } else if (kind < 30) {
        right = reply.status == 200 && reply.body.rfind(R"({"data":{)", 0) == 0 && reply.body.size() > 11 &&
                reply.body.substr(reply.body.size() - 11) == R"(,"ok":true})";
      } else if (kind < 35) {
        right = reply.status == 401 && reply.body == "Unauthorized";
      } else {
        right = reply.status == 403 && reply.body == "Forbidden";
      }
      if (!right)
        fault("request " + std::to_string(i) + ": " + std::to_string(reply.status) + " " +
              reply.body.substr(0, 200));
      if (reply.status == 0 || reply.header("connection") == "close") {
        ::close(sock);
        sock = -1;
      }
    }
    if (sock >= 0) ::close(sock);
  };

  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) clients.emplace_back(client, c);
  for (std::thread& t : clients) t.join();

  EXPECT_EQ(served.load(), kRequests);
  EXPECT_EQ(wrong.load(), 0) << first_fault;
  json::Value snapshot = data_of("load_snapshot");
  std::multiset<std::string> texts;
  for (const json::Value& c : snapshot.as_object().find("captures")->as_array()) {
    texts.insert(c.as_object().find("rawText")->as_string());
  }
  EXPECT_EQ(texts.size(), static_cast<size_t>(kCaptures));
  for (int n = 0; n < kCaptures; ++n) EXPECT_EQ(texts.count("capture #" + std::to_string(n)), 1u) << n;
}

// Calls that wait behind a long one run in the order they arrived, not in
// whatever order their threads happen to wake, and the page is served
// meanwhile.
TEST_F(WebLoadTest, WaitingCallsRunInTheOrderTheyArrived) {
  ASSERT_EQ(error_of("initialize_vault", R"({"password":"correct horse battery staple"})"), "");
  // The test holds the vault, as a long window command would: the first
  // call waits inside, the others queue behind it.
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false, released = false;
  std::thread holder([&] {
    (void)state_->vault->with([&](store::VaultSession&) -> Result<bool> {
      std::unique_lock<std::mutex> lock(mutex);
      holding = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      return true;
    });
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return holding; });
  }
  constexpr int kCalls = 12;
  const std::vector<Header> headers = {{"Host", host_}, {"Authorization", "Bearer " + kToken}};
  std::vector<int> socks;
  for (int n = 0; n < kCalls; ++n) {
    socks.push_back(connect_to(port_));
    ASSERT_GE(socks.back(), 0);
    send_all(socks.back(), request_text("POST", "/api/invoke", headers,
                                        R"({"command":"begin_text_capture","args":{"text":"call #)" +
                                            std::to_string(n) + R"("}})"));
    // Long enough for the call to be waiting before the next one comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  // Twelve calls waiting their turn leave workers enough for the page.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(round_trip(port_, request_text("GET", "/", {{"Host", host_}}), 0).status, 200);
  EXPECT_EQ(round_trip(port_, request_text("GET", "/mark.svg", {{"Host", host_}}), 0).status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  changed.notify_all();
  holder.join();
  // Each call answers the vault as it left it: call n sees the captures of
  // every call before it and of none after.
  for (int n = 0; n < kCalls; ++n) {
    std::string pending;
    Reply reply = read_reply(socks[n], pending, 0);
    ASSERT_EQ(reply.body.rfind(R"({"data":{)", 0), 0u) << n << ": " << reply.body.substr(0, 200);
    for (int k = 0; k < kCalls; ++k) {
      const bool seen = reply.body.find("call #" + std::to_string(k) + "\"") != std::string::npos;
      EXPECT_EQ(seen, k <= n) << "call " << n << " and call " << k;
    }
    ::close(socks[n]);
  }
}

}  // namespace
}  // namespace tarnu::http::testing
