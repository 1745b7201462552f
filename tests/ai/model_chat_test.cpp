// send_chat_request against fake providers: the exact bodies by kind and
// answer format, and every failure text of the client.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ai/ai_config_check.hpp"
#include "ai/model_client.hpp"
#include "ai/model_test_support.hpp"
#include "support/fake_model_server.hpp"

namespace tarnu::ai {
namespace {

using namespace std::chrono_literals;
using namespace tarnu::ai::testing;
using tarnu::testing::FakeModelServer;
using tarnu::testing::ModelReply;
using tarnu::testing::native_reply;
using tarnu::testing::openai_reply;

constexpr const char* kHttp302 = "模型返回 HTTP 302；请检查地址、模型名称和兼容格式";
constexpr const char* kHttp404 = "模型返回 HTTP 404；请检查地址、模型名称和兼容格式";
constexpr const char* kCannotConnect = "无法连接模型；请在设置中准备模型或检查连接";
// One text covers several faults: no messages, too many of them, a role that isn't accepted, and
// content or a schema that is too long.
constexpr const char* kBadRequest = "模型请求无效或过长";

// Each test gets its own running server with an empty record, which the request counts in the
// tests rely on. A failed start in SetUp is fatal, so the test body is then skipped.
class ModelChat : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake.start()); }
  FakeModelServer<> fake;
};

// Compares request bodies as whole strings, so key order, number forms such as 1.0 and absent
// fields are all part of what is fixed here.
TEST_F(ModelChat, BodiesByKindAndFormat) {
  struct Case {
    const char* kind;
    const char* format;
    const char* schema;
    const char* path;
    // A null body marks a native case, whose expected text is taken from native_bodies instead.
    const char* body;
  };
  // The part that the three native bodies share. It starts at "keep_alive" because keys are sorted
  // and "format", where there is one, comes before it. The num_thread of 2 holds only while the
  // test is pinned to two processors.
  const char* native_tail =
      R"("keep_alive":"10m","messages":[{"content":"hi","role":"user"}],"model":"m","options":{"num_ctx":4096,)"
      R"("num_predict":1536,"num_thread":2,"presence_penalty":0,"repeat_penalty":1.0,"seed":42,"temperature":0},)"
      R"("stream":false,"think":false})";
  const Case cases[] = {
      {"openai-compatible", "json_schema", "{}", "/chat/completions",
       R"({"max_tokens":3072,"messages":[{"content":"hi","role":"user"}],"model":"m","response_format":{"json_schema":)"
       R"({"name":"tarnu_proposal","schema":{},"strict":false},"type":"json_schema"},"stream":false,"temperature":0.1})"},
      {"openai-compatible", "json_object", "{}", "/chat/completions",
       R"({"max_tokens":3072,"messages":[{"content":"hi","role":"user"}],"model":"m",)"
       R"("response_format":{"type":"json_object"},"stream":false,"temperature":0.1})"},
      {"openai-compatible", "prompt", "{}", "/chat/completions",
       R"({"max_tokens":3072,"messages":[{"content":"hi","role":"user"}],"model":"m","stream":false,"temperature":0.1})"},
      // The schema's own keys are sorted at every depth as well.
      {"openai-compatible", "json_schema", R"({"type":"object","properties":{"b":{},"a":{"z":1,"y":2}}})",
       "/chat/completions",
       R"({"max_tokens":3072,"messages":[{"content":"hi","role":"user"}],"model":"m","response_format":{"json_schema":)"
       R"({"name":"tarnu_proposal","schema":{"properties":{"a":{"y":2,"z":1},"b":{}},"type":"object"},"strict":false},)"
       R"("type":"json_schema"},"stream":false,"temperature":0.1})"},
      {"ollama", "json_schema", R"({"type":"object","required":["a"]})", "/api/chat", nullptr},
      {"ollama", "json_object", "{}", "/api/chat", nullptr},
      {"ollama", "prompt", "{}", "/api/chat", nullptr},
  };
  // Stands in the order of the "ollama" cases above: the schema itself as the format, then the
  // word "json", then no format at all. A new "ollama" case needs its entry here at the same
  // place, or the index runs out of step.
  const std::string native_bodies[] = {
      std::string(R"({"format":{"required":["a"],"type":"object"},)") + native_tail,
      std::string(R"({"format":"json",)") + native_tail,
      std::string("{") + native_tail,
  };
  size_t native_at = 0;
  // Has to live through the whole loop, since the client works out num_thread anew for the
  // requests it sends and the expected bodies say 2.
  PinnedToTwoCpus pin;
  ASSERT_TRUE(pin.pinned) << "needs two processors";
  for (const Case& c : cases) {
    fake.clear();
    bool openai = std::string_view(c.kind) == "openai-compatible";
    // The two kinds wrap the answer differently, so the reply must be built to suit the kind or
    // the client would find no text in it.
    fake.script(c.path, ModelReply{.body = openai ? openai_reply(R"("answer")") : native_reply(R"("answer")")});
    Result<std::string> answer =
        send_chat_request(chat_of(config_of(c.kind, fake.origin(), c.format), {{"user", "hi"}}, c.schema));
    ASSERT_TRUE(answer.ok()) << c.kind << " " << c.format << ": " << answer.error();
    EXPECT_EQ(*answer, "answer");
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, c.path);
    // The index moves on only when a case has no body of its own, so the "openai-compatible" cases
    // don't use up native entries.
    std::string expected = c.body != nullptr ? std::string(c.body) : native_bodies[native_at++];
    EXPECT_EQ(seen[0].body, expected) << c.kind << " " << c.format;
    EXPECT_EQ(seen[0].headers["Content-Type"], "application/json");
    // An empty key must leave the header out altogether; a header with an empty bearer would fail
    // here.
    EXPECT_EQ(seen[0].headers.count("Authorization"), 0u) << "no key, no bearer";
  }
}

