// The local web's sync-server sign-in and linking over HTTP against the fake
// sync server and the TLS fake cloud: the router rows' argument texts as one
// table, a sign-in started with the vault locked and finished at the
// server's pace, and the linking's sign-in rule.

#include <atomic>

#include "http/web_fixture.hpp"
#include "platform/steady_clock.hpp"
#include "support/fake_cloud_seams.hpp"
#include "support/fake_cloud_server.hpp"
#include "sync/fake_sync_server.hpp"

namespace tarnu::http::testing {
namespace {

using namespace std::chrono_literals;
using sync::testing::FakeSyncServer;
using sync::testing::kDeviceTokenPath;

// Drives the sync-server commands through the web's command entry while a fake server on the other
// side records the requests it receives. The fixture swaps the process's steady clock for a
// counter, so a test moves time forward itself and can check the pace of polling without sleeping.
// Expected texts and arguments name the server as ORIGIN, and at_server fills in the running
// server's address. The tests create a vault first, because a finished sign-in or link ends as a
// stored sync target.
constexpr const char* kServerId = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
const std::string kServerToken = std::string(sync::server_token_prefix()) + "web-token-0123";

class WebSyncLoginTest : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    ASSERT_TRUE(server.start());
    // The function captures this fixture and reads its counter on each call, so it must not
    // outlive the fixture.
    platform::set_steady_clock_for_testing([this] { return platform::SteadyTime(clock_ns.load()); });
  }
  void TearDown() override {
    // Must happen while the counter still exists; left installed, the clock would read a destroyed
    // fixture in the next test.
    platform::set_steady_clock_for_testing(nullptr);
    WebServerTest::TearDown();
  }
  // `text` with ORIGIN replaced by the fake sync server's origin.
  std::string at_server(std::string text) const {
    // Each round searches from the start again, and 6 is the length of ORIGIN. The loop ends
    // because the inserted origin does not contain that word.
    for (size_t at; (at = text.find("ORIGIN")) != std::string::npos;) text.replace(at, 6, server.origin());
    return text;
  }
  // The device code is the one the started sign-in returns, and `automatic` goes in as a bare JSON
  // literal, not as text.
  std::string poll_args(bool automatic = false) const {
    return at_server(R"({"url":"ORIGIN","deviceCode":"sync-device-1","automatic":)") +
           (automatic ? "true" : "false") + "}";
  }
  // Moves the clock before it polls, so two calls in a row are 5 s apart. It returns the whole
  // envelope, which lets a test compare errors and data alike.
  std::string poll_later() {
    clock_ns += std::chrono::nanoseconds(5s).count();
    json::Value envelope = invoke("sync_server_poll", poll_args());
    return json::to_compact_text(envelope);
  }

  FakeSyncServer<> server{kServerToken};
  // Fake steady time in nanoseconds, starting at 1 h. It is atomic because the clock may be read
  // on a thread other than the test's.
  std::atomic<int64_t> clock_ns{std::chrono::nanoseconds(1h).count()};
};

struct RowCase {
  const char* name;
  const char* command;
  const char* args;  // ORIGIN: the fake server's origin
  const char* error;
};

// Each poll row breaks one argument and keeps the others valid, so its answer belongs to that
// argument. An empty device code is still a text: it passes the type check and gets the later
// answer. The plain upper-case id likewise passes the id check and reaches the sign-in rule.
TEST_F(WebSyncLoginTest, RowsAnswerTheirArgumentTexts) {
  ASSERT_EQ(error_of("initialize_vault", kPassword), "");
  const RowCase cases[] = {
      {"start without args", "sync_server_start", "null", "参数 url 无效"},
      {"start url number", "sync_server_start", R"({"url":5})", "参数 url 无效"},
      {"poll without url", "sync_server_poll", R"({"deviceCode":"d","automatic":true})", "参数 url 无效"},
      {"poll without code", "sync_server_poll", R"({"url":"ORIGIN","automatic":true})", "参数 deviceCode 无效"},
      {"poll code null", "sync_server_poll", R"({"url":"ORIGIN","deviceCode":null,"automatic":true})",
       "参数 deviceCode 无效"},
      {"poll code number", "sync_server_poll", R"({"url":"ORIGIN","deviceCode":7,"automatic":true})",
       "参数 deviceCode 无效"},
      {"poll automatic text", "sync_server_poll", R"({"url":"ORIGIN","deviceCode":"d","automatic":"true"})",
       "参数 automatic 无效"},
      {"poll automatic missing", "sync_server_poll", R"({"url":"ORIGIN","deviceCode":"d"})", "参数 automatic 无效"},
      {"poll empty code", "sync_server_poll", R"({"url":"ORIGIN","deviceCode":"","automatic":true})", "设备码无效"},
      {"connect without id", "sync_cloud_connect", "[]", "参数 id 无效"},
      {"connect id number", "sync_cloud_connect", R"({"id":1})", "参数 id 无效"},
      {"connect upper urn", "sync_cloud_connect", R"({"id":"URN:UUID:3f2504e0-4f89-11d3-9a0c-0305e82c3301"})",
       "服务器标识无效"},
      {"connect signed out", "sync_cloud_connect", R"({"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301"})",
       "请先在设置中登录官网账户"},
  };
  for (const RowCase& c : cases) EXPECT_EQ(error_of(c.command, at_server(c.args)), c.error) << c.name;
  // The refusals are made on this side: neither the code path nor the token path saw a request.
  EXPECT_TRUE(server.login.requests_of(sync::testing::kDeviceCodePath).empty());
  EXPECT_TRUE(server.login.requests_of(kDeviceTokenPath).empty());
}

