// The scripted journey through the headless driver, in a fresh data
// directory: every step's reply is checked. Steps whose command this build
// does not have are left out with the steps that build on them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>
#include <map>

#include "cmd_process.hpp"
#include "command_fixture.hpp"
#include "support/fake_model_server.hpp"

namespace tarnu::commands {
namespace {

// The journey's tarnu-cmd: requests and replies as values; it must end
// cleanly once its input ends.
class Driver {
 public:
  explicit Driver(const std::string& data_home) : cmd_(data_home) {}
  // The input is closed before the wait, because the program ends when its input does; the other
  // order would wait for ever. Being a destructor, this also checks the exit when a test returns
  // early after a fatal failure.
  ~Driver() {
    cmd_.close_input();
    const int status = cmd_.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // Sends one request line and answers the reply line as a value.
  json::Value send(const json::Value& request) {
    // Compact text keeps the request on one line. Exactly one line is read back, so this driver
    // suits commands that print no event lines before their reply.
    cmd_.send_line(json::to_compact_text(request));
    const std::string text = cmd_.read_line();
    Result<json::Value> v = json::parse_value(text);
    EXPECT_TRUE(v.ok()) << text;
    // A line that is not JSON has already failed the test; the default value lets member() answer
    // null for what the caller looks up next.
    return v.ok() ? std::move(*v) : json::Value();
  }

 private:
  testing::CmdProcess cmd_;
};

// A missing key, or a value that is no object, answers a shared null, so lookups can be nested
// without a check at each level. The reference points into `v`: when `v` is a temporary, use the
// result within the same expression.
const json::Value& member(const json::Value& v, std::string_view key) {
  static const json::Value null;
  if (!v.is_object()) return null;
  const json::Value* m = v.as_object().find(key);
  return m ? *m : null;
}

// The result is taken without a check, so the text must be valid JSON.
json::Value object_of(std::string_view json_text) { return *json::parse_value(json_text); }

// What the steps remember of earlier replies.
using Memory = std::map<std::string, json::Value>;

// One request of the journey with its check. Steps run in the order of the table, and `memory` is
// the one way a value from a reply reaches a later request.
struct Step {
  const char* command;
  // The commands this step builds on: it runs only when the build has them all.
  std::vector<const char*> needs;
  // Called just before the step is sent, not when the table is built, so it sees the ids that
  // earlier checks stored.
  std::function<json::Value(Memory&)> args;
  // Checks the reply {"ok":…} and keeps what later steps need.
  std::function<void(const json::Value& reply, Memory&)> check;
};

// Spliced into JSON text without escaping, so it must hold no quote or backslash.
constexpr const char* kPassword = "correct horse battery staple";
// Creates a single entity and changes nothing else, which is why confirming it takes the entity
// count from 1 to 2. The same content is sent when staging and when confirming.
constexpr const char* kProposal =
    R"({"entitiesToCreate":[{"ref":"s1","name":"web-01","type":"Server","status":"ACTIVE","attributes":{},)"
    R"("notes":"","evidence":"服务器 web-01"}],"entitiesToUpdate":[],"relationsToCreate":[],"eventsToCreate":[],)"
    R"("uncertainty":[]})";

// The status of the one proposal in a reply's snapshot.
std::string proposal_status(const json::Value& reply) {
  // Any number of proposals other than one gives "", which equals no real status, so the checks
  // for PENDING and CONFIRMED then fail.
  const json::Value& proposals = member(member(reply, "data"), "proposals");
  if (!proposals.is_array() || proposals.as_array().size() != 1) return "";
  return member(proposals.as_array()[0], "status").as_string();
}

size_t entity_count(const json::Value& reply) { return member(member(reply, "data"), "entities").as_array().size(); }

void expect_ok(const json::Value& reply) {
  // ASSERT leaves just this function; the journey's loop sees the fatal failure after the step's
  // check and stops there. A well-formed reply with ok false is a plain failure, and the journey
  // goes on.
  ASSERT_TRUE(member(reply, "ok").is_bool()) << json::to_compact_text(reply);
  EXPECT_TRUE(member(reply, "ok").as_bool()) << json::to_compact_text(reply);
}

// The order carries the state: one saved entity, two after the proposal is confirmed, one again
// after the undo, and that one must survive locking, unlocking and the backup. A step added in
// between has to keep these counts or adjust the later ones.
std::vector<Step> journey() {
  auto no_args = [](Memory&) { return json::Value(json::Object()); };
  auto password = [](Memory&) { return object_of(std::string(R"({"password":")") + kPassword + "\"}"); };
  auto expect_null = [](const json::Value& reply, Memory&) {
    expect_ok(reply);
    EXPECT_TRUE(member(reply, "data").is_null());
  };
  return {
      {"vault_status",
       {},
       no_args,
       [](const json::Value& reply, Memory&) {
         // The keys stand in alphabetical order because the reply was parsed and written out
         // again; the raw line has "ok" before "data".
         EXPECT_EQ(
             json::to_compact_text(reply),
             R"({"data":{"bridgeError":null,"deviceUnlockEnabled":false,"entityCount":0,"exists":false,"idleMinutes":0,"unlocked":false},"ok":true})");
       }},
      {"initialize_vault", {}, password, expect_null},
      {"save_snapshot",
       {},
       [](Memory&) {
         return object_of(
             R"({"snapshot":{"revision":0,"entities":[{"id":"e1","name":"Gmail","category":"Email"}],"relations":[],"events":[]}})");
       },
       [](const json::Value& reply, Memory&) {
         expect_ok(reply);
         // Saved with revision 0 and answered with 1: the save itself raises the revision.
         EXPECT_EQ(member(member(reply, "data"), "revision").as_u64(), 1u);
       }},
      {"begin_text_capture",
       {},
       [](Memory&) { return object_of(R"({"text":"我在 Hetzner 租了一台服务器 web-01"})"); },
       [](const json::Value& reply, Memory& memory) {
         expect_ok(reply);
         const json::Value& captures = member(member(reply, "data"), "captures");
         ASSERT_TRUE(captures.is_array());
         // Fatal, because the lines below index the first element.
         ASSERT_EQ(captures.as_array().size(), 1u);
         EXPECT_EQ(member(captures.as_array()[0], "status").as_string(), "PENDING");
         // The program makes up the id, so it has to be remembered for stage_proposal.
         memory["captureId"] = member(captures.as_array()[0], "id");
       }},
      {"stage_proposal",
       {"stage_proposal"},
       [](Memory& memory) {
         // The step names its own command among its needs, so a build without stage_proposal
         // leaves it out instead of failing on an unknown command.
         json::Object args;
         args.insert("captureId", memory["captureId"]);
         args.insert("content", object_of(kProposal));
         args.insert("provider", json::Value("test"));
         return json::Value(std::move(args));
       },
       [](const json::Value& reply, Memory& memory) {
         expect_ok(reply);
         EXPECT_EQ(proposal_status(reply), "PENDING");
         memory["proposalId"] = member(member(member(reply, "data"), "proposals").as_array()[0], "id");
       }},
      {"confirm_proposal",
       {"stage_proposal", "confirm_proposal"},
       [](Memory& memory) {
         json::Object args;
         args.insert("proposalId", memory["proposalId"]);
         args.insert("content", object_of(kProposal));
         return json::Value(std::move(args));
       },
       [](const json::Value& reply, Memory&) {
         expect_ok(reply);
         EXPECT_EQ(proposal_status(reply), "CONFIRMED");
         // Gmail from save_snapshot plus web-01 from the proposal.
         EXPECT_EQ(entity_count(reply), 2u);
       }},
      {"undo_proposal",
       {"stage_proposal", "confirm_proposal", "undo_proposal"},
       [](Memory& memory) {
         json::Object args;
         args.insert("proposalId", memory["proposalId"]);
         return json::Value(std::move(args));
       },
       [](const json::Value& reply, Memory&) {
         expect_ok(reply);
         EXPECT_EQ(entity_count(reply), 1u);
         // Checks just that the proposal is no longer confirmed; a snapshot that has dropped the
         // proposal passes as well.
         EXPECT_NE(proposal_status(reply), "CONFIRMED");
       }},
      {"lock_vault", {}, no_args, expect_null},
      {"load_snapshot",
       {},
       no_args,
       [](const json::Value& reply, Memory&) {
         EXPECT_EQ(json::to_compact_text(reply), R"({"error":"Vault 已锁定","ok":false})");
       }},
      {"unlock_vault", {}, password, expect_null},
      {"load_snapshot",
       {},
       no_args,
       [](const json::Value& reply, Memory& memory) {
         expect_ok(reply);
         // Read after a lock and an unlock, with no change between here and the export, so this is
         // the state the backup has to bring back.
         memory["beforeBackup"] = member(reply, "data");
       }},
      {"export_backup",
       {"export_backup", "import_backup"},
       no_args,
       [](const json::Value& reply, Memory& memory) {
         expect_ok(reply);
         ASSERT_TRUE(member(reply, "data").is_string());
         // Kept as the opaque string it is and handed to import_backup unchanged.
         memory["backup"] = member(reply, "data");
       }},
      {"import_backup",
       {"export_backup", "import_backup"},
       [](Memory& memory) {
         json::Object args;
         args.insert("payload", memory["backup"]);
         args.insert("password", json::Value(kPassword));
         return json::Value(std::move(args));
       },
       [](const json::Value& reply, Memory& memory) {
         expect_ok(reply);
         EXPECT_EQ(entity_count(reply), 1u);
         // The text includes the revision, so a restore that counted as a new save would fail
         // here.
         EXPECT_EQ(json::to_compact_text(member(reply, "data")), json::to_compact_text(memory["beforeBackup"]));
       }},
      {"load_snapshot",
       {},
       no_args,
       [](const json::Value& reply, Memory& memory) {
         expect_ok(reply);
         // This step has no needs. In a build without the backup commands it still holds, since
         // nothing has changed the vault since beforeBackup was taken.
         EXPECT_EQ(entity_count(reply), 1u);
         EXPECT_EQ(member(member(reply, "data"), "captures").as_array().size(), 1u);
         // The restored vault is the exported one, object for object.
         EXPECT_EQ(json::to_compact_text(member(reply, "data")), json::to_compact_text(memory["beforeBackup"]));
       }},
      {"vault_status",
       {"export_backup", "import_backup"},
       no_args,
       [](const json::Value& reply, Memory&) {
         // Compared with the first step, the vault now exists, holds one entity and is still
         // unlocked after the import.
         EXPECT_EQ(
             json::to_compact_text(reply),
             R"({"data":{"bridgeError":null,"deviceUnlockEnabled":false,"entityCount":1,"exists":true,"idleMinutes":0,"unlocked":true},"ok":true})");
       }},
  };
}

// Whether this build's command table has every command the step needs.
bool runnable(const Step& step) {
  // Built once, on the first call, and used just to look up names; no command runs on this host.
  // It keeps to the order state, web, host because the host is built from the other two, and
  // statics are destroyed in reverse.
  static AppState state(testing::kTestKdf);
  static std::unique_ptr<WebState> web = new_web_state();
  static CommandHost host(state, *web, Ports{}, CommandSettings{});
  for (const char* name : step.needs) {
    if (!host.has_command(name)) return false;
  }
  return true;
}

TEST(TarnuCmdTest, JourneyInAFreshDataDirectory) {
  // Declared before the driver and so destroyed after it: the program has ended before its
  // directory goes.
  testing::TempDir home;
  std::string data_home = home.path + "/data";
  Driver driver(data_home);
  Memory memory;
  std::vector<std::string> left_out;
  for (const Step& step : journey()) {
    if (!runnable(step)) {
      left_out.emplace_back(step.command);
      continue;
    }
    json::Object request;
    request.insert("command", json::Value(step.command));
    request.insert("args", step.args(memory));
    json::Value reply = driver.send(json::Value(std::move(request)));
    SCOPED_TRACE(step.command);
    step.check(reply, memory);
    // Later steps index into what this one should have stored, so going on would only bury the
    // first failure.
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Makes a shortened journey visible in the output of a passing run.
  for (const std::string& name : left_out) std::printf("left out (not in this build): %s\n", name.c_str());
  struct stat st {};
  ASSERT_EQ(::stat((data_home + "/org.pexoni.tarnu").c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be access for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(TarnuCmdTest, MalformedLinesAndUnknownCommandsAnswerInLine) {
  testing::TempDir home;
  // One program answers all three requests, which shows that a bad one does not end it.
  Driver driver(home.path);
  EXPECT_EQ(json::to_compact_text(driver.send(object_of(R"({"command":"nope"})"))),
            R"({"error":"Command nope not found","ok":false})");
  EXPECT_EQ(member(driver.send(object_of(R"({"args":{}})")), "ok").as_bool(), false);
  // Without "args" a command reads an empty object.
  EXPECT_EQ(
      json::to_compact_text(driver.send(object_of(R"({"command":"unlock_vault"})"))),
      R"({"error":"invalid args `password` for command `unlock_vault`: command unlock_vault missing required key password","ok":false})");
}

TEST(TarnuCmdTest, ModelCommandsReachTheProvider) {
  tarnu::testing::FakeModelServer<> fake;
  ASSERT_TRUE(fake.start());
  // The argument is itself a JSON string literal, so the model's message is the text {"a":1}.
  // ai_chat hands that text on as a string, which is why the expected reply below escapes the
  // quotes again.
  fake.script("/chat/completions",
              tarnu::testing::ModelReply{.body = tarnu::testing::openai_reply(R"("{\"a\":1}")")});
  fake.script("/models", tarnu::testing::ModelReply{.body = R"({"data":[{"id":"m"}]})"});
  testing::TempDir home;
  Driver driver(home.path + "/data");
  std::string config = R"({"kind":"openai-compatible","baseUrl":")" + fake.origin() +
                       R"(","model":"m","apiKey":"","responseFormat":"json_object"})";
  json::Value chat = object_of(R"({"command":"ai_chat","args":{"request":{"config":)" + config +
                               R"(,"messages":[{"role":"user","content":"hi"}],"schema":{}}}})");
  // Sent while no vault is open; the same request succeeds further down once initialize_vault has
  // run.
  EXPECT_EQ(json::to_compact_text(driver.send(chat)), R"({"error":"Vault 已锁定，请重新解锁","ok":false})");
  EXPECT_EQ(
      json::to_compact_text(driver.send(object_of(R"({"command":"ai_health","args":{"config":)" + config + "}}"))),
      R"({"data":true,"ok":true})");
  // The vault is still closed here, yet the answer is about the missing key, so the arguments are
  // read before any state could refuse the command.
  EXPECT_EQ(
      json::to_compact_text(driver.send(object_of(R"({"command":"warm_local_model","args":{}})"))),
      R"({"error":"invalid args `config` for command `warm_local_model`: command warm_local_model missing required key config","ok":false})");
  expect_ok(driver.send(
      object_of(std::string(R"({"command":"initialize_vault","args":{"password":")") + kPassword + "\"}}")));
  EXPECT_EQ(json::to_compact_text(driver.send(chat)), R"({"data":"{\"a\":1}","ok":true})");
  // One request comes from ai_health and one from the chat after the vault was opened.
  EXPECT_EQ(fake.requests().size(), 2u) << "the locked chat sent nothing";
}

}  // namespace
}  // namespace tarnu::commands