TEST_F(ModelChat, AddressKeyAndAnswerPassUnchanged) {
  // Every trailing "/" goes; exactly one stands before the path.
  fake.script("/chat/completions", ModelReply{.body = openai_reply(R"("  {\"a\":1}\n ")")});
  Result<std::string> answer =
      send_chat_request(chat_of(config_of("openai-compatible", fake.origin() + "///", "prompt", "sk-secret")));
  ASSERT_TRUE(answer.ok()) << answer.error();
  // The content is decoded once, as a JSON string: the escaped quotes and line break become real
  // ones. The object inside stays text, with its leading and trailing blanks.
  EXPECT_EQ(*answer, "  {\"a\":1}\n ") << "white space kept, the text not parsed";
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/chat/completions");
  EXPECT_EQ(seen[0].headers["Authorization"], "Bearer sk-secret");
}

// A valid reply of exactly `size` bytes: the answer "ok", padded with
// white space after the JSON.
std::string reply_of_size(size_t size) {
  std::string body = openai_reply(R"("ok")");
  // Blanks after the JSON keep it valid while they count towards the size. The size must not be
  // below the length of the reply itself, because resize would then cut the JSON short.
  body.resize(size, ' ');
  return body;
}

// Sends one request for each case and compares the whole error text, so that time-outs, status,
// size, syntax and missing content stay distinct for the caller.
TEST_F(ModelChat, FailureTexts) {
  // A stall lasts until the server goes (a time-out is all that can end the
  // wait); every reply that comes has a limit it cannot reach on a slow
  // machine, and the stall after the status one long enough for the status.
  struct Case {
    const char* what;
    ModelReply reply;
    const char* expected;  // nullptr: the answer "ok"
    // Only the two stalling cases set their own limit, as they have to run into it; the others
    // take this long one.
    std::chrono::milliseconds limit = 120s;
  };
  // The helper takes JSON text, hence the quotes. They don't count towards the limit, which is on
  // the decoded content: 100,001 letters are refused and 100,000 pass, as the check after the loop
  // shows.
  const std::string long_content = "\"" + std::string(100001, 'a') + "\"";
  const std::string full_content = "\"" + std::string(100000, 'a') + "\"";
  // The size limit is 1,048,576 bytes for the whole reply, padding included, and that exact size
  // still passes. Empty content and content that isn't text give different errors: "" is an output
  // of the wrong length, while 5 and null count as no text at all.
  const Case cases[] = {
      {"stall before the status", ModelReply{.body = openai_reply(R"("ok")"), .stall_before = 600s},
       "模型响应超时，原文已保留", 500ms},
      {"stall after the status", ModelReply{.body = openai_reply(R"("ok")"), .stall_in_body = 600s},
       "模型响应读取失败", 3s},
      {"302, not followed", ModelReply{.status = 302, .headers = {{"Location", "/elsewhere"}}}, kHttp302},
      {"404", ModelReply{.status = 404, .body = "{}"}, kHttp404},
      {"1,048,576 bytes", ModelReply{.body = reply_of_size(1048576)}, nullptr},
      {"one byte more", ModelReply{.body = reply_of_size(1048577)}, "模型响应超过大小限制"},
      {"not JSON", ModelReply{.body = "<html>"}, "模型响应不是有效 JSON"},
      {"not UTF-8", ModelReply{.body = "{\"choices\":\"\xff\"}"}, "模型响应不是有效 JSON"},
      {"empty body", ModelReply{.body = ""}, "模型响应不是有效 JSON"},
      {"empty choices", ModelReply{.body = R"({"choices":[]})"}, "模型没有返回文本提案"},
      {"choices not an array", ModelReply{.body = R"({"choices":{"message":{"content":"x"}}})"},
       "模型没有返回文本提案"},
      {"empty content", ModelReply{.body = openai_reply(R"("")")}, "模型输出为空或过长，请缩短输入"},
      {"100,001-byte content", ModelReply{.body = openai_reply(long_content)}, "模型输出为空或过长，请缩短输入"},
      {"numeric content", ModelReply{.body = openai_reply("5")}, "模型没有返回文本提案"},
      {"null content", ModelReply{.body = openai_reply("null")}, "模型没有返回文本提案"},
  };
  for (const Case& c : cases) {
    fake.script("/chat/completions", c.reply);
    ModelClientSettings settings = quick_settings();
    // Takes the connection limit out of play, so that the chat limit is the one that ends a stall.
    settings.connect_timeout = 120s;
    settings.chat_timeout = c.limit;
    Result<std::string> answer =
        send_chat_request(chat_of(config_of("openai-compatible", fake.origin(), "prompt")), settings);
    if (c.expected == nullptr) {
      EXPECT_TRUE(answer.ok() && *answer == "ok") << c.what << ": " << (answer.ok() ? *answer : answer.error());
    } else {
      // A fatal check, since reading the error on the next line makes sense only for a failed
      // result.
      ASSERT_FALSE(answer.ok()) << c.what;
      EXPECT_EQ(answer.error(), c.expected) << c.what;
    }
  }
  // The record isn't cleared inside the loop, so the total must be one request per case. A second
  // try after a failure would break the count just as a followed redirect would.
  EXPECT_EQ(fake.requests().size(), std::size(cases)) << "the redirect target was never asked";

  fake.script("/chat/completions", ModelReply{.body = openai_reply(full_content)});
  Result<std::string> full = send_chat_request(chat_of(config_of("openai-compatible", fake.origin(), "prompt")));
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->size(), 100000u);

  // The native reply reads message.content, not choices.
  fake.script("/api/chat", ModelReply{.body = openai_reply(R"("x")")});
  Result<std::string> native = send_chat_request(chat_of(config_of("ollama", fake.origin(), "prompt")));
  ASSERT_FALSE(native.ok());
  EXPECT_EQ(native.error(), "模型没有返回文本提案");
}

// Only the answer's member is kept from a reply; the rest is still checked.
TEST_F(ModelChat, TheWholeReplyMustBeJson) {
  struct Case {
    const char* what;
    std::string body;
    const char* answer;  // or the error
    bool ok;
  };
  // The two broken cases with a message carry usable content "x", yet a trailing comma or a
  // cut-off UTF-8 sequence elsewhere spoils the whole reply. An array is valid JSON, so it fails
  // later and with another text: nothing in it can hold the answer.
  const Case cases[] = {
      {"broken JSON in a member not read", R"({"context":[1,2,],"message":{"content":"x"}})",
       "模型响应不是有效 JSON", false},
      {"a member not read that is not UTF-8", "{\"model\":\"\xc3\",\"message\":{\"content\":\"x\"}}",
       "模型响应不是有效 JSON", false},
      {"text after the object", R"({"message":{"content":"x"}} {})", "模型响应不是有效 JSON", false},
      {"a repeated key: the later one", R"({"message":{"content":"a"},"message":{"content":"b"}})", "b", true},
      {"no object at all", R"(["message"])", "模型没有返回文本提案", false},
      {"members before and after",
       R"({"context":[1,{"a":[null]}],"message":{"role":"assistant","content":"x"},"done":true})", "x", true},
  };
  for (const Case& c : cases) {
    fake.script("/api/chat", ModelReply{.body = c.body});
    Result<std::string> answer = send_chat_request(chat_of(config_of("ollama", fake.origin(), "prompt")));
    // Must be fatal: the next line picks the answer or the error by the expected outcome, which is
    // sound only once the actual outcome agrees.
    ASSERT_EQ(answer.ok(), c.ok) << c.what;
    EXPECT_EQ(c.ok ? *answer : answer.error(), c.answer) << c.what;
  }
}

// The same situation that check_model_available reports as a plain false is an error with a text
// here, because a chat has no answer to give.
TEST_F(ModelChat, NothingListening) {
  uint16_t closed_port;
  {
    // Only the port number outlives this scope. The counter is gone before the request is sent,
    // and the fixture's own server plays no part.
    tarnu::testing::ConnectionCounter gone;
    closed_port = gone.port;
  }
  Result<std::string> answer = send_chat_request(
      chat_of(config_of("ollama", "http://127.0.0.1:" + std::to_string(closed_port), "prompt")), quick_settings());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), kCannotConnect);
}

