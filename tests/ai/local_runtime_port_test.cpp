// Kind "local" and the warm-up on the local runtime's fixed port 11435: a
// fake runtime of our own is served, a listener of another user there
// receives no request byte. These run one suite at a time (RESOURCE_LOCK).
#include <gtest/gtest.h>

#include "ai/model_client.hpp"
#include "ai/model_test_support.hpp"
#include "support/fake_model_server.hpp"
#include "support/foreign_listener.hpp"

namespace tarnu::ai {
namespace {

using namespace std::chrono_literals;
using namespace tarnu::ai::testing;
using tarnu::testing::FakeModelServer;
using tarnu::testing::ModelReply;
using tarnu::testing::native_reply;

constexpr int kLocalPort = 11435;
// A listing that names the local model. The warm-up goes on to load the model only when the
// listing holds it.
constexpr const char* kListed = R"({"models":[{"name":"qwen3.5:4b-q4_K_M","model":"qwen3.5:4b-q4_K_M"}]})";

TEST(Port11435Runtime, ChatHealthAndWarmUpReachOurOwnRuntime) {
  FakeModelServer<> runtime;
  ASSERT_TRUE(runtime.start(kLocalPort)) << "port 11435 is taken";
  // The argument is a JSON string literal, quotes included, so the content that reaches the caller
  // is the two characters {} without quotes.
  runtime.script("/api/chat", ModelReply{.body = native_reply(R"("{}")")});
  runtime.script("/api/tags", ModelReply{.body = kListed});
  runtime.script("/api/generate", ModelReply{.body = R"({"done":true})"});
  // The chat and warm-up bodies below expect "num_thread":2, which holds only while the process is
  // confined to two processors.
  PinnedToTwoCpus pin;
  ASSERT_TRUE(pin.pinned);

  // The local runtime always gets "json", never the schema.
  Result<std::string> answer = send_chat_request(chat_of(local_config(), {{"user", "hi"}}, R"({"type":"object"})"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "{}");
  Result<bool> available = check_model_available(local_config());
  ASSERT_TRUE(available.ok());
  EXPECT_TRUE(*available);
  Result<void> warmed = warm_up_local_model(local_config());
  ASSERT_TRUE(warmed.ok()) << warmed.error();

  auto seen = runtime.requests();
  // One request for the chat, one for the health check, and two for the warm-up, which asks for
  // the listing before it loads the model.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].path, "/api/chat");
  // Compared byte for byte, so key order and number forms count too: 1.0 for the repeat penalty
  // but a plain 0 for the temperature. The schema passed to the chat must not appear.
  EXPECT_EQ(seen[0].body,
            R"({"format":"json","keep_alive":"10m","messages":[{"content":"hi","role":"user"}],)"
            R"("model":"qwen3.5:4b-q4_K_M","options":{"num_ctx":4096,"num_predict":1536,"num_thread":2,)"
            R"("presence_penalty":0,"repeat_penalty":1.0,"seed":42,"temperature":0},"stream":false,"think":false})");
  EXPECT_EQ(seen[1].path, "/api/tags");
  EXPECT_EQ(seen[2].path, "/api/tags") << "the warm-up asks first";
  EXPECT_EQ(seen[3].path, "/api/generate");
  // Loading sends no prompt, only the model with its context size and thread count. Both options
  // equal those of the chat request.
  EXPECT_EQ(
      seen[3].body,
      R"({"keep_alive":"10m","model":"qwen3.5:4b-q4_K_M","options":{"num_ctx":4096,"num_thread":2},"stream":false})");
  EXPECT_EQ(seen[3].headers.count("Authorization"), 0u);
}

TEST(Port11435Runtime, WarmUpEdgeCases) {
  FakeModelServer<> runtime;
  ASSERT_TRUE(runtime.start(kLocalPort));
  struct Case {
    const char* what;
    const char* tags;
    ModelReply generate;
    const char* expected;  // nullptr: success
    // Tells apart the two ways to succeed: 1 means the listing was read and nothing was loaded, 2
    // means the model was asked for as well.
    size_t requests;
  };
  // A reply has to be JSON but its content is ignored: "[1]" passes and "ok" fails. The stall of 3
  // s outlasts the short limits of quick_settings, so that row ends in the general warm-up failure
  // and not in a reading error.
  const Case cases[] = {
      {"not pulled yet: nothing to warm", R"({"models":[]})", {}, nullptr, 1},
      {"a readable reply of any content", kListed, {.body = "[1]"}, nullptr, 2},
      {"a refusal", kListed, {.status = 500}, "模型返回 HTTP 500；请检查地址、模型名称和兼容格式", 2},
      {"no reply in time", kListed, {.body = "{}", .stall_before = 3s}, "模型预热失败", 2},
      {"not JSON", kListed, {.body = "ok"}, "模型响应不是有效 JSON", 2},
  };
  for (const Case& c : cases) {
    // Drops the requests and replies of the row before, as the count below must cover this row
    // alone.
    runtime.clear();
    runtime.script("/api/tags", ModelReply{.body = c.tags});
    runtime.script("/api/generate", c.generate);
    Result<void> warmed = warm_up_local_model(local_config(), quick_settings());
    if (c.expected == nullptr) {
      EXPECT_TRUE(warmed.ok()) << c.what << ": " << warmed.error();
    } else {
      // The error is read next, so an unexpected success must end the test.
      ASSERT_FALSE(warmed.ok()) << c.what;
      EXPECT_EQ(warmed.error(), c.expected) << c.what;
    }
    EXPECT_EQ(runtime.requests().size(), c.requests) << c.what;
  }
}

TEST(Port11435Runtime, AnotherUsersListenerGetsNoByte) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
  // Run once against a listener on the IPv4 loopback address and once against one on the IPv6
  // wildcard address.
  for (bool any_v6 : {false, true}) {
    tarnu::testing::ForeignListener foreign(kLocalPort, any_v6);
    ASSERT_EQ(foreign.port, kLocalPort) << "port 11435 is taken";
    const char* where = any_v6 ? "[::]" : "127.0.0.1";

    // The three calls report the same refusal differently: chat fails with the connection message,
    // the health check succeeds with false, and the warm-up succeeds because it finds nothing to
    // load.
    Result<std::string> answer = send_chat_request(chat_of(local_config()), quick_settings());
    ASSERT_FALSE(answer.ok()) << where;
    EXPECT_EQ(answer.error(), "无法连接模型；请在设置中准备模型或检查连接") << where;
    Result<bool> available = check_model_available(local_config(), quick_settings());
    ASSERT_TRUE(available.ok());
    EXPECT_FALSE(*available) << where;
    EXPECT_TRUE(warm_up_local_model(local_config(), quick_settings()).ok()) << "nothing listed, nothing to warm";

    // Read after all three calls, so a byte sent by any of them would show.
    EXPECT_EQ(foreign.received(), "") << where;
  }
}

}  // namespace
}  // namespace tarnu::ai
