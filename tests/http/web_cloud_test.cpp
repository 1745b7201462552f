// The local web entry's cloud account over HTTP against the TLS fake: the
// sign-in needs an open vault, survives a lock and unlock, keeps the
// service's pace; its start's own texts; the page rule's web wording; and
// sign-out, which drops the login first and saves even without a session.
#include <atomic>
#include <thread>

#include "ai/ai_config_check.hpp"
#include "cloud/cloud_settings.hpp"
#include "http/web_fixture.hpp"
#include "platform/steady_clock.hpp"
#include "support/fake_cloud_server.hpp"

namespace tarnu::http::testing {
namespace {

using namespace std::chrono_literals;
using tarnu::testing::CloudReply;
using tarnu::testing::FakeCloudServer;
using tarnu::testing::kFakeCloudToken;

// Drives the cloud commands through the local web server while a fake cloud service on TLS stands
// in for the real one. A call passes from the test to the server, which turns to the fake when it
// needs the cloud, so a test can check both the reply to the page and the requests the fake
// received. The fixture starts the fake, points the cloud client at it, installs a clock that
// moves only when told and creates the vault. A login goes from cloud_device_start through
// cloud_device_poll to a stored session, which cloud_request uses and cloud_logout ends.
constexpr const char* kTokenPath = "/api/auth/device/token";

class WebCloudTest : public WebServerTest {
 protected:
  // The order matters: the fake must be running before its origin can be handed to the cloud
  // client, and the client needs the test certificate authority before the first cloud call. The
  // vault comes last and is left open for the tests.
  void SetUp() override {
    WebServerTest::SetUp();
    ASSERT_TRUE(tarnu::testing::test_certificates().made);
    ASSERT_TRUE(fake.start());
    ASSERT_TRUE(ai::set_cloud_base_url_for_tests(fake.origin()).ok());
    cloud::CloudClientSettings settings;
    settings.ca_file = tarnu::testing::test_certificates().ca_file;
    cloud::set_cloud_client_for_tests(settings);
    platform::set_steady_clock_for_testing([this] { return platform::SteadyTime(clock_ns.load()); });
    ASSERT_EQ(error_of("initialize_vault", kPassword), "");
  }
  void TearDown() override {
    // The clock function captures this fixture, while the server's threads live on until the
    // process ends, so it must be removed before the fixture goes.
    platform::set_steady_clock_for_testing(nullptr);
    WebServerTest::TearDown();
  }
  // Moves the test clock before asking. The default of 5 seconds equals the interval that the
  // start reply announces, so an ordinary poll is just due. The whole envelope is returned because
  // some polls are expected to fail.
  std::string poll_later(std::chrono::seconds wait = 5s) {
    clock_ns += std::chrono::nanoseconds(wait).count();
    json::Value envelope = invoke("cloud_device_poll");
    return json::to_compact_text(envelope);
  }
  std::string data_text(std::string_view command, std::string_view args = "null") {
    return json::to_compact_text(data_of(command, args));
  }

  FakeCloudServer fake;
  // Atomic because the server's threads read it while the test moves it.
  std::atomic<int64_t> clock_ns{std::chrono::nanoseconds(1h).count()};
};

TEST_F(WebCloudTest, SignInSurvivesALockAndStoresTheSession) {
  // Comparing the exact text also shows that the device code is not handed to the page.
  EXPECT_EQ(data_text("cloud_device_start"),
            R"({"expiresIn":600,"interval":5,"userCode":"ABCD-1234","verificationUrl":")" + fake.origin() +
                R"(/device?user_code=ABCD-1234"})");
  // Only one token request gets this answer; the next gets the fake's token. The poll at 5 s is
  // told to slow down, which stretches the interval to 10 s. The one at 10 s comes too early and
  // is answered without asking, the one at 15 s meets the lock, and the one at 20 s signs in.
  fake.queue(kTokenPath, CloudReply{400, R"({"error":"slow_down"})"});
  EXPECT_EQ(poll_later(), R"({"data":{"pending":true},"ok":true})");
  EXPECT_EQ(poll_later(), R"({"data":{"pending":true},"ok":true})") << "ten seconds apart after a slow_down";
  EXPECT_EQ(fake.requests_of(kTokenPath).size(), 1u);

  ASSERT_EQ(error_of("lock_vault"), "");
  EXPECT_EQ(poll_later(), R"({"error":"Vault 已锁定，请重新解锁","ok":false})");
  ASSERT_EQ(error_of("unlock_vault", kPassword), "");
  EXPECT_EQ(poll_later(), R"({"data":{"connected":true},"ok":true})");
  // Only the first and last of the four polls reached the service.
  EXPECT_EQ(fake.requests_of(kTokenPath).size(), 2u);
  json::Value status = data_of("cloud_status");
  EXPECT_EQ(json::to_compact_text(status).find(kFakeCloudToken), std::string::npos);
  EXPECT_TRUE(status.as_object().find("connected")->as_bool());
  // A finished login is used up, so a further poll finds none.
  EXPECT_EQ(error_of("cloud_device_poll"), "请先发起登录");
}