TEST_F(ModelChat, RequestsRefusedBeforeAnyConnection) {
  AiConfig config = config_of("openai-compatible", fake.origin(), "json_schema");
  // One byte over the limit of 100,000. As a message it is sent as it is; as a schema it is put in
  // quotes, so its JSON text is longer still.
  const std::string big(100001, 'c');
  struct Case {
    const char* what;
    ChatRequest request;
    const char* expected;
  };
  // Every case but the last two uses the valid configuration above, so the fault lies in the
  // messages or the schema. The last two have a sound message and fail on the configuration, each
  // with its own text.
  const Case cases[] = {
      {"no messages", chat_of(config, {}), kBadRequest},
      {"five messages", chat_of(config, std::vector<Message>(5, Message{"user", "x"})), kBadRequest},
      {"an assistant message", chat_of(config, {{"assistant", "x"}}), kBadRequest},
      {"100,001 bytes of content", chat_of(config, {{"system", big}}), kBadRequest},
      {"a schema over 100,000 bytes", chat_of(config, {{"user", "x"}}, "\"" + big + "\""), kBadRequest},
      {"an invalid configuration", chat_of(config_of("nope", fake.origin(), "prompt")), "模型配置无效"},
      {"remote over http", chat_of(config_of("ollama", "http://192.0.2.1:80", "prompt")),
       "远程模型需使用 HTTPS；本机模型可使用 HTTP"},
  };
  for (const Case& c : cases) {
    Result<std::string> answer = send_chat_request(c.request);
    ASSERT_FALSE(answer.ok()) << c.what;
    EXPECT_EQ(answer.error(), c.expected) << c.what;
  }
  // Shows that the refusals came before any request to this server. The remote case names another
  // address, so there the error text is the evidence.
  EXPECT_TRUE(fake.requests().empty());

  // The limits themselves pass: four messages, 100,000 bytes, empty content.
  fake.script("/chat/completions", ModelReply{.body = openai_reply(R"("ok")")});
  // The content adds up to 100,002 bytes and still passes, so the limit is for each message and
  // not for their sum. Empty content is allowed in a request, though an empty answer is refused.
  std::vector<Message> four = {{"system", std::string(100000, 's')}, {"user", ""}, {"user", "a"}, {"user", "b"}};
  EXPECT_TRUE(send_chat_request(chat_of(config, four)).ok());
}

