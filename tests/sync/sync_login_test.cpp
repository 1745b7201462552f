// The sync-server sign-in and linking against the fake sync server (device
// endpoints, ticket exchange) and the TLS fake cloud: the checks of user
// codes, tokens and server ids, each refusal's text with the settings left
// as they were, the server's pace on a test clock, and what is stored.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "cloud/cloud_api.hpp"
#include "fake_sync_server.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/fake_cloud_seams.hpp"
#include "support/fake_cloud_server.hpp"
#include "sync/server_login.hpp"
#include "sync/sync_settings.hpp"
#include "sync_fixture.hpp"

namespace tarnu::sync {
namespace {

using namespace std::chrono_literals;
using tarnu::testing::CloudReply;
using tarnu::testing::FakeCloudServer;
using testing::FakeSyncServer;
using testing::kConnectPath;
using testing::kDeviceCodePath;
using testing::kDeviceTokenPath;
using testing::kFakeSyncDeviceCode;
using testing::kFakeSyncTicket;
using testing::LoginReply;

// A personal server's token: the build's prefix and 20 more bytes.
const std::string kServerToken = std::string(server_token_prefix()) + "0123456789abcdefghij";
// The id link() sends unless a test gives another. Its hexadecimal digits are upper case, so the
// plain linking tests also show that such an id is accepted.
constexpr const char* kServerId = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

// Success becomes the empty string, so one EXPECT_EQ covers both outcomes and a table row can hold
// "" for a call that is to succeed.
template <class T>
std::string error_of(const Result<T>& result) {
  return result.ok() ? std::string() : result.error();
}

// The pace record as an entry keeps it, with a lock of its own.
class HeldPacing : public ServerLoginPacing {
 public:
  // Runs `use` with the mutex held, so a caller's read and change of the record are one step.
  // `use` must not call with_record() again: std::mutex is not recursive. This version has nothing
  // to load or save and so cannot fail.
  Result<void> with_record(const std::function<void(PaceRecord&)>& use) override {
    std::lock_guard lock(mutex);
    use(record);
    return {};
  }
  std::mutex mutex;
  // The tests look at it directly between calls, without the mutex. It is empty until a login is
  // paced, and empty again once the login has finished.
  PaceRecord record;
};

// One sign-in from both ends: start() asks the fake server for a code and fills `pacing`; poll()
// consults `pacing`, asks the server when a request is due, and on success writes the target into
// the vault's session. Time is the fixture's own clock, so intervals of up to 900 s pass without
// waiting.
class SyncLoginTest : public testing::SyncVault {
 protected:
  // The base class makes the vault first; the server must be listening before a test takes its
  // origin, which holds the port.
  void SetUp() override {
    SyncVault::SetUp();
    ASSERT_TRUE(server.start());
    platform::set_steady_clock_for_testing([this] { return platform::SteadyTime(clock_ns.load()); });
  }
  // The clock function captures this fixture, so it has to be taken out before the fixture is
  // destroyed; left in place, a later test would read a dead object.
  void TearDown() override { platform::set_steady_clock_for_testing(nullptr); }

  // Seconds convert to nanoseconds on the way in: advance(5s) adds 5,000,000,000 to clock_ns.
  void advance(std::chrono::nanoseconds by) { clock_ns += by.count(); }
  Result<ServerLoginStart> start() { return start_server_login(server.origin(), pacing); }
  // Polls with the fake server's fixed device code, not with one a start returned, so it also
  // works where no start was made. `automatic` ends up as the last field of the stored Config.
  Result<json::Value> poll(bool automatic = false) {
    return poll_server_login(session, pacing, server.origin(), kFakeSyncDeviceCode, automatic);
  }
  // A poll one page tick (5 s) later; its answer as compact text.
  std::string poll_later(bool automatic = false) {
    // The clock moves before the poll: the first call after a start is already 5 s after it, which
    // is the shortest interval, so a login with that interval is due at this very call.
    advance(5s);
    Result<json::Value> answer = poll(automatic);
    return answer.ok() ? json::to_compact_text(*answer) : "error: " + answer.error();
  }
  // An empty answer means that nothing is stored or that loading failed; the EXPECT tells the two
  // apart by failing the test. Tests that dereference the answer need a successful store before
  // it.
  std::optional<State> stored() {
    Result<std::optional<State>> state = load_sync_state(session);
    EXPECT_TRUE(state.ok()) << state.error();
    return state.ok() ? std::move(*state) : std::nullopt;
  }
  // Counts what reached the server. A poll held back by the pace and one the server answered as
  // pending both read {"pending":true}, so this count is what separates them.
  size_t token_requests() { return server.login.requests_of(kDeviceTokenPath).size(); }

