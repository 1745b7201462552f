// The window's cloud-account commands through dispatch_command against the
// TLS fake: the device-code sign-in with the vault open or locked (parked,
// device unlock), the poll's own checks, the races a held token reply
// opens, the service's pace, bad replies, the page's account requests,
// sign-out and the payment pages.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "command_fixture.hpp"
#include "platform/steady_clock.hpp"
#include "store/device_unlock.hpp"
#include "support/fake_cloud_seams.hpp"
#include "support/fake_cloud_server.hpp"

namespace tarnu::commands {
namespace {

using namespace std::chrono_literals;
using tarnu::testing::CloudReply;
using tarnu::testing::FakeCloudServer;
using tarnu::testing::kFakeCloudToken;

// Each test starts commands by name and checks three things: the answer the page would get, the
// requests the fake service recorded, and where the session ended up. A sign-in takes a start,
// which fetches a device code and opens the browser, and then polls, which fetch a token and the
// account's email. The session then goes into the open vault or waits in the pending slot of the
// shared state. Two clocks matter: the pace of polls follows a test clock that stands still until
// a test moves it, while code and session expiry follow real time and need real sleeps. Tests of
// races hold a reply in the fake, run another command meanwhile and then release it.
constexpr const char* kPendingReply = R"({"error":"authorization_pending"})";
constexpr const char* kSlowDownReply = R"({"error":"slow_down"})";
constexpr const char* kTokenPath = "/api/auth/device/token";

// Adds the fake service and a hand-moved steady clock to the command fixture. Time for the poll
// pace passes only through advance, so a poll made without it comes at the same instant as the
// command before it.
class CloudCommandsTest : public testing::CommandFixture {
 protected:
  // The clock function captures this fixture, so it has to be taken out again in TearDown before
  // the fixture goes away.
  void SetUp() override {
    ASSERT_TRUE(tarnu::testing::start_pointed_cloud(fake));
    platform::set_steady_clock_for_testing([this] { return platform::SteadyTime(clock_ns.load()); });
  }
  // The order matters. A reply still held is released first, or a command waiting for it could
  // keep wait_idle from returning. The clock is restored last, since a running command may still
  // read clock_ns through it.
  void TearDown() override {
    fake.release();
    host.wait_idle();
    platform::set_steady_clock_for_testing(nullptr);
  }

  // The addition is atomic because commands running on other threads read the clock while the test
  // moves it.
  void advance(std::chrono::nanoseconds by) { clock_ns += by.count(); }
  // A poll one pace later, as the page's timer makes it.
  Answer poll_later(std::chrono::seconds wait = 5s) {
    // The clock moves before the call, so the poll already sees the later time. The default of 5 s
    // equals the interval that start reports to the page.
    advance(wait);
    return call("cloud_device_poll");
  }
  std::string status() { return ok("cloud_status"); }
  bool parked() {
    // Only looks into the slot and leaves the session there, so a test can check it and still see
    // the next unlock store it.
    return *state.pending_cloud_session->with(
        [](PendingCloudSession& slot) -> Result<bool> { return slot.get().has_value(); });
  }
  // Runs `name` on its own thread; the answer arrives later.
  std::future<Answer> later(std::string name, std::string args = "{}") {
    // The async policy is needed: a deferred call would not run until get(), and a test waiting
    // for the held request would never see one. The name and arguments are copied because the
    // caller's strings may be gone when the thread reads them.
    return std::async(std::launch::async, [this, name, args] { return call(name, args); });
  }