// The body is far over the reply limit, yet the error must be the one for the 404: the status is
// judged first, and the client must neither read the body to its end nor leave the server writing.
TEST_F(ModelChat, UnreadErrorBodyClosesTheConnection) {
  fake.script("/chat/completions", ModelReply{.status = 404, .streamed_bytes = 50u * 1024 * 1024});
  auto started = std::chrono::steady_clock::now();
  Result<std::string> answer = send_chat_request(chat_of(config_of("openai-compatible", fake.origin(), "prompt")));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), kHttp404);
  EXPECT_LT(took, 2s);
  // The server notices the closed connection only after the client has returned, so the flag is
  // polled for up to 200 times 10 ms, about two seconds, instead of being read once.
  for (int i = 0; i < 200 && !fake.client_hung_up; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fake.client_hung_up) << "the fake could still write after the client had its answer";
  // Had the whole body gone out, the hang-up would prove nothing; fewer bytes mean that the
  // connection closed in the middle of it.
  EXPECT_LT(fake.streamed_out.load(), 50u * 1024 * 1024);
}

TEST(ModelChatCloud, GoesToTheCloudAddressOverTls) {
  const auto& certs = tarnu::testing::test_certificates();
  ASSERT_TRUE(certs.made);
  FakeModelServer<httplib::SSLServer> cloud(certs.cert_file.c_str(), certs.key_file.c_str());
  ASSERT_TRUE(cloud.start());
  // The address is swapped only if the call succeeds, so a plain http one has to be refused before
  // the real swap below.
  EXPECT_FALSE(set_cloud_base_url_for_tests("http://127.0.0.1:1").ok()) << "the seam takes https only";
  // Has to come before the request is sent, because the cloud kind accepts only the fixed cloud
  // address and the configuration below names this server.
  ASSERT_TRUE(set_cloud_base_url_for_tests(cloud.origin()).ok());
  cloud.script("/api/chat", ModelReply{.body = native_reply(R"("from the cloud")")});
  ModelClientSettings settings;
  // The server's certificate comes from the test authority, which the client trusts only through
  // this setting.
  settings.ca_file = certs.ca_file;
  ChatRequest request = chat_of(config_of("cloud", cloud.origin(), "json_schema", "", std::string(kCloudModel)));
  Result<std::string> answer = send_chat_request(request, settings);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "from the cloud");
  auto seen = cloud.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers.count("Authorization"), 0u) << "the cloud kind sends no credentials";
  // The cloud kind uses the native path and body form, so an empty schema appears as the format
  // itself and not inside a "response_format".
  EXPECT_NE(seen[0].body.find(R"("format":{})"), std::string::npos) << seen[0].body;

  // Without the test authority the certificate is refused.
  Result<std::string> untrusted = send_chat_request(request);
  ASSERT_FALSE(untrusted.ok());
  // A certificate that can't be verified gives the same text as a port where nobody listens, so
  // the caller can't tell the two apart.
  EXPECT_EQ(untrusted.error(), kCannotConnect);
}

}  // namespace
}  // namespace tarnu::ai