  // Given the token it is to hand out, which the tests then look for in the stored Config.
  FakeSyncServer<> server{kServerToken};
  HeldPacing pacing;
  // Atomic because the fake server stamps its requests by this clock too, while handling them
  // outside the test's thread.
  std::atomic<int64_t> clock_ns{std::chrono::nanoseconds(1h).count()};
};

// A code is at most 32 characters of ASCII letters, digits and dashes: 32 pass and 33 do not, and
// a blank, an underscore or a two-byte UTF-8 letter is refused. A missing code fails although an
// empty one passes, so callers must keep the two apart.
TEST(ServerLoginChecks, UserCodes) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"ABCD-1234", true},
      {"", true},  // an empty code passes
      {std::string(32, 'a'), true},
      {std::string(33, 'a'), false},
      {"AB CD", false},
      {"AB_CD", false},
      {"\xC3\xA9", false},
      {std::nullopt, false},
  };
  for (const auto& [code, passes] : cases) {
    // Both arms need one type, hence the explicit optional. The view points into the table's
    // string, which outlives the call.
    std::optional<std::string> checked =
        check_server_user_code(code ? std::optional<std::string_view>(*code) : std::nullopt);
    EXPECT_EQ(checked.has_value(), passes) << code.value_or("(none)");
    if (passes) {
      // An accepted code comes back unchanged, neither trimmed nor put into another case.
      EXPECT_EQ(*checked, *code);
    }
  }
}

// The length counts the prefix: 4 + 196 = 200 bytes is the longest that passes, and 4 + 197 = 201
// is refused. The prefix must stand at the very start, so one more byte before it fails.
TEST(ServerLoginChecks, TokensNeedThePrefixAndALengthOf4To200) {
  const std::string prefix(server_token_prefix());
  // The lengths in the table below add up only for a prefix of four bytes, so the test stops here
  // if that changes.
  ASSERT_EQ(prefix.size(), 4u);
  EXPECT_EQ(prefix.back(), '_');
  std::string other = prefix;
  // Picks a first byte that differs whatever the prefix is: 'b' if it starts with 'a', otherwise
  // 'a'.
  other[0] = other[0] == 'a' ? 'b' : 'a';
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {prefix, true},  // exactly the four prefix characters
      {prefix + std::string(196, 'x'), true},
      {prefix + std::string(197, 'x'), false},  // 201 bytes
      {other + "0123456789", false},
      {prefix.substr(0, 3), false},
      {"x" + prefix + "0123", false},
      {std::nullopt, false},
  };
  for (const auto& [token, passes] : cases) {
    std::optional<std::string> checked =
        check_server_token(token ? std::optional<std::string_view>(*token) : std::nullopt);
    EXPECT_EQ(checked.has_value(), passes) << token.value_or("(none)");
  }
}