TEST_F(WebSyncLoginTest, ASignInStartedLockedIsFinishedAtTheServersPace) {
  ASSERT_EQ(error_of("initialize_vault", kPassword), "");
  ASSERT_EQ(error_of("lock_vault"), "");
  json::Value started = data_of("sync_server_start", at_server(R"({"url":"ORIGIN"})"));
  EXPECT_EQ(json::to_compact_text(started),
            at_server(R"({"deviceCode":"sync-device-1","url":"ORIGIN","userCode":"WXYZ-5678",)"
                      R"("verificationUrl":"ORIGIN/?device=1&user_code=WXYZ-5678"})"));
  // Starting needs no open vault, but polling does. This refused poll moves the clock without
  // reaching the server.
  EXPECT_EQ(poll_later(), R"({"error":"Vault 已锁定，请重新解锁","ok":false})");
  EXPECT_TRUE(server.login.requests_of(kDeviceTokenPath).empty());
  ASSERT_EQ(error_of("unlock_vault", kPassword), "");

  // slow_down adds 5 s to the polling interval of 5 s. With this poll sent at time t, the one at
  // t+5 s answers pending without a request, and the one at t+10 s is sent.
  server.login.queue(kDeviceTokenPath, {400, R"({"error":"slow_down"})"});
  EXPECT_EQ(poll_later(), R"({"data":{"pending":true},"ok":true})");  // sent: slow down
  EXPECT_EQ(poll_later(), R"({"data":{"pending":true},"ok":true})");  // 5 s: not sent
  server.login.approve();
  EXPECT_EQ(poll_later(), at_server(R"({"data":{"pending":false,"status":{"automatic":false,"configured":true,)"
                                    R"("conflicts":[],"kind":"server","lastSync":null,"url":"ORIGIN/api/sync",)"
                                    R"("username":""}},"ok":true})"));
  auto polls = server.login.requests_of(kDeviceTokenPath);
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_GE(polls[1].at - polls[0].at, 10s);
}

TEST_F(WebSyncLoginTest, LinksAPersonalServerOfTheSignedInAccount) {
  tarnu::testing::FakeCloudServer cloud;
  ASSERT_TRUE(tarnu::testing::start_pointed_cloud(cloud));
  // The link command passes only an id, so the address and the ticket have to come from the cloud.
  cloud.set_sync_server(server.origin(), sync::testing::kFakeSyncTicket);

  ASSERT_EQ(error_of("initialize_vault", kPassword), "");
  ASSERT_EQ(error_of("cloud_device_start"), "");
  // Lets the wait between polls pass, so that the next poll can finish the account's sign-in.
  clock_ns += std::chrono::nanoseconds(5s).count();
  ASSERT_EQ(json::to_compact_text(data_of("cloud_device_poll")), R"({"connected":true})");
  EXPECT_EQ(json::to_compact_text(data_of("sync_cloud_connect", R"({"id":")" + std::string(kServerId) + "\"}")),
            at_server(R"({"automatic":true,"configured":true,"conflicts":[],"kind":"server","lastSync":null,)"
                      R"("url":"ORIGIN/api/sync","username":""})"));
  // Linking again meets a refusal, and the server's own message comes back unchanged as the
  // command's error.
  server.login.queue(sync::testing::kConnectPath, {403, R"({"message":"此设备已被移除"})"});
  EXPECT_EQ(error_of("sync_cloud_connect", R"({"id":")" + std::string(kServerId) + "\"}"), "此设备已被移除");
}

}  // namespace
}  // namespace tarnu::http::testing
