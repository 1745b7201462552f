// Commands from several threads at once: no deadlock, no lost save, tasks
// beside synchronous commands, and bodies that fail while holding a slot.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "command_fixture.hpp"

namespace tarnu::commands {
namespace {

using testing::CommandFixture;

// Runs commands from several threads, and with bodies that fail, against one vault in a temporary
// data directory. Cases go through host.call, which returns the answer, or through
// dispatch_command, which hands it to a callback later. Blocking and failure come from the
// fixture's doubles or from poisoning a slot directly, and the checks compare final vault contents
// and exact answer texts.
class ConcurrencyTest : public CommandFixture {};

TEST_F(ConcurrencyTest, TwoThreadsOfVaultCommandsEndWithoutDeadlock) {
  create_vault();
  // Counts only the saves that answered without error, so it is the number the final snapshot has
  // to match; atomic because both loops add to it.
  std::atomic<int> captures{0};
  std::atomic<bool> failed{false};
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  auto loop = [&](int who) {
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
      std::string text = "thread " + std::to_string(who) + " note " + std::to_string(i);
      json::Object args;
      args.insert("text", json::Value(text));
      Answer saved = host.call("begin_text_capture", CommandArgs(json::Value(std::move(args))));
      if (!saved.ok()) failed = true;
      else ++captures;
      if (!call("vault_status").ok() || !call("search_snapshot", R"({"query":"note"})").ok()) failed = true;
      if (!call("sync_status").ok()) failed = true;  // a task beside the synchronous commands
    }
  };
  std::thread a(loop, 1), b(loop, 2);
  a.join();
  b.join();
  EXPECT_FALSE(failed.load());
  // Every save went through, one after another.
  json::Value loaded = ok_value("load_snapshot");
  // Both numbers must equal the count: with 40 saves from one thread and 35 from the other, the
  // snapshot holds 75 captures at revision 75. A save that overwrote another would leave fewer
  // captures.
  EXPECT_EQ(loaded.as_object().find("captures")->as_array().size(), static_cast<size_t>(captures.load()));
  EXPECT_EQ(loaded.as_object().find("revision")->as_u64(), static_cast<uint64_t>(captures.load()));
}

TEST_F(ConcurrencyTest, AnOpenDialogHoldsUpNothing) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> shown;
  // Runs inside the dialog double: it reports that the dialog is up, then blocks until the test
  // releases it. The promise can be set once, so the dialog may open only once here.
  dialogs.on_open = [&] {
    shown.set_value();
    released.wait();
  };
  std::promise<Answer> file_answer;
  // dispatch_command has to return while the dialog is still blocked; waiting for the answer here
  // would hang, since the release comes further down.
  ASSERT_TRUE(host.dispatch_command("read_import_file", CommandArgs(json::Value(json::Object())),
                                    [&](Answer a) { file_answer.set_value(std::move(a)); }));
  shown.get_future().wait();
  // While the dialog waits for the user, the vault answers.
  create_vault();
  EXPECT_TRUE(call("load_snapshot").ok());
  release.set_value();
  // The double's open_answer was never set, so the dialog ends without a choice and the command
  // answers null.
  EXPECT_EQ(*file_answer.get_future().get(), "null");
}

TEST_F(ConcurrencyTest, APoisonedVaultAnswersItsTextToEveryVaultCommand) {
  create_vault();
  poison(*state.vault);
  // The arguments fit each command's reader, so the text that comes back is the slot's and not an
  // argument error.
  const std::pair<const char*, const char*> commands[] = {
      {"vault_status", "{}"},
      {"unlock_vault", R"({"password":"correct horse battery"})"},
      {"lock_vault", "{}"},
      {"set_idle_minutes", R"({"minutes":5})"},
      {"load_snapshot", "{}"},
      {"save_snapshot", R"({"snapshot":{"entities":[],"relations":[],"events":[]}})"},
      {"search_snapshot", R"({"query":""})"},
      {"impact_lookup", R"({"entityId":"a","hops":1})"},
      {"begin_text_capture", R"({"text":"x"})"},
      {"read_capture_clipboard", "{}"},
      {"save_ai_config",
       R"({"config":{"kind":"ollama","baseUrl":"http://127.0.0.1:11434","model":"m","apiKey":"","responseFormat":"prompt"}})"},
      {"cloud_status", "{}"},
      {"sync_disconnect", "{}"},
      {"sync_status", "{}"},
  };
  for (const auto& [name, args] : commands) EXPECT_EQ(error(name, args), "Vault 状态不可用") << name;
  // Commands that need no vault still work.
  EXPECT_EQ(ok("cloud_open", R"({"path":"/guide"})"), "null");
}

class ThrowingOpener : public UrlOpener {
 public:
  bool open(std::string_view) override { throw std::runtime_error("opener failed"); }
};

TEST_F(ConcurrencyTest, ABodyThatThrowsInsideItsSlotLeavesItPoisoned) {
  // web_open holds the web state while the opener runs.
  ThrowingOpener throwing;
  // This host shares state and web with the fixture's host, so a slot poisoned through one is
  // refused through the other.
  CommandHost faulty(state, *web, Ports{&dialogs, &clipboard, &throwing, &events}, settings_for(home.path));
  (void)web->with([](std::optional<WebAccess>& access) -> Result<bool> {
    access = WebAccess{std::string(64, 'f'), 5011};
    return true;
  });
  EXPECT_EQ(faulty.call("web_open", CommandArgs(json::Value(json::Object()))).error(), "网页状态不可用");
  EXPECT_EQ(error("web_open"), "网页状态不可用");  // also with a working opener
  // The working opener was not reached: the poisoned slot refuses before the body can use it.
  EXPECT_TRUE(opener.opened.empty());
}

TEST_F(ConcurrencyTest, ATaskWhoseWorkFailsAnswersItsInterruptedText) {
  // The exception leaves while the double holds its mutex; the lock guard frees it on the way out,
  // so the second dialog can still lock.
  dialogs.on_save = [] { throw std::runtime_error("dialog failed"); };
  dialogs.on_open = [] { throw std::runtime_error("dialog failed"); };
  EXPECT_EQ(error("save_export_file", R"({"filename":"a.json","payload":"{}"})"), "导出中断");
  EXPECT_EQ(error("read_import_file"), "文件读取中断");
}

}  // namespace
}  // namespace tarnu::commands