  FakeCloudServer fake;
  // Test-clock time in nanoseconds, 3,600,000,000,000 at the start of each test.
  std::atomic<int64_t> clock_ns{std::chrono::nanoseconds(1h).count()};
};

TEST_F(CloudCommandsTest, SignInWithTheVaultOpenStoresTheSession) {
  create_vault();
  // The whole answer is compared, so the device code must not appear in it: the page gets the user
  // code, the expiry and the interval, and the window keeps the rest.
  EXPECT_EQ(ok("cloud_device_start"), R"({"expiresIn":600,"interval":5,"userCode":"ABCD-1234"})");
  EXPECT_EQ(opener.opened, (std::vector<std::string>{fake.origin() + "/device?user_code=ABCD-1234"}));
  auto start = fake.requests_of("/api/auth/device/code");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].body, R"({"client_id":"varnello-desktop"})");
  EXPECT_EQ(start[0].headers.count("Authorization"), 0u);

  // Only one reply is queued. The first poll uses it up, and the second gets the fake's ordinary
  // token reply.
  fake.queue(kTokenPath, CloudReply{400, kPendingReply});
  EXPECT_EQ(*poll_later(), R"({"pending":true})");
  EXPECT_EQ(*poll_later(), R"({"connected":true})");
  auto polls = fake.requests_of(kTokenPath);
  ASSERT_EQ(polls.size(), 2u);
  // The page passes no arguments to the poll, so the device code here is the one the window kept
  // from the start reply.
  EXPECT_EQ(
      polls[0].body,
      R"({"client_id":"varnello-desktop","device_code":"device-code-1","grant_type":"urn:ietf:params:oauth:grant-type:device_code"})");
  auto session = fake.requests_of("/api/auth/get-session");
  // Two polls but one account request: the email is asked for only once a token has arrived.
  ASSERT_EQ(session.size(), 1u);
  EXPECT_EQ(session[0].method, "GET");
  EXPECT_EQ(session[0].header("Authorization"), std::string("Bearer ") + kFakeCloudToken);

  std::string connected = status();
  EXPECT_NE(connected.find(R"("connected":true,"email":"me@example.com")"), std::string::npos) << connected;
  EXPECT_EQ(connected.find(kFakeCloudToken), std::string::npos) << "the token never reaches the page";
  EXPECT_EQ(error("cloud_device_poll"), "请先发起桌面登录") << "the finished login is gone";
}

TEST_F(CloudCommandsTest, SignInWhileLockedParksTheSessionUntilUnlock) {
  create_vault();
  ASSERT_EQ(ok("lock_vault"), "null");
  ASSERT_TRUE(call("cloud_device_start").ok()) << "start works with the vault locked";
  // The answer is the same whether the session was stored or parked, so the tests look at the slot
  // and the status to tell the two apart.
  EXPECT_EQ(*poll_later(), R"({"connected":true})");
  EXPECT_TRUE(parked());
  EXPECT_EQ(error("load_snapshot"), "Vault 已锁定") << "the sign-in did not open the vault";
  ASSERT_EQ(ok("unlock_vault", R"({"password":"correct horse battery"})"), "null");
  EXPECT_FALSE(parked());
  // Together with the empty slot this shows that the unlock moved the session into the vault and
  // did not just drop it.
  EXPECT_NE(status().find(R"("connected":true)"), std::string::npos);

  // Parked, then locked instead: gone.
  ASSERT_EQ(ok("lock_vault"), "null");
  ASSERT_TRUE(call("cloud_device_start").ok());
  EXPECT_EQ(*poll_later(), R"({"connected":true})");
  // The vault is locked already, yet the command still succeeds and empties the slot.
  ASSERT_EQ(ok("lock_vault"), "null");
  EXPECT_FALSE(parked());
}