// The forms are 36 characters with dashes, 32 digits without, the dashed form in braces, and the
// dashed form after "urn:uuid:". Digits may mix cases. Braces around the undashed form fail, and
// so does a 36-character id with its first dash one place late: the right length is not enough.
TEST(ServerLoginChecks, ServerIdsInTheirFourForms) {
  const std::pair<const char*, bool> cases[] = {
      {"3f2504e0-4f89-11d3-9a0c-0305e82c3301", true},
      {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", true},
      {"3f2504E04f8911d39a0c0305e82c3301", true},
      {"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", true},
      {"urn:uuid:3f2504e0-4f89-11d3-9a0c-0305E82C3301", true},
      {"URN:UUID:3f2504e0-4f89-11d3-9a0c-0305e82c3301", false},  // the prefix only in lower case
      {"urn:UUID:3f2504e0-4f89-11d3-9a0c-0305e82c3301", false},
      {"{3f2504e0-4f89-11d3-9a0c-0305e82c3301", false},
      {"(3f2504e0-4f89-11d3-9a0c-0305e82c3301)", false},
      {"{3f2504e04f8911d39a0c0305e82c3301}", false},
      {"3f2504e0-4f89-11d3-9a0c-0305e82c330g", false},
      {"3f2504e04-f89-11d3-9a0c-0305e82c3301", false},
      {"3f2504e0-4f89-11d3-9a0c-0305e82c33012", false},
      {"3f2504e0-4f89-11d3-9a0c-0305e82c330", false},
      {"", false},
  };
  for (const auto& [id, passes] : cases) EXPECT_EQ(is_server_id(id), passes) << id;
}

TEST_F(SyncLoginTest, StartAsksForACodeAndAnswersWhatThePagePollsWith) {
  // The trailing slash is accepted and dropped: the answer below holds the bare origin, and the
  // verification address has a single slash.
  Result<ServerLoginStart> started = start_server_login(server.origin() + "/", pacing);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(json::to_compact_text(json::record_to_value(*started)),
            R"({"deviceCode":"sync-device-1","url":")" + server.origin() +
                R"(","userCode":"WXYZ-5678","verificationUrl":")" + server.origin() +
                R"(/?device=1&user_code=WXYZ-5678"})");
  auto sent = server.login.requests_of(kDeviceCodePath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"client_id":"varnello-sync"})");
  EXPECT_EQ(sent[0].content_type, "application/json");
  // No token exists yet at this step, so the request carries no credentials.
  EXPECT_EQ(sent[0].authorization, "");
  EXPECT_FALSE(stored().has_value()) << "a start stores no target";
  // An address with a path is refused, unlike the bare slash above.
  EXPECT_EQ(error_of(start_server_login(server.origin() + "/path", pacing)),
            "填写服务器 IP＋端口或域名，远程连接需要 HTTPS");
  // Plain HTTP is refused for this host name, though the loopback address of the fake server
  // passes with it.
  EXPECT_EQ(error_of(start_server_login("http://sync.example", pacing)),
            "填写服务器 IP＋端口或域名，远程连接需要 HTTPS");
}

TEST_F(SyncLoginTest, AnAddressWithoutSchemeIsReachedOverHttps) {
  const tarnu::testing::TestCertificates& certs = tarnu::testing::test_certificates();
  ASSERT_TRUE(certs.made);
  FakeSyncServer<httplib::SSLServer> tls(kServerToken, certs.cert_file.c_str(), certs.key_file.c_str());
  ASSERT_TRUE(tls.start());
  // Leaves host and port, as a user would type them; the scheme has to come from
  // start_server_login itself.
  const std::string typed = tls.origin().substr(std::string("https://").size());
  // The blanks around the address are to be trimmed. The CA file is handed over because the
  // server's certificate is one made for the tests, which the system's own list would not vouch
  // for.
  Result<ServerLoginStart> started =
      start_server_login("  " + typed + "  ", pacing, SyncNetwork{10s, certs.ca_file});
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started->url, "https://" + typed);
  EXPECT_EQ(tls.login.requests_of(kDeviceCodePath).size(), 1u);
}

// A start takes no session and so needs no vault; a poll does, since it is the step that stores
// the target.
TEST_F(SyncLoginTest, StartWorksWithTheVaultLocked) {
  session.lock_session();
  ASSERT_TRUE(start().ok());
  EXPECT_EQ(poll_later(), "error: Vault 已锁定，请重新解锁");
  EXPECT_EQ(token_requests(), 0u) << "the locked vault answers before any request";
  ASSERT_TRUE(session.unlock_with_password(testing::kPassword).ok());
  // The refused poll did not end the login: after unlocking, the next tick sends a request for the
  // same device code.
  EXPECT_EQ(poll_later(), R"({"pending":true})");
  EXPECT_EQ(token_requests(), 1u);
}

struct StartReply {
  const char* name;
  LoginReply reply;
  const char* error;  // "" when the start succeeds
};

// SyncLoginTest already derives from the test class, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second test base.
class ServerLoginStartReplies : public SyncLoginTest, public ::testing::WithParamInterface<StartReply> {};

TEST_P(ServerLoginStartReplies, AreCheckedBeforeAnythingIsRecorded) {
  // A queued reply is served in place of the fake server's own answer on that path.
  server.login.queue(kDeviceCodePath, GetParam().reply);
  Result<ServerLoginStart> started = start();
  EXPECT_EQ(error_of(started), GetParam().error);
  // The record is made after the reply has passed its checks, so a refused start leaves no pace
  // behind for later polls to follow.
  EXPECT_EQ(pacing.record.has_value(), started.ok());
}

