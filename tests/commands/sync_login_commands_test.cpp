// The window's sync-server sign-in and linking through dispatch_command
// against the fake sync server and the TLS fake cloud: the start needs no
// vault (locked, or held by another command), opens the browser, and the
// polls keep the server's pace on a test clock; the linking's sign-in rule
// and the rows' argument checks and failure texts.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "cloud/cloud_api.hpp"
#include "command_fixture.hpp"
#include "platform/steady_clock.hpp"
#include "support/fake_cloud_seams.hpp"
#include "support/fake_cloud_server.hpp"
#include "sync/fake_sync_server.hpp"

namespace tarnu::commands {
namespace {

using namespace std::chrono_literals;
using sync::testing::FakeSyncServer;
using sync::testing::kDeviceTokenPath;
using tarnu::testing::FakeCloudServer;

// The fake server is built with this token, and the prefix is taken from the sync code so that the
// token has the form expected there.
const std::string kServerToken = std::string(sync::server_token_prefix()) + "window-token-0123";

// Runs the sign-in against a local fake server on a clock that moves only when a test calls
// `advance`. Polling intervals therefore pass without real waiting.
class SyncLoginCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    // The clock function reads a member of this fixture, so it must be taken out again before the
    // fixture is destroyed. The counter is atomic because commands may read the clock on other
    // threads.
    platform::set_steady_clock_for_testing([this] { return platform::SteadyTime(clock_ns.load()); });
  }
  void TearDown() override {
    // Pool work has to finish first, as it may still be reading the test clock that the next line
    // removes.
    host.wait_idle();
    platform::set_steady_clock_for_testing(nullptr);
  }

  void advance(std::chrono::nanoseconds by) { clock_ns += by.count(); }
  std::string start_args() const { return R"({"url":")" + server.origin() + R"("})"; }
  // The device code is the one the fake server hands out at the start, so a poll is valid only
  // after `sync_server_start`.
  std::string poll_args(bool automatic = true) const {
    return R"({"url":")" + server.origin() + R"(","deviceCode":"sync-device-1","automatic":)" +
           (automatic ? "true" : "false") + "}";
  }
  // Moves the clock first and polls second, so the wait counts from the previous call.
  Answer poll_later(std::chrono::seconds wait = 5s) {
    advance(wait);
    return call("sync_server_poll", poll_args());
  }
  // Counts what really arrived at the token endpoint. This tells a poll that was sent on from one
  // that was answered locally.
  size_t token_requests() { return server.login.requests_of(kDeviceTokenPath).size(); }

  FakeSyncServer<> server{kServerToken};
  std::atomic<int64_t> clock_ns{std::chrono::nanoseconds(1h).count()};
};

TEST_F(SyncLoginCommandsTest, StartOpensTheVerificationPageWithTheVaultLocked) {
  create_vault();
  ASSERT_EQ(ok("lock_vault"), "null");
  EXPECT_EQ(ok("sync_server_start", start_args()), R"({"deviceCode":"sync-device-1","url":")" + server.origin() +
                                                       R"(","userCode":"WXYZ-5678","verificationUrl":")" +
                                                       server.origin() + R"(/?device=1&user_code=WXYZ-5678"})");
  EXPECT_EQ(opener.opened, (std::vector<std::string>{server.origin() + "/?device=1&user_code=WXYZ-5678"}));

  // Until the vault is unlocked the poll answers the lock's text, sending nothing.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(poll_later().error(), "Vault 已锁定，请重新解锁");
  // Two polls were refused because of the lock and neither used up a request. The sign-in begun
  // while locked therefore still completes after the unlock below.
  EXPECT_EQ(token_requests(), 0u);
  ASSERT_EQ(ok("unlock_vault", R"({"password":"correct horse battery"})"), "null");
  server.login.approve();
  Answer stored = poll_later();
  ASSERT_TRUE(stored.ok()) << stored.error();
  // The poll lists the status members alphabetically, while `sync_status` below gives the same
  // values in its own order. Both are compared as text, so the two expectations cannot be shared.
  EXPECT_EQ(*stored, R"({"pending":false,"status":{"automatic":true,"configured":true,"conflicts":[],)"
                     R"("kind":"server","lastSync":null,"url":")" +
                         server.url() + R"(","username":""}})");
  EXPECT_EQ(ok("sync_status"), R"({"configured":true,"kind":"server","url":")" + server.url() +
                                   R"(","username":"","automatic":true,"lastSync":null,"conflicts":[]})");
}

TEST_F(SyncLoginCommandsTest, StartNeedsNoVaultWhileAnotherCommandHoldsIt) {
  create_vault();
  // `holding` reports that the vault is taken, and `release` lets the holder finish.
  std::promise<void> holding, release;
  std::future<void> released = release.get_future();
  // As a sync run does across its requests.
  std::thread holder([&] {
    (void)state.vault->with([&](store::VaultSession&) -> Result<bool> {
      holding.set_value();
      released.wait();
      return true;
    });
  });
  // Without this wait the start could run before the holder has the vault, and the test would pass
  // without proving anything.
  holding.get_future().wait();
  std::future<Answer> start =
      std::async(std::launch::async, [&] { return call("sync_server_start", start_args()); });
  // Real time, not the test clock: a start that waits for the vault would hang, and this limit
  // turns that into a failure.
  const bool answered = start.wait_for(10s) == std::future_status::ready;
  // Release and join come before the assertion. Returning early with a joinable thread would end
  // the whole process, and a blocked start would never finish.
  release.set_value();
  holder.join();
  ASSERT_TRUE(answered) << "the start waited for the vault";
  EXPECT_TRUE(start.get().ok());
}