TEST_F(CloudCommandsTest, ADeviceUnlockOpensTheVaultOrTheSessionWaits) {
  create_vault();
  ASSERT_EQ(ok("set_device_unlock", R"({"enabled":true})"), "null");
  ASSERT_EQ(ok("lock_vault"), "null");
  ASSERT_TRUE(call("cloud_device_start").ok());
  EXPECT_EQ(*poll_later(), R"({"connected":true})");
  // An empty slot alone could also mean a lost session; the status check that follows rules that
  // out.
  EXPECT_FALSE(parked());
  EXPECT_NE(status().find(R"("connected":true)"), std::string::npos) << "unlocked and stored at once";

  // The device key does not open (no Secret Service): the sign-in still
  // finishes, the vault stays locked and the session waits.
  ASSERT_EQ(ok("cloud_logout"), "null");
  ASSERT_EQ(ok("lock_vault"), "null");
  // Switched off only now, after device unlock was enabled and used, so the setting is on and just
  // the key is out of reach.
  protector->available = false;
  ASSERT_TRUE(call("cloud_device_start").ok());
  EXPECT_EQ(*poll_later(), R"({"connected":true})");
  EXPECT_TRUE(parked());
  EXPECT_EQ(error("load_snapshot"), "Vault 已锁定");
  ASSERT_EQ(ok("unlock_vault", R"({"password":"correct horse battery"})"), "null");
  EXPECT_NE(status().find(R"("connected":true)"), std::string::npos);
}

TEST_F(CloudCommandsTest, ThePollsOwnChecksComeBeforeAnyRequest) {
  EXPECT_EQ(error("cloud_device_poll"), "请先发起桌面登录");
  // One second of validity, so that a short real sleep outlasts it.
  fake.script("/api/auth/device/code", CloudReply{200, R"({"device_code":"d","user_code":"U-1","expires_in":1})"});
  ASSERT_TRUE(call("cloud_device_start").ok());
  std::this_thread::sleep_for(1100ms);  // the deadline is wall-clock time
  // Polled twice because the expired login stays in place: had the first refusal removed it, the
  // second would answer that no login was started.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(poll_later().error(), "设备码已过期，请重新连接");
  EXPECT_TRUE(fake.requests_of(kTokenPath).empty());
  // A new start replaces the expired login.
  fake.script("/api/auth/device/code",
              CloudReply{200, R"({"device_code":"d2","user_code":"U-2","expires_in":900})"});
  // 900 s is accepted here, while the table of bad replies has 901 refused, so this is the upper
  // edge.
  EXPECT_EQ(ok("cloud_device_start"), R"({"expiresIn":900,"interval":5,"userCode":"U-2"})");
  EXPECT_EQ(*poll_later(), R"({"connected":true})");
}

// Something happens while the token reply is held; the poll then finds
// its login cancelled and stores nothing.
struct RaceCase {
  // Becomes the last part of the test's name, so it must be unique in the list and made of
  // letters, digits or underscores.
  const char* name;
  // The command run while the poll is waiting for its token reply.
  const char* command;
};

class CloudPollRace : public CloudCommandsTest, public ::testing::WithParamInterface<RaceCase> {};