// A device code must be a string of 1 to 500 bytes: 500 pass, 501 do not. The status counts before
// the body, as the 503 row has valid codes and still fails. JSON of the wrong shape, such as [],
// is reported as a missing device code.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerLoginStartReplies,
    ::testing::Values(StartReply{"Refused", {503, R"({"device_code":"d","user_code":"U"})"}, "服务器授权暂不可用"},
                      StartReply{"NotJson", {200, "<html>"}, "服务器响应无效"},
                      StartReply{"NoDeviceCode", {200, R"({"user_code":"U"})"}, "设备码无效"},
                      StartReply{"EmptyDeviceCode", {200, R"({"device_code":"","user_code":"U"})"}, "设备码无效"},
                      StartReply{"NumberDeviceCode", {200, R"({"device_code":7,"user_code":"U"})"}, "设备码无效"},
                      StartReply{"LongDeviceCode",
                                 {200, R"({"device_code":")" + std::string(501, 'd') + R"(","user_code":"U"})"},
                                 "设备码无效"},
                      StartReply{"LongestDeviceCode",
                                 {200, R"({"device_code":")" + std::string(500, 'd') + R"(","user_code":"U"})"},
                                 ""},
                      StartReply{"NoUserCode", {200, R"({"device_code":"d"})"}, "显示码无效"},
                      StartReply{"UserCodeBlank", {200, R"({"device_code":"d","user_code":"A B"})"}, "显示码无效"},
                      StartReply{"UserCodeLong",
                                 {200, R"({"device_code":"d","user_code":")" + std::string(33, 'A') + "\"}"},
                                 "显示码无效"},
                      StartReply{"NotAnObject", {200, "[]"}, "设备码无效"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SyncLoginTest, AnEmptyUserCodePasses) {
  server.login.queue(kDeviceCodePath, {200, R"({"device_code":"d","user_code":""})"});
  Result<ServerLoginStart> started = start();
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started->user_code, "");
  // The parameter stays in the address with nothing after it, rather than being left out.
  EXPECT_TRUE(started->verification_url.ends_with("user_code=")) << started->verification_url;
}

TEST_F(SyncLoginTest, NoServerAnswersConnectFailed) {
  // The handler returns without writing a reply, so the client gets a connection but no answer;
  // both steps report that with the same text.
  testing::RawReplyServer silent([](int, testing::RawReplyServer&) {});
  const std::string origin = "http://127.0.0.1:" + std::to_string(silent.port);
  EXPECT_EQ(error_of(start_server_login(origin, pacing)), "连接服务器失败");
  EXPECT_EQ(error_of(poll_server_login(session, pacing, origin, "code", false)), "连接服务器失败");
}

TEST_F(SyncLoginTest, ConfirmedSignInStoresTheServerTarget) {
  ASSERT_TRUE(start().ok());
  EXPECT_EQ(poll_later(true), R"({"pending":true})");
  // From here on the server answers a poll with the token. The poll before it was told to wait,
  // and the login went on with the same device code.
  server.login.approve();
  EXPECT_EQ(poll_later(true), R"({"pending":false,"status":{"automatic":true,"configured":true,"conflicts":[],)"
                              R"("kind":"server","lastSync":null,"url":")" +
                                  server.url() + R"(","username":""}})");
  auto polls = server.login.requests_of(kDeviceTokenPath);
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(
      polls[0].body,
      R"({"client_id":"varnello-sync","device_code":"sync-device-1","grant_type":"urn:ietf:params:oauth:grant-type:device_code"})");
  EXPECT_EQ(polls[0].authorization, "");
  std::optional<State> state = stored();
  ASSERT_TRUE(state.has_value());
  // The token takes the password's place and the user name stays empty; the URL is the server's
  // sync address, not the bare origin the user gave. The last field is the `automatic` flag given
  // to the poll that got the token.
  EXPECT_EQ(state->config, Config("server", server.url(), "", kServerToken, true));
  EXPECT_FALSE(pacing.record.has_value()) << "the finished login's pace is dropped";
}

struct PollReply {
  const char* name;
  LoginReply reply;
  const char* answer;  // compact JSON, or the error text
  // Rows that wait or fail leave it false; the one row whose token is accepted sets it.
  bool stores = false;
};

class ServerLoginPollReplies : public SyncLoginTest, public ::testing::WithParamInterface<PollReply> {};

