// The window's model commands: the order of argument, vault check and
// local-runtime gate, the answers of each step, and the "…中断" texts when
// the work fails abnormally; model calls go to doubles that record them.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <stdexcept>
#include <thread>

#include "command_fixture.hpp"
#include "commands/ai_commands.hpp"
#include "support/fake_model_server.hpp"

namespace tarnu::commands {
namespace {

using testing::CommandFixture;

constexpr const char* kRelock = "Vault 已锁定，请重新解锁";
constexpr const char* kNotPrepared = "默认模型尚未准备，请在设置中点击下载并准备";

std::string config_json(std::string_view kind) {
  if (kind == "local") {
    return R"({"kind":"local","baseUrl":"http://127.0.0.1:11435","model":"qwen3.5:4b-q4_K_M","apiKey":"","responseFormat":"json_object"})";
  }
  return R"({"kind":")" + std::string(kind) +
         R"(","baseUrl":"http://127.0.0.1:9","model":"m","apiKey":"","responseFormat":"prompt"})";
}
std::string config_args(std::string_view kind) { return R"({"config":)" + config_json(kind) + "}"; }
std::string chat_args(std::string_view kind) {
  return R"({"request":{"config":)" + config_json(kind) +
         R"(,"messages":[{"role":"user","content":"hi"}],"schema":{}}})";
}

class AiCommandsTest : public CommandFixture {
 protected:
  AiCommandsTest() {
    host.settings.model.ensure_runtime = [this](LocalRuntime&) -> Result<void> {
      ++ensured;
      if (runtime_throws) throw std::runtime_error("runtime start failed");
      if (!runtime_runs) return fail("runtime did not start");
      return {};
    };
    host.settings.model.chat = [this](const ai::ChatRequest& request) -> Result<std::string> {
      ++chats;
      if (model_throws) throw std::runtime_error("model failed");
      return "said: " + request.messages[0].content + " \"quoted\"\n";
    };
    host.settings.model.available = [this](const ai::AiConfig&) -> Result<bool> {
      ++checks;
      if (model_throws) throw std::runtime_error("model failed");
      return true;
    };
    host.settings.model.warm_up = [this](const ai::AiConfig&) -> Result<void> {
      ++warm_ups;
      if (model_throws) throw std::runtime_error("model failed");
      return {};
    };
  }

  std::atomic<int> ensured{0}, chats{0}, checks{0}, warm_ups{0};
  bool runtime_runs = true, runtime_throws = false, model_throws = false;
};

TEST_F(AiCommandsTest, ArgumentsComeBeforeTheVault) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"ai_chat", "{}",
       "invalid args `request` for command `ai_chat`: command ai_chat missing required key request"},
      {"ai_chat", R"({"request":null})",
       "invalid args `request` for command `ai_chat`: invalid type: null, expected struct ChatRequest"},
      {"ai_health", R"({"config":5})",
       "invalid args `config` for command `ai_health`: invalid type: integer `5`, expected struct AiConfig"},
      {"warm_local_model", "[]",
       "invalid args `config` for command `warm_local_model`: command warm_local_model missing required key config"},
  };
  for (const Case& c : cases) EXPECT_EQ(error(c.command, c.args), c.error) << c.command << " " << c.args;
  EXPECT_EQ(chats + checks + warm_ups + ensured, 0);
}

TEST_F(AiCommandsTest, LockedVaultStopsAllButTheHealthCheck) {
  EXPECT_EQ(error("ai_chat", chat_args("ollama")), kRelock);
  EXPECT_EQ(error("warm_local_model", config_args("local")), kRelock);
  EXPECT_EQ(ok("ai_health", config_args("ollama")), "true");
  EXPECT_EQ(chats.load(), 0);
  EXPECT_EQ(warm_ups + ensured, 0);

  poison(*state.vault);
  EXPECT_EQ(error("ai_chat", chat_args("ollama")), "Vault 状态不可用");
  EXPECT_EQ(error("warm_local_model", config_args("ollama")), "Vault 状态不可用");
  EXPECT_EQ(ok("ai_health", config_args("ollama")), "true") << "the health check takes no vault";
}