TEST_P(CloudPollRace, CancelsTheHeldPoll) {
  create_vault();
  ASSERT_TRUE(call("cloud_device_start").ok());
  fake.hold_next(kTokenPath);
  // The clock is moved by hand because poll_later would block this thread until the held reply is
  // released.
  advance(5s);
  std::future<Answer> poll = later("cloud_device_poll");
  // Once the request is held, the poll has passed its own checks and is in the middle of its
  // exchange. Running the command earlier would test a plain refusal instead of the race.
  ASSERT_TRUE(fake.wait_until_held());
  if (std::string(GetParam().command) == "cloud_device_start") {
    fake.script("/api/auth/device/code",
                CloudReply{200, R"({"device_code":"newer","user_code":"N-1","expires_in":600})"});
  }
  // Runs on the test's own thread before the release, so a command that waited for the poll would
  // never return.
  ASSERT_TRUE(call(GetParam().command).ok()) << "nothing waits for the held poll";
  fake.release();
  Answer answer = poll.get();
  ASSERT_FALSE(answer.ok());
  // The token reply itself was good. The poll has to check again after it arrives that its login
  // is still the current one; otherwise it would store a session the user had just given up.
  EXPECT_EQ(answer.error(), "设备登录已取消");
  EXPECT_FALSE(parked());
  // The status is compared only where the vault is still open.
  if (std::string(GetParam().command) != "lock_vault") {
    EXPECT_EQ(status(), R"({"connected":false})");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CloudPollRace,
                         ::testing::Values(RaceCase{"NewStart", "cloud_device_start"},
                                           RaceCase{"Lock", "lock_vault"}, RaceCase{"Logout", "cloud_logout"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(CloudCommandsTest, PollsKeepTheServicesPace) {
  create_vault();
  ASSERT_TRUE(call("cloud_device_start").ok());
  // Three replies for the first three requests; the fourth gets the fake's ordinary token.
  fake.queue(kTokenPath, CloudReply{400, kPendingReply});
  fake.queue(kTokenPath, CloudReply{400, kSlowDownReply});
  fake.queue(kTokenPath, CloudReply{400, kPendingReply});
  std::vector<int64_t> sent_at;  // test-clock seconds of each request
  std::string last;
  // Polls every second, far more often than allowed, to show that the window keeps the pace
  // whatever the page does. The limit of 60 ends the test if no poll ever connects.
  for (int second = 1; second <= 60 && last != R"({"connected":true})"; ++second) {
    size_t before = fake.requests_of(kTokenPath).size();
    Answer a = poll_later(1s);
    ASSERT_TRUE(a.ok()) << a.error();
    last = *a;
    // A poll that comes too early also answers pending, so only the growing number of requests
    // shows that one was really sent.
    if (fake.requests_of(kTokenPath).size() > before) sent_at.push_back(second);
  }
  EXPECT_EQ(last, R"({"connected":true})");
  // 5 s after the start, then 5, 10 (slow_down) and 10 s apart.
  EXPECT_EQ(sent_at, (std::vector<int64_t>{5, 10, 20, 30}));
}

TEST_F(CloudCommandsTest, ALongerIntervalOfTheServiceIsKept) {
  fake.script("/api/auth/device/code",
              CloudReply{200, R"({"device_code":"d","user_code":"U","expires_in":600,"interval":10})"});
  // The page is still told 5, although the window itself waits the 10 s the service asked for.
  EXPECT_EQ(ok("cloud_device_start"), R"({"expiresIn":600,"interval":5,"userCode":"U"})");
  EXPECT_EQ(*poll_later(5s), R"({"pending":true})");
  // 5 + 4 = 9 s since the start, one short of the interval, so this poll is answered without a
  // request. The next second makes it 10 and the request goes out.
  EXPECT_EQ(*poll_later(4s), R"({"pending":true})");
  EXPECT_TRUE(fake.requests_of(kTokenPath).empty());
  EXPECT_EQ(*poll_later(1s), R"({"connected":true})");
}

struct BadReply {
  const char* name;
  // The step whose reply is replaced. It also decides whether the start or the poll is expected to
  // fail.
  const char* path;
  // A string and not a pointer, because some rows build their body at run time and the row must
  // keep that text alive.
  std::string body;
  const char* error;
};

class CloudBadReplies : public CloudCommandsTest, public ::testing::WithParamInterface<BadReply> {};

TEST_P(CloudBadReplies, AreRefusedAndStoreNothing) {
  create_vault();
  // The status is 200, so the refusal comes from what the body says and not from an HTTP error.
  fake.script(GetParam().path, CloudReply{200, GetParam().body});
  Answer start = call("cloud_device_start");
  // With a bad device-code reply the start itself fails. For the other paths the start succeeds
  // and the poll meets the bad reply, either in the token or in the account that follows it.
  Answer answer = std::string(GetParam().path) == "/api/auth/device/code" ? start : poll_later();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), GetParam().error);
  // This also covers the account rows, where a good token had already arrived: without a valid
  // email it is not stored.
  EXPECT_EQ(status(), R"({"connected":false})");
}

// Several rows sit just past a limit or isolate one cause. The long user code has 17 characters,
// the device code 501 and the email 321; the token expiry is one second over 31 days (31 × 86,400
// = 2,678,400). The short token has 19 characters, while the one with a tab has 21, so there the
// tab is at fault and not the length. 600.0 is refused although it is a whole number, because the
// expiry must be written as an integer.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloudBadReplies,
    ::testing::Values(
        BadReply{"StartNotAnObject", "/api/auth/device/code", "[]", "设备码缺失"},
        BadReply{"NoUserCode", "/api/auth/device/code", R"({"device_code":"d","expires_in":9})", "设备显示码缺失"},
        BadReply{"UserCodeCharacter", "/api/auth/device/code",
                 R"({"device_code":"d","user_code":"A B","expires_in":9})", "设备响应无效"},
        BadReply{"UserCodeLong", "/api/auth/device/code",
                 R"({"device_code":"d","user_code":"ABCDEFGHIJKLMNOPQ","expires_in":9})", "设备响应无效"},
        BadReply{"DeviceCodeLong", "/api/auth/device/code",
                 R"({"device_code":")" + std::string(501, 'd') + R"(","user_code":"U","expires_in":9})",
                 "设备响应无效"},
        BadReply{"ExpiryText", "/api/auth/device/code", R"({"device_code":"d","user_code":"U","expires_in":"900"})",
                 "设备有效期无效"},
        BadReply{"ExpiryFraction", "/api/auth/device/code",
                 R"({"device_code":"d","user_code":"U","expires_in":600.0})", "设备有效期无效"},
        BadReply{"ExpiryLong", "/api/auth/device/code", R"({"device_code":"d","user_code":"U","expires_in":901})",
                 "设备有效期无效"},
        BadReply{"ExpiryZero", "/api/auth/device/code", R"({"device_code":"d","user_code":"U","expires_in":0})",
                 "设备有效期无效"},
        BadReply{"NoToken", kTokenPath, R"({"expires_in":60})", "云会话缺失"},
        BadReply{"TokenExpiryLong", kTokenPath, R"({"access_token":"t","expires_in":2678401})", "云会话有效期无效"},
        BadReply{"ShortToken", kTokenPath, R"({"access_token":"0123456789abcdefghi","expires_in":60})",
                 "云会话损坏，请重新登录"},
        BadReply{"TokenWithTab", kTokenPath, R"({"access_token":"0123456789\tabcdefghij","expires_in":60})",
                 "云会话损坏，请重新登录"},
        BadReply{"NoEmail", "/api/auth/get-session", R"({"user":{}})", "云账户缺失"},
        BadReply{"LongEmail", "/api/auth/get-session", R"({"user":{"email":")" + std::string(321, 'e') + R"("}})",
                 "云会话损坏，请重新登录"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(CloudCommandsTest, EmptyCodesPassInTheWindow) {
  fake.script("/api/auth/device/code", CloudReply{200, R"({"device_code":"","user_code":"","expires_in":60})"});
  EXPECT_EQ(ok("cloud_device_start"), R"({"expiresIn":60,"interval":5,"userCode":""})");
}

TEST_F(CloudCommandsTest, ABrowserThatDoesNotOpenKeepsTheLogin) {
  opener.works = false;
  // The start answers with an error, but the login was already kept, so a user who opens the page
  // by other means can still finish it.
  EXPECT_EQ(error("cloud_device_start"), "无法打开系统浏览器");
  EXPECT_EQ(*poll_later(), R"({"connected":true})");
}

TEST_F(CloudCommandsTest, AccountRequestsFollowThePageRule) {
  // Paths are matched exactly: the slash at the end is enough to refuse one that is accepted
  // without it below.
  EXPECT_EQ(error("cloud_request", R"({"path":"/api/features/"})"), "云接口无效");
  // The page cannot reach the sign-out path this way; cloud_logout is the way to it, and that also
  // removes the stored session.
  EXPECT_EQ(error("cloud_request", R"({"path":"/api/auth/sign-out"})"), "云接口无效");
  create_vault();
  ASSERT_EQ(ok("lock_vault"), "null");
  EXPECT_EQ(error("cloud_request", R"({"path":"/api/features"})"), "Vault 已锁定，请重新解锁");
  ASSERT_EQ(ok("unlock_vault", R"({"password":"correct horse battery"})"), "null");
  // An account path needs a session, while the features path just below is also answered without
  // one.
  EXPECT_EQ(error("cloud_request", R"({"path":"/api/account/balance"})"), "请先在设置中登录官网云账户");
  // None of the refusals above reached the service.
  EXPECT_TRUE(fake.requests().empty());
  // The fake answers with the request it received, so this one comparison checks the method, path,
  // body and authorization, and that the reply is passed on to the page.
  EXPECT_EQ(ok("cloud_request", R"({"path":"/api/features"})"),
            R"({"authorization":null,"body":null,"method":"GET","path":"/api/features"})");

  // Signed in, the token goes along and a body makes a POST.
  ASSERT_TRUE(call("cloud_device_start").ok());
  ASSERT_EQ(*poll_later(), R"({"connected":true})");
  std::string bearer = std::string("Bearer ") + kFakeCloudToken;
  EXPECT_EQ(ok("cloud_request", R"({"path":"/api/account/checkout","body":{"plan":"pro"}})"),
            R"({"authorization":")" + bearer +
                R"(","body":{"plan":"pro"},"method":"POST","path":"/api/account/checkout"})");
  // A null body counts as no body, so the request stays a GET.
  EXPECT_EQ(ok("cloud_request", R"({"path":"/api/account/balance","body":null})"),
            R"({"authorization":")" + bearer + R"(","body":null,"method":"GET","path":"/api/account/balance"})");
}

TEST_F(CloudCommandsTest, AnEndedSessionStillCarriesItsTokenToTheFeatures) {
  create_vault();
  (void)state.vault->with([](store::VaultSession& s) -> Result<void> {
    // Written straight into the vault, since a sign-in would give a session that is still valid.
    // The 1000 is an expiry long past.
    return s.store_cloud_session(domain::CloudSession{kFakeCloudToken, "me@example.com", 1000});
  });
  // For an account path an ended session counts as none, with the same text as when nobody has
  // signed in.
  EXPECT_EQ(error("cloud_request", R"({"path":"/api/account/ai","body":{}})"), "请先在设置中登录官网云账户");
  std::string features = ok("cloud_request", R"({"path":"/api/features"})");
  EXPECT_NE(features.find(std::string("Bearer ") + kFakeCloudToken), std::string::npos) << features;
}

TEST_F(CloudCommandsTest, AHeldRequestLeavesTheVaultFreeAndALockDropsItsReply) {
  create_vault();
  fake.hold_next("/api/features");
  std::future<Answer> request = later("cloud_request", R"({"path":"/api/features"})");
  ASSERT_TRUE(fake.wait_until_held());
  // Loaded on its own thread so that the wait for it can be limited to 5 s.
  std::future<Answer> snapshot = later("load_snapshot");
  ASSERT_EQ(snapshot.wait_for(5s), std::future_status::ready) << "the request holds the vault";
  EXPECT_TRUE(snapshot.get().ok());
  // The lock succeeds while the request is still held, so the reply arrives when the vault is
  // already closed.
  ASSERT_EQ(ok("lock_vault"), "null");
  fake.release();
  Answer answer = request.get();
  ASSERT_FALSE(answer.ok());
  // The service answered normally. The vault is checked again after the reply, so nothing fetched
  // for the open vault reaches the page once it is locked.
  EXPECT_EQ(answer.error(), "Vault 已锁定，请重新解锁");
}

TEST_F(CloudCommandsTest, SignOutRemovesTheSessionFirst) {
  create_vault();
  // Reads the vault's revision from a fresh snapshot on each call, so a difference between two
  // calls counts the saves in between.
  auto revision = [&] { return ok_value("load_snapshot").as_object().find("revision")->as_u64(); };
  uint64_t before = revision();
  EXPECT_EQ(ok("cloud_logout"), "null");
  EXPECT_TRUE(fake.requests().empty()) << "no session: nothing sent";
  EXPECT_EQ(revision(), before + 1) << "saved once all the same";

  ASSERT_TRUE(call("cloud_device_start").ok());
  ASSERT_EQ(*poll_later(), R"({"connected":true})");
  // Forgets the requests of the sign-in, leaving only those of the sign-out to be counted.
  fake.clear();
  EXPECT_EQ(ok("cloud_logout"), "null");
  auto out = fake.requests_of("/api/auth/sign-out");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].method, "POST");
  EXPECT_EQ(out[0].body, "{}");
  // The token must be read before the session is removed, because the service still needs it to
  // end the session on its side.
  EXPECT_EQ(out[0].header("Authorization"), std::string("Bearer ") + kFakeCloudToken);
  EXPECT_EQ(status(), R"({"connected":false})");

  // A refused sign-out is answered; the session is gone all the same.
  ASSERT_TRUE(call("cloud_device_start").ok());
  ASSERT_EQ(*poll_later(), R"({"connected":true})");
  fake.script("/api/auth/sign-out", CloudReply{500, R"({"message":"稍后再试"})"});
  // The message of the service's reply is passed on as the error text. A caller must not take this
  // error to mean that the user is still signed in.
  EXPECT_EQ(error("cloud_logout"), "稍后再试");
  EXPECT_EQ(status(), R"({"connected":false})");

  // Locked: the read's text, and the login in progress is cancelled anyway.
  ASSERT_TRUE(call("cloud_device_start").ok());
  ASSERT_EQ(ok("lock_vault"), "null");
  // The lock cancelled the login started before it, so a second one is started to give the
  // sign-out something to cancel.
  ASSERT_TRUE(call("cloud_device_start").ok());
  EXPECT_EQ(error("cloud_logout"), "Vault 已锁定");
  // The sign-out failed on the locked vault, but the login was dropped regardless; a poll that
  // still knew it would have gone on to ask for a token.
  EXPECT_EQ(error("cloud_device_poll"), "请先发起桌面登录");
}