TEST_P(ServerLoginPollReplies, AnswerTheirText) {
  ASSERT_TRUE(start().ok());
  server.login.queue(kDeviceTokenPath, GetParam().reply);
  // Reaches the 5 s interval. Without it the poll would be held back, answer {"pending":true} by
  // itself and leave the queued reply unread.
  advance(5s);
  Result<json::Value> answer = poll();
  std::string expected = GetParam().answer;
  if (size_t at = expected.find("http://127.0.0.1:PORT"); at != std::string::npos) {
    expected.replace(at, 21, server.origin());
  }
  EXPECT_EQ(answer.ok() ? json::to_compact_text(*answer) : answer.error(), expected);
  EXPECT_EQ(stored().has_value(), GetParam().stores) << "a failure leaves the settings as they were";
}

// Waiting is told by the "error" field, whatever the refusing status: slow_down with 400 and
// authorization_pending with 428 both mean pending. The same word in "message" or as plain text
// ends the login. The token is read from "access_token" and may have 1 to 8192 bytes; unlike the
// token of a ticket exchange it needs no prefix, as the longest row shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerLoginPollReplies,
    ::testing::Values(
        PollReply{"SlowDown", {400, R"({"error":"slow_down"})"}, R"({"pending":true})"},
        PollReply{"Pending", {428, R"({"error":"authorization_pending"})"}, R"({"pending":true})"},
        PollReply{"Denied", {400, R"({"error":"access_denied"})"}, "授权已过期或被拒绝，请重新连接"},
        PollReply{"NoError", {400, R"({"message":"slow_down"})"}, "授权已过期或被拒绝，请重新连接"},
        PollReply{"RefusedNotJson", {400, "slow_down"}, "授权响应无效"},
        PollReply{"NotJson", {200, "token"}, "授权响应无效"},
        PollReply{"NoToken", {200, R"({"token":"t"})"}, "授权会话缺失"},
        PollReply{"EmptyToken", {200, R"({"access_token":""})"}, "授权会话缺失"},
        PollReply{"LongToken", {200, R"({"access_token":")" + std::string(8193, 't') + "\"}"}, "授权会话缺失"},
        PollReply{"LongestToken",
                  {200, R"({"access_token":")" + std::string(8192, 't') + "\"}"},
                  R"({"pending":false,"status":{"automatic":false,"configured":true,"conflicts":[],"kind":"server",)"
                  R"("lastSync":null,"url":"http://127.0.0.1:PORT/api/sync","username":""}})",
                  true}),
    [](const auto& row) { return std::string(row.param.name); });

// An empty or 501-byte device code and an address of another scheme are refused locally, which the
// count of zero requests confirms.
TEST_F(SyncLoginTest, ThePollsOwnChecksComeFirst) {
  EXPECT_EQ(error_of(poll_server_login(session, pacing, server.origin(), "", false)), "设备码无效");
  EXPECT_EQ(error_of(poll_server_login(session, pacing, server.origin(), std::string(501, 'd'), false)),
            "设备码无效");
  EXPECT_EQ(error_of(poll_server_login(session, pacing, "ftp://127.0.0.1", "d", false)),
            "填写服务器 IP＋端口或域名，远程连接需要 HTTPS");
  EXPECT_EQ(token_requests(), 0u);
}

// A server that keeps RFC 8628's pace: the first poll comes too soon and is
// told to slow down; the application then waits 10 s between requests and
// the token arrives.
TEST_F(SyncLoginTest, ASlowDownStretchesThePaceAndTheTokenArrives) {
  ASSERT_TRUE(start().ok());
  server.login.queue(kDeviceTokenPath, {400, R"({"error":"slow_down"})"});
  std::vector<std::string> answers;
  // The request at 5 s is told to slow down, the tick at 10 s is held back, 15 s asks again, 20 s
  // is held back, and 25 s (tick 4, just approved) gets the token. The limit of 8 ticks ends the
  // loop if no token comes.
  for (int tick = 0; tick < 8 && !stored(); ++tick) {
    if (tick == 4) server.login.approve();
    answers.push_back(poll_later());
  }
  ASSERT_TRUE(stored().has_value()) << "the token arrives";
  auto polls = server.login.requests_of(kDeviceTokenPath);
  ASSERT_GE(polls.size(), 2u);
  // The request times are on the test clock, so the gaps are those the server would see.
  for (size_t i = 1; i < polls.size(); ++i) {
    EXPECT_GE(polls[i].at - polls[i - 1].at, 10s) << "request " << i;
  }
  // Leaves out the last answer, the one with the stored target. Writing i + 1 < size() rather than
  // i < size() - 1 avoids unsigned wrap-around on an empty list.
  for (size_t i = 0; i + 1 < answers.size(); ++i) EXPECT_EQ(answers[i], R"({"pending":true})") << i;
}