TEST_F(AiCommandsTest, AnswersOnceUnlocked) {
  create_vault();
  // The model's text, unchanged, as a JSON string.
  EXPECT_EQ(ok("ai_chat", chat_args("openai-compatible")), R"("said: hi \"quoted\"\n")");
  EXPECT_EQ(ok("warm_local_model", config_args("ollama")), "null");
  EXPECT_EQ(warm_ups + ensured, 0) << "other kinds warm nothing";
  EXPECT_EQ(ok("warm_local_model", config_args("local")), "null");
  EXPECT_EQ(ok("ai_chat", chat_args("local")), R"("said: hi \"quoted\"\n")");
  EXPECT_EQ(ok("ai_health", config_args("local")), "true");
  EXPECT_EQ(ensured.load(), 3) << "each local call passes the gate";
  EXPECT_EQ(warm_ups.load(), 1);
}

TEST_F(AiCommandsTest, TheLocalRuntimeGate) {
  create_vault();
  runtime_runs = false;
  EXPECT_EQ(error("ai_chat", chat_args("local")), "runtime did not start");
  EXPECT_EQ(ok("ai_health", config_args("local")), "false") << "a runtime that does not start is not available";
  EXPECT_EQ(error("warm_local_model", config_args("local")), "runtime did not start");
  EXPECT_EQ(chats + checks + warm_ups, 0);
  EXPECT_EQ(ok("ai_chat", chat_args("ollama")), R"("said: hi \"quoted\"\n")") << "other kinds pass no gate";

  // A start that fails abnormally poisons the slot for good.
  runtime_throws = true;
  EXPECT_EQ(error("ai_health", config_args("local")), "模型检查中断");
  runtime_throws = false;
  runtime_runs = true;
  for (const char* command : {"ai_health", "warm_local_model"}) {
    EXPECT_EQ(error(command, config_args("local")), "本地模型状态不可用") << command;
  }
  EXPECT_EQ(error("ai_chat", chat_args("local")), "本地模型状态不可用");
  EXPECT_EQ(ok("ai_health", config_args("openai-compatible")), "true");
}

TEST_F(AiCommandsTest, InterruptedWorkAnswersItsOwnText) {
  create_vault();
  model_throws = true;
  EXPECT_EQ(error("ai_chat", chat_args("ollama")), "模型请求中断");
  EXPECT_EQ(error("ai_health", config_args("ollama")), "模型检查中断");
  EXPECT_EQ(error("warm_local_model", config_args("local")), "模型预热中断");
  // The vault was not held by the work: it is not poisoned.
  EXPECT_EQ(ok("lock_vault"), "null");
}

TEST_F(AiCommandsTest, PrepareLocalModelReportsEachStepAndHoldsTheSlot) {
  std::string prepared;
  host.settings.model.prepare = [&](LocalRuntime&, const std::string& model,
                                    const ai::ProgressSink& progress) -> Result<void> {
    prepared = model;
    if (runtime_throws) throw std::runtime_error("installer failed");
    progress({"启动本地运行时", 0, 0});
    progress({"下载模型", 5, 10});
    progress({"模型已就绪", 1, 1});
    return {};
  };
  const std::string name = "prepare_local_model";
  struct Case {
    const char* what;
    std::string args;
    std::string answer;
  };
  const Case refused[] = {
      {"model a number", R"({"model":5})",
       "invalid args `model` for command `prepare_local_model`: invalid type: integer `5`, expected a string"},
      {"a locked vault", R"({"model":"qwen3.5:2b-q4_K_M"})", "Vault 已锁定，请重新解锁"},
  };
  for (const Case& c : refused) EXPECT_EQ(error(name, c.args), c.answer) << c.what;
  EXPECT_TRUE(prepared.empty()) << "nothing ran";

  create_vault();
  // Without a model, or with null, the default one is prepared.
  const Case prepares[] = {
      {"model given", R"({"model":"qwen3.5:2b-q4_K_M"})", "qwen3.5:2b-q4_K_M"},
      {"model missing", "{}", "qwen3.5:4b-q4_K_M"},
      {"model null", R"({"model":null})", "qwen3.5:4b-q4_K_M"},
  };
  for (const Case& c : prepares) {
    prepared.clear();
    EXPECT_EQ(ok(name, c.args), "null") << c.what;
    EXPECT_EQ(prepared, c.answer) << c.what;
  }
  // Each update's keys come in the record's order: stage, completed, total.
  const std::vector<std::pair<std::string, std::string>> one_run = {
      {"tarnu-model-progress", R"({"stage":"启动本地运行时","completed":0,"total":0})"},
      {"tarnu-model-progress", R"({"stage":"下载模型","completed":5,"total":10})"},
      {"tarnu-model-progress", R"({"stage":"模型已就绪","completed":1,"total":1})"},
  };
  std::vector<std::pair<std::string, std::string>> three_runs;
  for (int run = 0; run < 3; ++run) three_runs.insert(three_runs.end(), one_run.begin(), one_run.end());
  EXPECT_EQ(events.events, three_runs);

  // A fault inside the preparation poisons the runtime's slot for good.
  runtime_throws = true;
  EXPECT_EQ(error(name, R"({"model":"qwen3.5:2b-q4_K_M"})"), "模型准备中断");
  runtime_throws = false;
  EXPECT_EQ(error(name, R"({"model":"qwen3.5:2b-q4_K_M"})"), "本地模型状态不可用");
  EXPECT_EQ(error("ai_chat", chat_args("local")), "本地模型状态不可用");
  EXPECT_EQ(error("ai_health", config_args("local")), "本地模型状态不可用");
  EXPECT_EQ(error("warm_local_model", config_args("local")), "本地模型状态不可用");
}

