// The web entry's model calls against a fake provider: the reply passes
// unchanged, the availability answer, and no vault lock held while the
// model thinks (a window command completes meanwhile).
#include <future>
#include <thread>

#include "commands/command_host.hpp"
#include "http/web_fixture.hpp"
#include "support/fake_model_server.hpp"

namespace tarnu::http::testing {
namespace {

using namespace std::chrono_literals;
using tarnu::testing::FakeModelServer;
using tarnu::testing::ModelReply;

// Drives ai_chat and ai_health through the web server while a scripted local provider supplies
// what the model says. SetUp starts the provider first because its origin goes into the config
// string, then creates the vault, without which the model calls are refused. Each test scripts a
// path before invoking the command that reaches it. The second test overlaps a stalled chat with a
// command dispatched on the same shared state.
class WebModelTest : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    ASSERT_TRUE(fake.start());
    config = R"({"kind":"ollama","baseUrl":")" + fake.origin() +
             R"(","model":"m","apiKey":"","responseFormat":"prompt"})";
    ASSERT_EQ(error_of("initialize_vault", R"({"password":"correct horse battery staple"})"), "");
  }
  std::string chat_args() const {
    return R"({"request":{"config":)" + config + R"(,"messages":[{"role":"user","content":"hi"}],"schema":{}}})";
  }

  FakeModelServer<> fake;
  std::string config;
};

TEST_F(WebModelTest, ChatAndHealthAnswerAsTheProviderSays) {
  // The model's text is itself a JSON string with a blank at each end; both blanks must survive
  // into data, so trimming or reparsing the text would fail here.
  fake.script("/api/chat", ModelReply{.body = tarnu::testing::native_reply(R"(" {\"x\":\"记\"} ")")});
  fake.script("/api/tags", ModelReply{.body = R"({"models":[{"model":"m"}]})"});
  EXPECT_EQ(json::to_compact_text(invoke("ai_chat", chat_args())), R"({"data":" {\"x\":\"记\"} ","ok":true})");
  EXPECT_EQ(json::to_compact_text(invoke("ai_health", R"({"config":)" + config + "}")),
            R"({"data":true,"ok":true})");
  fake.script("/api/chat", ModelReply{.status = 500});
  EXPECT_EQ(error_of("ai_chat", chat_args()), "模型返回 HTTP 500；请检查地址、模型名称和兼容格式");
  // An unavailable provider is an answer, not an error: a 401 gives data false with ok still true,
  // whereas a failed chat gives an error text.
  fake.script("/api/tags", ModelReply{.status = 401});
  EXPECT_EQ(json::to_compact_text(invoke("ai_health", R"({"config":)" + config + "}")),
            R"({"data":false,"ok":true})");
}

TEST_F(WebModelTest, AWindowCommandRunsWhileAWebChatWaits) {
  fake.script("/api/chat", ModelReply{.body = tarnu::testing::native_reply(R"("late")"), .stall_before = 20s});
  std::future<std::string> web_chat =
      std::async(std::launch::async, [&] { return json::to_compact_text(invoke("ai_chat", chat_args())); });
  // Waits up to about 5 s (500 turns of 10 ms) for the chat to reach the provider. Without this
  // the snapshot could finish before the chat began and prove nothing.
  for (int i = 0; i < 500 && fake.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(fake.requests().size(), 1u) << "the chat is with the model";

  std::unique_ptr<commands::WebState> web = commands::new_web_state();
  commands::CommandHost host(*state_, *web, commands::Ports{}, commands::CommandSettings{});
  std::promise<commands::Answer> answered;
  ASSERT_TRUE(host.dispatch_command("load_snapshot", commands::CommandArgs(json::Value(json::Object())),
                                    [&](commands::Answer a) { answered.set_value(std::move(a)); }));
  std::future<commands::Answer> snapshot = answered.get_future();
  // The 5 s limit is well below the 20 s stall, so a lock held across the model call would make
  // this time out.
  ASSERT_EQ(snapshot.wait_for(5s), std::future_status::ready) << "the web chat holds the vault";
  EXPECT_TRUE(snapshot.get().ok());
  EXPECT_EQ(web_chat.wait_for(0s), std::future_status::timeout) << "the chat is still waiting";

  // Ends the stall early, so the chat can finish without the full 20 s.
  fake.released = true;
  EXPECT_EQ(web_chat.get(), R"({"data":"late","ok":true})");
}

}  // namespace
}  // namespace tarnu::http::testing