TEST_F(SyncLoginTest, ALongerIntervalOfTheServerIsKept) {
  // Set before the start, since the interval travels in the reply to it.
  server.login.set_interval(10);
  server.login.approve();
  ASSERT_TRUE(start().ok());
  // The sign-in is already approved, so a request now would bring the token: pending at 5 s and at
  // 9 s comes from the application's own pace.
  EXPECT_EQ(poll_later(), R"({"pending":true})");
  advance(4s);
  EXPECT_EQ(json::to_compact_text(*poll()), R"({"pending":true})");
  EXPECT_EQ(token_requests(), 0u) << "no request before 10 s";
  advance(1s);
  // The first 17 characters are exactly {"pending":false, and the status follows them.
  EXPECT_EQ(json::to_compact_text(*poll()).substr(0, 17), R"({"pending":false,)");
}

// Whole numbers are held within 5 to 900: 3 becomes 5 and 901 becomes 900, while 6 stays. A
// fraction, a quoted number or a negative one gives 5.
TEST_F(SyncLoginTest, IntervalsAreBoundedTo5And900Seconds) {
  const std::pair<const char*, std::chrono::seconds> cases[] = {
      {"3", 5s}, {"5", 5s}, {"6", 6s}, {"900", 900s}, {"901", 900s}, {"7.5", 5s}, {"\"10\"", 5s}, {"-10", 5s},
  };
  for (const auto& [given, interval] : cases) {
    // `given` goes into the JSON unquoted, so the row "\"10\"" arrives as a string and the others
    // as numbers.
    server.login.queue(kDeviceCodePath,
                       {200, std::string(R"({"device_code":"d","user_code":"U","interval":)") + given + "}"});
    ASSERT_TRUE(start().ok());
    ASSERT_TRUE(pacing.record.has_value());
    // One record serves all the rows, so each start must replace the interval left by the one
    // before.
    EXPECT_EQ(pacing.record->interval, interval) << given;
  }
}

TEST_F(SyncLoginTest, APollOfAnUnrecordedLoginIsPacedFromThen) {
  // The program started again since the start: no record.
  ASSERT_EQ(poll_later(), R"({"pending":true})");
  // With no record there is nothing to wait for and the poll is sent at once; it also begins a
  // pace, so the poll 4 s later is held back by the 5 s interval and the count stays at 1.
  EXPECT_EQ(token_requests(), 1u);
  advance(4s);
  EXPECT_EQ(json::to_compact_text(*poll()), R"({"pending":true})");
  EXPECT_EQ(token_requests(), 1u);
}

// Linking takes two servers: the cloud, asked with the account's session, names the personal
// server and gives a ticket; the personal server exchanges that ticket for the token that is
// stored. No device code or pace is involved.
class SyncLinkTest : public SyncLoginTest {
 protected:
  void SetUp() override {
    // The base class starts the personal server first, because the cloud's reply has to hold its
    // origin.
    SyncLoginTest::SetUp();
    ASSERT_TRUE(tarnu::testing::start_pointed_cloud(cloud));
    cloud.set_sync_server(server.origin(), kFakeSyncTicket);
  }
  // The session's end is one hour (3,600,000 ms) ahead on the wall clock; the test clock has no
  // part in it.
  void sign_in() {
    ASSERT_TRUE(session
                    .store_cloud_session(domain::CloudSession{tarnu::testing::kFakeCloudToken, "me@example.com",
                                                              cloud::unix_ms_now() + 3600000})
                    .ok());
  }
  // Gives the status or the error as one string, so that a table row needs a single expected text.
  std::string link(std::string_view id = kServerId) {
    Result<SyncStatus> status = connect_cloud_server(session, id);
    return status.ok() ? json::to_compact_text(sync_status_to_value(*status)) : status.error();
  }
  // Zero here means that a refusal came before the cloud was asked.
  size_t ticket_requests() { return cloud.requests_of("/api/account/sync-ticket").size(); }

  FakeCloudServer cloud;
};