TEST_F(CloudCommandsTest, PaymentPagesOpenOnlyOnThePaymentHosts) {
  EXPECT_EQ(ok("cloud_open_payment", R"({"url":"https://checkout.stripe.com/c/pay/cs_1"})"), "null");
  // The right host is not enough; the scheme must be https too.
  EXPECT_EQ(error("cloud_open_payment", R"({"url":"http://checkout.stripe.com/c"})"), "付款地址无效");
  EXPECT_EQ(error("cloud_open_payment", R"({"url":"https://evil.example/c"})"), "付款地址无效");
  opener.works = false;
  EXPECT_EQ(error("cloud_open_payment", R"({"url":"https://billing.stripe.com/p/1"})"), "无法打开付款页面");
  // The opener records what it was asked to open even when it fails, so the second address is
  // listed. The two refused ones are missing because they never got that far.
  EXPECT_EQ(opener.opened,
            (std::vector<std::string>{"https://checkout.stripe.com/c/pay/cs_1", "https://billing.stripe.com/p/1"}));
}

TEST_F(CloudCommandsTest, TheCloudCommandsAreTasksWithTheirOwnTexts) {
  // These four talk to the service and may wait long for a reply, so they run as tasks. Opening a
  // payment page sends no request to it and runs synchronously.
  for (const char* name : {"cloud_device_start", "cloud_device_poll", "cloud_request", "cloud_logout"}) {
    EXPECT_EQ(host.runs_of(name), Runs::Async) << name;
  }
  EXPECT_EQ(host.runs_of("cloud_open_payment"), Runs::Sync);
}

}  // namespace
}  // namespace tarnu::commands

namespace tarnu::commands {
namespace {

// The same sign-in against a real Secret Service (a GNOME keyring in a
// private D-Bus session; the CTest entry cloud_device_unlock_secret_service).
class SecretServiceCloudSignIn : public CloudCommandsTest {
 protected:
  void SetUp() override {
    // The skip returns before the cloud setup and the test body does not run, but TearDown still
    // does.
    if (std::getenv("TARNU_SECRET_SERVICE") == nullptr)
      GTEST_SKIP() << "needs the keyring session of its CTest entry";
    CloudCommandsTest::SetUp();
    (void)state.vault->with([](store::VaultSession& s) -> Result<bool> {
      // The real protector has to be in place before device unlock is switched on, so that the
      // unlock file is made with the same key service the poll will use later.
      s.set_device_protector(platform::make_secret_service_protector("tarnu cloud test"));
      return true;
    });
    create_vault();
    ASSERT_EQ(ok("set_device_unlock", R"({"enabled":true})"), "null");
    ASSERT_EQ(ok("lock_vault"), "null");
    // Leaves a login in progress over a locked vault, so each test begins with its poll.
    ASSERT_TRUE(call("cloud_device_start").ok());
  }
  std::string db_path() {
    return *state.vault->with([](store::VaultSession& s) -> Result<std::string> { return s.db_path(); });
  }
};

TEST_F(SecretServiceCloudSignIn, SwitchedOnThePollUnlocksAndStores) {
  EXPECT_EQ(*poll_later(), R"({"connected":true})");
  EXPECT_FALSE(parked());
  EXPECT_NE(status().find(R"("connected":true)"), std::string::npos);
}

TEST_F(SecretServiceCloudSignIn, ATamperedUnlockFileParksTheSessionForTheNextUnlock) {
  std::string file = store::device_unlock_path(db_path());
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // A missing file would read as empty, so this also proves that switching device unlock on wrote
  // one, and it keeps the index below in range.
  ASSERT_GT(bytes.size(), 10u);
  // XOR with a value other than zero always changes the byte, and the length stays the same: in a
  // file of 100 bytes, byte 50 would go from 0x00 to 0x55.
  bytes[bytes.size() / 2] ^= 0x55;
  // The stream is a temporary that closes at the end of this statement, so the changed bytes are
  // in the file before the poll reads it.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_EQ(*poll_later(), R"({"connected":true})");
  EXPECT_TRUE(parked());
  EXPECT_EQ(error("load_snapshot"), "Vault 已锁定");
  // The password opens the vault without the damaged file, and the waiting session is stored on
  // the way.
  ASSERT_EQ(ok("unlock_vault", R"({"password":"correct horse battery"})"), "null");
  EXPECT_FALSE(parked());
  EXPECT_NE(status().find(R"("connected":true)"), std::string::npos);
}

TEST_F(SecretServiceCloudSignIn, AParkedSessionThatEndedIsDroppedAtUnlock) {
  std::remove(store::device_unlock_path(db_path()).c_str());  // the poll cannot unlock
  // The token is valid for one second, long enough to be parked and short enough to end before the
  // unlock.
  fake.script("/api/auth/device/token",
              CloudReply{200, std::string(R"({"access_token":")") + kFakeCloudToken + R"(","expires_in":1})"});
  EXPECT_EQ(*poll_later(), R"({"connected":true})");
  ASSERT_TRUE(parked());
  std::this_thread::sleep_for(1100ms);
  // The unlock answers with an error although it opened the vault: the text is about the dropped
  // session. A caller that takes any error here as still locked would be wrong.
  EXPECT_EQ(error("unlock_vault", R"({"password":"correct horse battery"})"), "官网登录已过期，请重新登录");
  EXPECT_TRUE(call("load_snapshot").ok()) << "the vault is open all the same";
  EXPECT_EQ(status(), R"({"connected":false})");
}

}  // namespace
}  // namespace tarnu::commands