TEST_F(SyncLoginCommandsTest, NoBrowserNoDeviceCode) {
  opener.works = false;
  EXPECT_EQ(error("sync_server_start", start_args()), "无法打开系统浏览器");
}

TEST_F(SyncLoginCommandsTest, ASlowDownStretchesThePaceAndTheTokenArrives) {
  create_vault();
  ASSERT_TRUE(call("sync_server_start", start_args()).ok());
  // The first token request gets `slow_down`, which must lengthen the pause for the requests after
  // it.
  server.login.queue(kDeviceTokenPath, {400, R"({"error":"slow_down"})"});
  std::string last;
  // Calls come every 5 seconds, eight at most, so a token that never arrives ends the loop instead
  // of hanging it.
  for (int tick = 0; tick < 8 && last.find(R"("pending":false)") == std::string::npos; ++tick) {
    if (tick == 3) server.login.approve();
    Answer answer = poll_later();
    ASSERT_TRUE(answer.ok()) << answer.error();
    last = *answer;
  }
  EXPECT_NE(last.find(R"("pending":false)"), std::string::npos) << "the token arrives: " << last;
  auto polls = server.login.requests_of(kDeviceTokenPath);
  // Fewer requests than calls: with requests at 5, 15 and 25 seconds, for example, the calls at 10
  // and 20 are answered as pending without being sent.
  ASSERT_EQ(polls.size(), 3u);
  for (size_t i = 1; i < polls.size(); ++i) EXPECT_GE(polls[i].at - polls[i - 1].at, 10s) << "request " << i;
}

TEST_F(SyncLoginCommandsTest, AnIntervalOf10MeansNoPollBefore10Seconds) {
  create_vault();
  server.login.set_interval(10);
  // Approved before the first poll, so a pending answer below can come only from the pace and not
  // from the server.
  server.login.approve();
  ASSERT_TRUE(call("sync_server_start", start_args()).ok());
  EXPECT_EQ(*poll_later(5s), R"({"pending":true})");
  EXPECT_EQ(*poll_later(4s), R"({"pending":true})");
  EXPECT_EQ(token_requests(), 0u);
  // 5 + 4 = 9 seconds was still too early; this one second reaches the interval of 10 and the
  // request goes out.
  Answer stored = poll_later(1s);
  ASSERT_TRUE(stored.ok()) << stored.error();
  // 17 is the length of the expected beginning, up to and including the comma.
  EXPECT_EQ(stored->substr(0, 17), R"({"pending":false,)");
}

TEST_F(SyncLoginCommandsTest, RowsReadTheirArgumentsFirst) {
  // Each case lacks an argument or gives one of the wrong type. No vault exists, so an "invalid
  // args" answer also shows that arguments are read before the lock is checked.
  const std::pair<const char*, const char*> cases[] = {
      {"sync_server_start", "{}"},
      {"sync_server_poll", R"({"url":"http://127.0.0.1:1","deviceCode":"d"})"},
      {"sync_server_poll", R"({"url":"http://127.0.0.1:1","deviceCode":"d","automatic":"yes"})"},
      {"sync_server_poll", R"({"url":"http://127.0.0.1:1","automatic":true})"},
      {"sync_cloud_connect", R"({"id":5})"},
  };
  for (const auto& [name, args] : cases) {
    EXPECT_EQ(error(name, args).rfind("invalid args `", 0), 0u) << name << " " << args;
  }
  EXPECT_TRUE(opener.opened.empty());
  EXPECT_TRUE(server.login.requests_of(sync::testing::kDeviceCodePath).empty());
}

TEST_F(SyncLoginCommandsTest, LinkingNeedsTheCloudAccountInTheWebsWording) {
  FakeCloudServer cloud;
  ASSERT_TRUE(tarnu::testing::start_pointed_cloud(cloud));
  // The cloud names the sync server and the ticket for it, which is how linking gets by without an
  // address or password from the user.
  cloud.set_sync_server(server.origin(), sync::testing::kFakeSyncTicket);
  const char* id = R"({"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301"})";

  EXPECT_EQ(error("sync_cloud_connect", id), "Vault 已锁定，请重新解锁");
  create_vault();
  EXPECT_EQ(error("sync_cloud_connect", id), "请先在设置中登录官网账户");
  // The same id in URN form is refused although no account is signed in, so the form of the id is
  // judged before the account. Upper-case digits alone are accepted.
  EXPECT_EQ(error("sync_cloud_connect", R"({"id":"URN:UUID:3f2504e0-4f89-11d3-9a0c-0305e82c3301"})"),
            "服务器标识无效");
  EXPECT_TRUE(cloud.requests_of("/api/account/sync-ticket").empty());

  // Signs in to the cloud account. The clock has to move before the poll, since this sign-in keeps
  // a pace too.
  ASSERT_TRUE(call("cloud_device_start").ok());
  advance(5s);
  ASSERT_EQ(ok("cloud_device_poll"), R"({"connected":true})");
  EXPECT_EQ(ok("sync_cloud_connect", id),
            R"({"automatic":true,"configured":true,"conflicts":[],"kind":"server","lastSync":null,"url":")" +
                server.url() + R"(","username":""})");
}

TEST_F(SyncLoginCommandsTest, APoisonedPaceSlotAnswersItsText) {
  create_vault();
  // Only the slot that holds the pace is damaged. Start and poll both answer its text, while the
  // vault has a slot of its own and still loads.
  poison(*state.pending_server_login);
  EXPECT_EQ(error("sync_server_start", start_args()), "服务器授权状态不可用");
  advance(5s);
  EXPECT_EQ(error("sync_server_poll", poll_args()), "服务器授权状态不可用");
  EXPECT_EQ(ok("load_snapshot").substr(0, 1), "{") << "the vault stays usable";
}

}  // namespace
}  // namespace tarnu::commands