TEST_F(SyncLinkTest, LinksThePersonalServerTheAccountNames) {
  sign_in();
  EXPECT_EQ(link("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"),
            R"({"automatic":true,"configured":true,"conflicts":[],"kind":"server","lastSync":null,"url":")" +
                server.url() + R"(","username":""})");
  auto asked = cloud.requests_of("/api/account/sync-ticket");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].body, R"({"id":"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"})") << "sent as given";
  EXPECT_EQ(asked[0].header("Authorization"), std::string("Bearer ") + tarnu::testing::kFakeCloudToken);
  auto exchanged = server.login.requests_of(kConnectPath);
  ASSERT_EQ(exchanged.size(), 1u);
  EXPECT_EQ(exchanged[0].body, R"({"name":"官网账户设备","ticket":"sync-ticket-1"})");
  // The account's token goes to the cloud alone; the personal server gets just the ticket.
  EXPECT_EQ(exchanged[0].authorization, "");
  std::optional<State> state = stored();
  ASSERT_TRUE(state.has_value());
  // The same kind of Config a sign-in stores, with `automatic` on although link() passes no such
  // flag.
  EXPECT_EQ(state->config, Config("server", server.url(), "", kServerToken, true));
}

TEST_F(SyncLinkTest, NeedsAnActiveCloudSession) {
  EXPECT_EQ(link(), "请先在设置中登录官网账户");
  // The end is read before link() runs, so by then the present is equal or later; a session must
  // end strictly after now to count.
  ASSERT_TRUE(session
                  .store_cloud_session(
                      domain::CloudSession{tarnu::testing::kFakeCloudToken, "me@example.com", cloud::unix_ms_now()})
                  .ok());
  EXPECT_EQ(link(), "请先在设置中登录官网账户") << "a session that ends now is over";
  // The stored session has ended as well, yet the answer is about the lock: that check comes
  // first.
  session.lock_session();
  EXPECT_EQ(link(), "Vault 已锁定，请重新解锁");
  EXPECT_EQ(ticket_requests(), 0u);
}

TEST_F(SyncLinkTest, AnIdThatIsNoUuidSendsNothing) {
  sign_in();
  for (const char* id : {"URN:UUID:3f2504e0-4f89-11d3-9a0c-0305e82c3301", "server-1", ""}) {
    EXPECT_EQ(link(id), "服务器标识无效") << id;
  }
  EXPECT_EQ(ticket_requests(), 0u);
  // With the same session and servers a proper id links, so the refusals above were due to the ids
  // alone.
  EXPECT_EQ(link(kServerId).substr(0, 14), R"({"automatic":t)") << "upper-case hexadecimal digits pass";
}

// A row overrides one step and leaves the other, written as {}, to the fake server. `answer` is a
// std::string because one row computes its text.
struct LinkReply {
  const char* name;
  std::optional<CloudReply> ticket;    // none: the fake cloud's own
  std::optional<LoginReply> exchange;  // none: the fake server's own
  std::string answer;
};

class SyncLinkReplies : public SyncLinkTest, public ::testing::WithParamInterface<LinkReply> {};

TEST_P(SyncLinkReplies, RefuseAndLeaveTheSettingsAsTheyWere) {
  sign_in();
  if (GetParam().ticket) cloud.queue("/api/account/sync-ticket", *GetParam().ticket);
  if (GetParam().exchange) server.login.queue(kConnectPath, *GetParam().exchange);
  EXPECT_EQ(link(), GetParam().answer);
  // No baseline or target existed before, so a failed link must leave the state absent, not half
  // filled.
  EXPECT_FALSE(stored().has_value());
}