TEST_F(AiCommandsTest, WithoutARuntimeProgramTheGateSaysPrepareFirst) {
  create_vault();
  host.settings.model = model_operations();
  EXPECT_EQ(error("ai_chat", chat_args("local")), kNotPrepared);
  EXPECT_EQ(ok("ai_health", config_args("local")), "false");
  EXPECT_EQ(error("warm_local_model", config_args("local")), kNotPrepared);
}

TEST_F(AiCommandsTest, TheRealClientAgainstAFakeProvider) {
  tarnu::testing::FakeModelServer<> fake;
  ASSERT_TRUE(fake.start());
  fake.script("/api/chat", tarnu::testing::ModelReply{.body = tarnu::testing::native_reply(R"(" ok ")")});
  fake.script("/api/tags", tarnu::testing::ModelReply{.body = R"({"models":[{"name":"m"}]})"});
  host.settings.model = model_operations();
  create_vault();
  std::string config =
      R"({"kind":"ollama","baseUrl":")" + fake.origin() + R"(","model":"m","apiKey":"","responseFormat":"prompt"})";
  EXPECT_EQ(ok("ai_chat", R"({"request":{"config":)" + config +
                              R"(,"messages":[{"role":"user","content":"hi"}],"schema":null}})"),
            R"(" ok ")");
  EXPECT_EQ(ok("ai_health", R"({"config":)" + config + "}"), "true");
  EXPECT_EQ(fake.requests().size(), 2u);
}

// The program's last step ends the runtime even while a command (a model
// download) holds its slot past the patience; the command's own stop
// afterwards only reaps it.
TEST(StopLocalRuntime, EndsTheRuntimeWhileACommandHoldsItsSlot) {
  using namespace std::chrono_literals;
  AppState state;
  platform::ChildSpec spec;
  spec.program = "/usr/bin/sleep";
  spec.arguments = {"600"};
  Result<platform::ChildProcess> child = platform::ChildProcess::spawn(spec);
  ASSERT_TRUE(child.ok()) << child.error();
  const pid_t pid = child->pid();
  const int runtime_end = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(runtime_end, 0);
  ASSERT_TRUE(state.local_runtime
                  ->with([&](LocalRuntime& runtime) -> Result<void> {
                    runtime.process.start(std::move(*child));
                    return {};
                  })
                  .ok());

  std::promise<void> held;
  std::promise<void> release;
  std::future<void> released = release.get_future();
  std::thread command([&] {
    (void)state.local_runtime->with([&](LocalRuntime&) -> Result<void> {
      held.set_value();
      released.wait();
      return {};
    });
  });
  held.get_future().wait();
  stop_local_runtime(*state.local_runtime, *state.local_runtime_group, 50ms);
  pollfd ended{runtime_end, POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 0), 1) << "the runtime outlived the program's last step";
  ::close(runtime_end);
  release.set_value();
  command.join();

  // Not reaped by the last step: the slot's holder still does that.
  stop_local_runtime(*state.local_runtime, *state.local_runtime_group, 50ms);
  errno = 0;
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace tarnu::commands