TEST_F(WebCloudTest, StartNeedsAnOpenVaultAndItsOwnChecks) {
  ASSERT_EQ(error_of("lock_vault"), "");
  EXPECT_EQ(error_of("cloud_device_start"), "Vault 已锁定，请重新解锁");
  // The lock is checked before anything is sent.
  EXPECT_TRUE(fake.requests().empty());
  ASSERT_EQ(error_of("unlock_vault", kPassword), "");
  // Each reply spoils one field and keeps those checked before it valid, so each text belongs to
  // one check. An expiry given as a string is refused, not converted.
  struct Case {
    std::string reply;
    const char* error;
  };
  for (const Case& c :
       {Case{"[]", "设备码无效"}, Case{R"({"device_code":"","user_code":"U","expires_in":9})", "设备码无效"},
        Case{R"({"device_code":"d","user_code":"","expires_in":9})", "设备显示码无效"},
        Case{R"({"device_code":"d","expires_in":9})", "设备显示码无效"},
        Case{R"({"device_code":"d","user_code":"U_1","expires_in":9})", "设备显示码无效"},
        Case{R"({"device_code":"d","user_code":"U","expires_in":"900"})", "设备有效期无效"}}) {
    fake.script("/api/auth/device/code", CloudReply{200, c.reply});
    EXPECT_EQ(error_of("cloud_device_start"), c.error) << c.reply;
  }
  EXPECT_EQ(error_of("cloud_device_poll"), "请先发起登录") << "a refused start leaves no login";
}

TEST_F(WebCloudTest, AnExpiredLoginIsRefusedUntilANewStart) {
  fake.script("/api/auth/device/code", CloudReply{200, R"({"device_code":"d","user_code":"U","expires_in":1})"});
  ASSERT_EQ(error_of("cloud_device_start"), "");
  // The login lives for one second. By the next poll 1.1 s of real time have passed and the test
  // clock has moved on by 5 s, so it is over by either measure.
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(poll_later(), R"({"error":"设备码已过期，请重新登录","ok":false})");
  EXPECT_TRUE(fake.requests_of(kTokenPath).empty());
}

TEST_F(WebCloudTest, AccountRequestsUseTheWebWording) {
  ASSERT_EQ(error_of("lock_vault"), "");
  // The server uses this path itself for a sign-in, but the page may not request it.
  EXPECT_EQ(error_of("cloud_request", R"({"path":"/api/auth/device/code"})"), "云接口无效") << "before the vault";
  ASSERT_EQ(error_of("unlock_vault", kPassword), "");
  EXPECT_EQ(error_of("cloud_request", R"({"path":"/api/account/servers"})"), "请先在设置中登录官网账户");
  // The fake echoes the request it got. This path works without a login and carries no
  // authorization, and a call without a body goes out as GET.
  EXPECT_EQ(data_text("cloud_request", R"({"path":"/api/features"})"),
            R"({"authorization":null,"body":null,"method":"GET","path":"/api/features"})");
  ASSERT_EQ(error_of("cloud_device_start"), "");
  ASSERT_EQ(poll_later(), R"({"data":{"connected":true},"ok":true})");
  // A body turns the method into POST, and the token is added by the server, as the page never
  // sends one.
  EXPECT_EQ(data_text("cloud_request", R"({"path":"/api/account/ai","body":{"messages":[]}})"),
            std::string(R"({"authorization":"Bearer )") + kFakeCloudToken +
                R"(","body":{"messages":[]},"method":"POST","path":"/api/account/ai"})");
}

TEST_F(WebCloudTest, SignOutDropsTheLoginAndEndsTheSession) {
  auto revision = [&] { return data_of("load_snapshot").as_object().find("revision")->as_u64(); };
  // Read before the start, so the later count of one more also shows that starting a login saves
  // nothing.
  uint64_t before = revision();
  ASSERT_EQ(error_of("cloud_device_start"), "");
  EXPECT_EQ(data_text("cloud_logout"), "null");
  EXPECT_TRUE(fake.requests_of("/api/auth/sign-out").empty()) << "no session: nothing sent";
  EXPECT_EQ(revision(), before + 1) << "saved once all the same";
  EXPECT_EQ(error_of("cloud_device_poll"), "请先发起登录");

  ASSERT_EQ(error_of("cloud_device_start"), "");
  ASSERT_EQ(poll_later(), R"({"data":{"connected":true},"ok":true})");
  EXPECT_EQ(data_text("cloud_logout"), "null");
  auto out = fake.requests_of("/api/auth/sign-out");
  // Only the second sign-out had a session to end, so the service hears of one, under that
  // session's token.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].header("Authorization"), std::string("Bearer ") + kFakeCloudToken);
  EXPECT_EQ(data_text("cloud_status"), R"({"connected":false})");
}

}  // namespace
}  // namespace tarnu::http::testing
