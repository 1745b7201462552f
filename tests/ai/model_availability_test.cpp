// check_model_available and warm_up_local_model for the kinds that need no
// local runtime, model_thread_count, and the ChatRequest forms.
#include <gtest/gtest.h>

#include <thread>

#include "ai/ai_config_check.hpp"
#include "ai/model_client.hpp"
#include "ai/model_test_support.hpp"
#include "support/fake_model_server.hpp"

namespace tarnu::ai {
namespace {

using namespace tarnu::ai::testing;
using tarnu::testing::FakeModelServer;
using tarnu::testing::ModelReply;

// Runs each case as one question against one scripted reply. An answer that can't be used, such as
// a 401 or a body that isn't JSON, must come back as a successful result holding false, not as an
// error.
TEST(ModelAvailability, ModelListsByKind) {
  FakeModelServer<> fake;
  ASSERT_TRUE(fake.start());
  struct Case {
    const char* what;
    const char* kind;
    ModelReply reply;
    bool expected;
  };
  // The model asked for is "m", compared as a whole and by letter case: "M" and "m:latest" don't
  // match. An "ollama" entry counts if either its name or its model equals "m". The 401 case
  // carries a list that would match, so there the status alone decides.
  const Case cases[] = {
      {"listed id", "openai-compatible", {.body = R"({"data":[{"id":"x"},{"id":"m"}]})"}, true},
      {"id in another letter case", "openai-compatible", {.body = R"({"data":[{"id":"M"}]})"}, false},
      {"id not a text", "openai-compatible", {.body = R"({"data":[{"id":["m"]}]})"}, false},
      {"data not an array", "openai-compatible", {.body = R"({"data":{"id":"m"}})"}, false},
      {"401", "openai-compatible", {.status = 401, .body = R"({"data":[{"id":"m"}]})"}, false},
      {"not JSON", "openai-compatible", {.body = "data"}, false},
      {"empty models", "ollama", {.body = R"({"models":[]})"}, false},
      {"name matches", "ollama", {.body = R"({"models":[{"name":"m","model":"other"}]})"}, true},
      {"only model matches", "ollama", {.body = R"({"models":[{"name":"other","model":"m"}]})"}, true},
      {"neither matches", "ollama", {.body = R"({"models":[{"name":"m:latest","model":"m:latest"}]})"}, false},
      {"models missing", "ollama", {.body = R"({"data":[{"id":"m"}]})"}, false},
      {"models not an array", "ollama", {.body = R"({"models":"m"})"}, false},
  };
  for (const Case& c : cases) {
    bool openai = std::string_view(c.kind) == "openai-compatible";
    fake.script(openai ? "/models" : "/api/tags", c.reply);
    // Empties the record of requests but keeps the scripted reply, so the count of one below
    // belongs to this case alone.
    fake.clear();
    // The "/" added to the origin must not double the one in front of the path, or the reply
    // scripted for "/models" or "/api/tags" would be missed.
    Result<bool> available = check_model_available(config_of(c.kind, fake.origin() + "/", "prompt", "k1"));
    ASSERT_TRUE(available.ok()) << c.what << ": " << available.error();
    EXPECT_EQ(*available, c.expected) << c.what;
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u) << c.what;
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].headers["Authorization"], "Bearer k1");
  }
}

// Draws the line between the two outcomes: a server that can't be reached is a plain false, while
// a configuration that can't be used is an error with a text.
TEST(ModelAvailability, MessagesOnlyForTheConfiguration) {
  uint16_t closed_port;
  {
    // The inner scope destroys the counter before the call and keeps only its port number, so the
    // address is well formed but nobody is expected to answer there.
    tarnu::testing::ConnectionCounter gone;
    closed_port = gone.port;
  }
  Result<bool> nobody =
      check_model_available(config_of("ollama", "http://127.0.0.1:" + std::to_string(closed_port), "prompt"));
  ASSERT_TRUE(nobody.ok());
  EXPECT_FALSE(*nobody);

  // The address is the cloud's own and the key is empty, so it is the model name "other" that
  // brings the refusal.
  Result<bool> wrong_cloud =
      check_model_available(config_of("cloud", std::string(cloud_base_url()), "prompt", "", "other"));
  ASSERT_FALSE(wrong_cloud.ok());
  EXPECT_EQ(wrong_cloud.error(), "官网云服务使用固定地址，不接受自定义 Key");
  Result<bool> blank = check_model_available(config_of("ollama", "http://127.0.0.1:1", "prompt", "", " "));
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "模型配置无效");
}

