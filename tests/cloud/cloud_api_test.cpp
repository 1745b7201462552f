// The cloud gateway against the TLS fake: which paths go out, how a
// request is built, the size limits, how replies and refusals become
// answers, and the failures to get a reply at all.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ai/ai_config_check.hpp"
#include "cloud/cloud_api.hpp"
#include "cloud/cloud_settings.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/fake_cloud_server.hpp"

namespace tarnu::cloud {
namespace {

using namespace std::chrono_literals;
using tarnu::testing::CloudReply;
using tarnu::testing::FakeCloudServer;

constexpr const char* kRefused = "云请求失败，请登录或稍后重试";

void point_at(const std::string& origin, std::chrono::milliseconds timeout = 5s, std::chrono::milliseconds ai = 5s,
              bool trust_test_authority = true) {
  ASSERT_TRUE(ai::set_cloud_base_url_for_tests(origin).ok());
  CloudClientSettings settings;
  if (trust_test_authority) settings.ca_file = tarnu::testing::test_certificates().ca_file;
  settings.request_timeout = timeout;
  settings.ai_request_timeout = ai;
  set_cloud_client_for_tests(settings);
}

json::Value parsed(const std::string& text) { return *json::parse_value(text); }

class CloudApi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tarnu::testing::test_certificates().made);
    ASSERT_TRUE(fake.start());
    point_at(fake.origin());
  }
  Result<json::Value> call(std::string_view path, std::optional<json::Value> body = std::nullopt,
                           BearerToken token = std::nullopt, DeviceFlowCode* mapped = nullptr) {
    return call_cloud_api(path, body, token, mapped);
  }
  FakeCloudServer fake;
};

// A reply as the service sends it, and what the gateway answers for it.
struct ReplyCase {
  const char* name;
  const char* path;
  int status;
  std::string body;
  std::string answer;  // compact JSON of a success
  std::string error;   // the text of a failure
  DeviceFlowCode mapped = DeviceFlowCode::None;
};

class CloudReplies : public CloudApi, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(CloudReplies, BecomeTheValueOrOneText) {
  const ReplyCase& c = GetParam();
  CloudReply reply{c.status, c.body};
  if (c.status == 302) reply.headers["Location"] = fake.origin() + "/api/features";
  fake.script(c.path, reply);
  DeviceFlowCode mapped = DeviceFlowCode::AuthorizationPending;
  Result<json::Value> answer = call(c.path, json::Value(json::Object()), std::nullopt, &mapped);
  if (c.error.empty()) {
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(json::to_compact_text(*answer), c.answer);
  } else {
    ASSERT_FALSE(answer.ok()) << json::to_compact_text(*answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(mapped, c.mapped);
  EXPECT_EQ(fake.requests().size(), 1u) << "never retried, never redirected";
}

const std::string kLongMessage = [] {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "云a";  // 600 characters, 1,200 bytes
  return text;
}();
const std::string kFirst500 = [] {
  std::string text;
  for (int i = 0; i < 250; ++i) text += "云a";
  return text;
}();

INSTANTIATE_TEST_SUITE_P(
    Cases, CloudReplies,
    ::testing::Values(
        ReplyCase{"Success", "/api/account/balance", 200, R"({"b":2,"a":[1]})", R"({"a":[1],"b":2})", ""},
        ReplyCase{"SuccessOfAnyShape", "/api/features", 201, "[1,\"x\"]", "[1,\"x\"]", ""},
        ReplyCase{"SuccessWithError", "/api/auth/device/token", 200, R"({"error":"slow_down"})",
                  R"({"error":"slow_down"})", ""},
        ReplyCase{"EmptySuccess", "/api/features", 200, "", "", "官网未返回有效数据"},
        ReplyCase{"HtmlError", "/api/features", 500, "<html>oops</html>", "", "官网未返回有效数据"},
        ReplyCase{"Message", "/api/account/model", 400, R"({"message":"余额不足","error_description":"d"})", "",
                  "余额不足"},
        ReplyCase{"Description", "/api/account/model", 400, R"({"error_description":"code expired"})", "",
                  "code expired"},
        ReplyCase{"NumberMessage", "/api/account/model", 400, R"({"message":5,"error_description":"d"})", "", "d"},
        ReplyCase{"NothingToShow", "/api/account/model", 401, "{}", "", kRefused},
        ReplyCase{"ErrorNeverShown", "/api/account/model", 403, R"({"error":"forbidden"})", "", kRefused},
        ReplyCase{"SlowDown", "/api/auth/device/token", 400, R"({"error":"slow_down"})", R"({"pending":true})", "",
                  DeviceFlowCode::SlowDown},
        ReplyCase{"AuthorizationPending", "/api/auth/device/token", 428,
                  R"({"error":"authorization_pending","message":"wait"})", R"({"pending":true})", "",
                  DeviceFlowCode::AuthorizationPending},
        ReplyCase{"SlowDownElsewhere", "/api/features", 400, R"({"error":"slow_down"})", "", kRefused},
        ReplyCase{"Denied", "/api/auth/device/token", 400, R"({"error":"access_denied","error_description":"no"})",
                  "", "no"},
        ReplyCase{"RedirectIsARefusal", "/api/account/portal", 302, R"({"message":"moved"})", "", "moved"},
        ReplyCase{"LongMessageCut", "/api/account/ai", 400, "{\"message\":\"" + kLongMessage + "\"}", "",
                  kFirst500}),
    [](const auto& row) { return std::string(row.param.name); });

// A text message wins even when it is empty.
TEST_F(CloudApi, AnEmptyMessageIsTheAnswerItself) {
  fake.script("/api/account/model", CloudReply{400, R"({"message":"","error_description":"d"})"});
  Result<json::Value> answer = call("/api/account/model");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "");
}

TEST_F(CloudApi, OnlyTheListedPathsGoOutByteForByte) {
  for (const char* path : {"/api/features/", "/API/features", "/api/features?x=1", "/api/feature", "", "/api/auth/",
                           "api/features", "/api/account/servers/remove/", "/api/account/ai#x", "/device"}) {
    Result<json::Value> answer = call(path);
    ASSERT_FALSE(answer.ok()) << path;
    EXPECT_EQ(answer.error(), kBadCloudPath) << path;
  }
  EXPECT_TRUE(fake.requests().empty());
  for (const char* path : {"/api/auth/device/code", "/api/auth/device/token", "/api/auth/get-session",
                           "/api/auth/sign-out", "/api/features", "/api/account/ai", "/api/account/model",
                           "/api/account/portal", "/api/account/balance", "/api/account/servers",
                           "/api/account/checkout", "/api/account/sync-ticket", "/api/account/servers/remove"}) {
    fake.script(path, CloudReply{200, "{}"});
    EXPECT_TRUE(call(path).ok()) << path;
  }
  EXPECT_EQ(fake.requests().size(), 13u);
  // The page's own paths are the account paths and the features.
  EXPECT_TRUE(is_page_cloud_path("/api/account/servers/remove"));
  EXPECT_FALSE(is_page_cloud_path("/api/auth/sign-out"));
  EXPECT_FALSE(is_page_cloud_path("/api/auth/device/code"));
}

TEST_F(CloudApi, ABodyMakesAPostOfCompactJsonAndATokenABearer) {
  ASSERT_TRUE(call("/api/account/checkout", parsed(R"({ "b" : [1, 2], "a" : "记" })"), "the-token").ok());
  ASSERT_TRUE(call("/api/features").ok());
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, R"({"a":"记","b":[1,2]})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer the-token");
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[1].headers.count("Content-Type"), 0u);
  EXPECT_EQ(seen[1].headers.count("Authorization"), 0u);
  for (const auto& request : seen) {
    for (const char* none : {"User-Agent", "Cookie", "X-Request-Id"})
      EXPECT_EQ(request.headers.count(none), 0u) << none;
  }
  EXPECT_NE(seen[0].remote_port, seen[1].remote_port) << "each call has its own connection";
}