// The first rows fail on the cloud's reply, before the exchange: a bad address or ticket is
// refused without contacting the named server. The later rows fail on the exchange. A refusal's
// own "message" is passed on to the user and a fixed text stands in when there is none. The token
// is read from "token" and must pass the prefix and length check.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncLinkReplies,
    ::testing::Values(
        LinkReply{"CloudRefuses", CloudReply{403, R"({"message":"服务器不属于此账户"})"}, {}, "服务器不属于此账户"},
        LinkReply{"NoUrl", CloudReply{200, R"({"ticket":"t"})"}, {}, "服务器地址缺失"},
        LinkReply{"UrlNumber", CloudReply{200, R"({"ticket":"t","url":5})"}, {}, "服务器地址缺失"},
        LinkReply{"UrlWithPath",
                  CloudReply{200, R"({"ticket":"t","url":"https://sync.example/x"})"},
                  {},
                  "填写服务器 IP＋端口或域名，远程连接需要 HTTPS"},
        LinkReply{"NoTicket", CloudReply{200, R"({"url":"https://sync.example"})"}, {}, "连接授权缺失"},
        LinkReply{"LongTicket",
                  CloudReply{200, R"({"url":"https://sync.example","ticket":")" + std::string(4097, 't') + "\"}"},
                  {},
                  "连接授权缺失"},
        LinkReply{"ExchangeRefusedWithMessage", {}, LoginReply{403, R"({"message":"设备已被移除"})"}, "设备已被移除"},
        LinkReply{"ExchangeRefusedLongMessage",
                  {},
                  LoginReply{403, R"({"message":")" + std::string(100, 'x') +
                                      [] {
                                        // Each of these characters takes three bytes in UTF-8: the
                                        // message has 100 + 500 = 600 characters in 1600 bytes.
                                        std::string s;
                                        for (int i = 0; i < 500; ++i) s += "字";
                                        return s;
                                      }() +
                                      "\"}"},
                  std::string(100, 'x') +
                      [] {
                        // The text is cut to 500 characters, 100 + 400, which are 1300 bytes. A
                        // cut at 500 bytes would keep 133 of these characters and split the next.
                        std::string s;
                        for (int i = 0; i < 400; ++i) s += "字";
                        return s;
                      }()},
        LinkReply{"ExchangeRefusedWithoutMessage",
                  {},
                  LoginReply{409, R"({"error":"x"})"},
                  "个人服务器拒绝连接，请在服务器设置中重新关联官网账户"},
        LinkReply{"ExchangeNotJson", {}, LoginReply{200, "ok"}, "个人服务器响应无效"},
        LinkReply{"TokenMissing", {}, LoginReply{200, R"({"access_token":"vsk_1234"})"}, "同步授权无效"},
        LinkReply{"TokenOtherPrefix", {}, LoginReply{200, R"({"token":"abc_0123456789"})"}, "同步授权无效"},
        LinkReply{
            "TokenLong",
            {},
            LoginReply{200, R"({"token":")" + std::string(server_token_prefix()) + std::string(197, 'x') + "\"}"},
            "同步授权无效"}),
    [](const auto& row) { return std::string(row.param.name); });

// Four bytes is the lower bound of the token check, and it holds for the exchange too: nothing has
// to follow the prefix.
TEST_F(SyncLinkTest, ATokenOfJustThePrefixIsStored) {
  sign_in();
  server.login.queue(kConnectPath, {200, R"({"token":")" + std::string(server_token_prefix()) + "\"}"});
  EXPECT_EQ(link().substr(0, 14), R"({"automatic":t)");
  EXPECT_EQ(stored()->config.password, server_token_prefix());
}

TEST_F(SyncLinkTest, NoReplyFromThePersonalServer) {
  sign_in();
  // Accepts the connection but writes no reply. The cloud's answer below names it, so the ticket
  // step succeeds and the failure belongs to the exchange, which has a text different from the
  // sign-in's.
  testing::RawReplyServer silent([](int, testing::RawReplyServer&) {});
  cloud.queue("/api/account/sync-ticket",
              CloudReply{200, R"({"ticket":"t","url":"http://127.0.0.1:)" + std::to_string(silent.port) + "\"}"});
  EXPECT_EQ(link(), "个人服务器连接失败");
}

TEST_F(SyncLinkTest, LinkingTheSameServerKeepsTheBaselineAnotherDropsIt) {
  sign_in();
  ASSERT_EQ(link().substr(0, 14), R"({"automatic":t)");
  // Writes by hand what a finished run would leave behind. The snapshot is empty, but its presence
  // is what the checks below look at.
  State with_baseline = *stored();
  with_baseline.baseline = vault::Snapshot{};
  with_baseline.last_sync = "2026-01-01T00:00:00Z";
  ASSERT_TRUE(save_sync_state(session, with_baseline).ok());

  ASSERT_EQ(link().substr(0, 14), R"({"automatic":t)");
  EXPECT_TRUE(stored()->baseline.has_value()) << "the same server: baseline kept";
  EXPECT_EQ(stored()->last_sync, "2026-01-01T00:00:00Z");

  // It listens on a port of its own and hands out the same token, so the address is what makes it
  // another server.
  FakeSyncServer<> other{kServerToken};
  ASSERT_TRUE(other.start());
  cloud.set_sync_server(other.origin(), kFakeSyncTicket);
  ASSERT_EQ(link().substr(0, 14), R"({"automatic":t)");
  EXPECT_EQ(stored()->config.url, other.url());
  EXPECT_FALSE(stored()->baseline.has_value()) << "another server starts without a baseline";
}

}  // namespace
}  // namespace tarnu::sync