TEST(ModelAvailability, StallingProviderIsFalseWithinTheTimeOut) {
  FakeModelServer<> fake;
  ASSERT_TRUE(fake.start());
  // The delayed reply lists "m" and would give true if it were awaited. False in under two seconds
  // therefore shows that the time limit ended the wait.
  fake.script("/api/tags",
              ModelReply{.body = R"({"models":[{"name":"m"}]})", .stall_before = std::chrono::seconds(3)});
  auto started = std::chrono::steady_clock::now();
  Result<bool> available = check_model_available(config_of("ollama", fake.origin(), "prompt"), quick_settings());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  ASSERT_TRUE(available.ok());
  EXPECT_FALSE(*available);
}

TEST(ModelWarmUp, OtherKindsSendNothing) {
  FakeModelServer<> fake;
  ASSERT_TRUE(fake.start());
  fake.script("/api/tags", ModelReply{.body = R"({"models":[{"name":"m"}]})"});
  EXPECT_TRUE(warm_up_local_model(config_of("ollama", fake.origin(), "prompt")).ok());
  EXPECT_TRUE(warm_up_local_model(config_of("openai-compatible", fake.origin(), "prompt")).ok());
  EXPECT_TRUE(fake.requests().empty());
  // The configuration is checked even for a kind that has nothing to warm up, so success here
  // means both "valid" and "nothing to do".
  Result<void> invalid = warm_up_local_model(config_of("ollama", "ftp://127.0.0.1", "prompt"));
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error(), "远程模型需使用 HTTPS；本机模型可使用 HTTP");
}

TEST(ModelThreadCount, CappedAtEightFourWhenUnknown) {
  struct Case {
    std::optional<unsigned> available;
    unsigned expected;
  };
  // An unknown count may arrive as no value or as 0, and both give 4. Known counts pass through up
  // to 8, so 1 stays 1 and 16 becomes 8.
  const Case cases[] = {{std::nullopt, 4}, {0u, 4}, {1u, 1}, {2u, 2}, {8u, 8}, {16u, 8}};
  for (const Case& c : cases) EXPECT_EQ(capped_thread_count(c.available), c.expected);
}

TEST(ModelThreadCount, FollowsTheAffinityMask) {
  unsigned seen = 0;
  bool pinned = false;
  std::thread worker([&] {
    // The count has to be taken while the pin is alive and on the thread that made it.
    PinnedToTwoCpus pin;
    pinned = pin.pinned;
    seen = model_thread_count();
  });
  // The join puts the worker's writes to both variables before the reads below, and keeps the
  // assertions on the test's own thread.
  worker.join();
  ASSERT_TRUE(pinned) << "needs two processors";
  EXPECT_EQ(seen, 2u);
}

TEST(ChatRequestForm, ReadsObjectsAndArraysOnly) {
  const std::string config =
      R"({"kind":"ollama","baseUrl":"http://127.0.0.1:1","model":"m","apiKey":"","responseFormat":"prompt"})";
  Result<ChatRequest> object = read_chat_request_json_text(
      R"({"config":)" + config + R"(,"messages":[{"role":"user","content":"hi"}],"schema":null})");
  ASSERT_TRUE(object.ok()) << object.error();
  EXPECT_TRUE(object->schema.is_null());
  EXPECT_EQ(object->messages[0].content, "hi");
  // The array form goes by position: config, messages, schema. A message may be an array too, with
  // the role first and the content second.
  Result<ChatRequest> array = read_chat_request_json_text("[" + config + R"(,[["assistant","x"]],{"a":1}])");
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(array->messages[0].role, "assistant") << "any role reads; the client refuses it";

  struct Case {
    const char* what;
    std::string text;
    const char* wording;
  };
  // A schema of null was read above, but leaving the key out is refused: the field must be present
  // whatever its value.
  const Case refused[] = {
      {"schema missing", R"({"config":)" + config + R"(,"messages":[]})", "missing field"},
      {"unknown key", R"({"config":)" + config + R"(,"messages":[],"schema":1,"extra":1})", "unknown field"},
      {"repeated key", R"({"config":)" + config + R"(,"messages":[],"messages":[],"schema":1})", "duplicate field"},
      {"two elements", "[" + config + ",[]]", "struct ChatRequest with 3 elements"},
      {"message of one element", "[" + config + R"(,[["user"]],1])", "struct Message with 2 elements"},
  };
  for (const Case& c : refused) {
    Result<ChatRequest> r = read_chat_request_json_text(c.text);
    ASSERT_FALSE(r.ok()) << c.what;
    // Looks for a part of the error only, so the text around that wording is free to change.
    EXPECT_NE(r.error().find(c.wording), std::string::npos) << c.what << ": " << r.error();
  }
}

}  // namespace
}  // namespace tarnu::ai