TEST_F(CloudApi, TheBodyIsMeasuredAsCompactText) {
  // A JSON text of exactly 262,144 bytes, quotes included, with spaces
  // around it that the compact form drops.
  std::string fits = "  \"" + std::string(kMaxCloudBodyBytes - 2, 'x') + "\"  ";
  ASSERT_TRUE(call("/api/account/ai", parsed(fits)).ok());
  std::string over = "\"" + std::string(kMaxCloudBodyBytes - 1, 'x') + "\"";
  Result<json::Value> refused = call("/api/account/ai", parsed(over));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "云请求过大");
  EXPECT_EQ(fake.requests().size(), 1u) << "the larger body was never sent";
}

TEST_F(CloudApi, TheReplyIsReadToItsLimit) {
  std::string fits = "\"" + std::string(kMaxCloudReplyBytes - 2, 'x') + "\"";
  fake.script("/api/features", CloudReply{200, fits});
  Result<json::Value> answer = call("/api/features");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->as_string().size(), kMaxCloudReplyBytes - 2);
  // One byte more is too large, whatever the status.
  for (int status : {200, 400}) {
    fake.script("/api/features", CloudReply{status, fits + " "});
    Result<json::Value> refused = call("/api/features");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "云响应过大");
  }
}

TEST_F(CloudApi, NoReplyIsTheSafeToRetryText) {
  // Nothing listens on a port just freed.
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
  int closed_port = ntohs(address.sin_port);
  ::close(sock);
  point_at("https://127.0.0.1:" + std::to_string(closed_port));
  Result<json::Value> closed = call("/api/features");
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error(), kCloudSendFailed);

  // A stalled reply ends at the time-out.
  point_at(fake.origin(), 1s, 5s);
  fake.script("/api/account/balance", CloudReply{.stall_before = 4s});
  auto started = std::chrono::steady_clock::now();
  Result<json::Value> stalled = call("/api/account/balance");
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error(), kCloudSendFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(CloudApi, OnlyTheAiPathWaitsLonger) {
  point_at(fake.origin(), 1s, 6s);
  CloudReply slow{.body = R"({"ok":1})", .stall_before = 2s};
  fake.script("/api/account/ai", slow);
  fake.script("/api/account/model", slow);
  EXPECT_TRUE(call("/api/account/ai").ok());
  Result<json::Value> model = call("/api/account/model");
  ASSERT_FALSE(model.ok());
  EXPECT_EQ(model.error(), kCloudSendFailed);
}

TEST(CloudApiCertificates, AServerTheTestAuthorityDidNotSignIsRefused) {
  const auto& other = tarnu::testing::self_signed_certificate();
  ASSERT_TRUE(other.made);
  FakeCloudServer stranger(other.cert_file, other.key_file);
  ASSERT_TRUE(stranger.start());
  point_at(stranger.origin());
  Result<json::Value> answer = call_cloud_api("/api/features", std::nullopt, std::nullopt);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), kCloudSendFailed);
  EXPECT_TRUE(stranger.requests().empty()) << "nothing was sent over the refused connection";
}

}  // namespace
}  // namespace tarnu::cloud
