// The window command table: exact names, the argument-error texts in
// reading order, raw byte payloads and extra keys.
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

// Checks the exact texts answered when a command's name or arguments do not fit. Table rows run
// through one parameterized test, each on a fresh fixture where no vault was created, so a refused
// argument has to be answered before the body asks for an open vault. Separate cases cover byte
// payloads, extra keys and the dispatch path, which reports an unknown name by its return value
// instead of an answer.
struct ArgCase {
  // Labels a failure and also becomes the test's name, so two rows must still differ once their
  // punctuation and blanks have turned into underscores.
  const char* what;
  const char* command;
  const char* args;  // JSON text
  const char* answer;
};

// The fixture supplies the host and the interface supplies the row; a new host and data directory
// are built for each row.
class ArgumentErrorTest : public CommandFixture, public ::testing::WithParamInterface<ArgCase> {};

// error() itself fails the test when the command succeeds, so a row that stops being refused is
// reported there as well as by the text comparison.
TEST_P(ArgumentErrorTest, AnswersTheExactText) {
  const ArgCase& c = GetParam();
  EXPECT_EQ(error(c.command, c.args), c.answer) << c.what;
}

// The reader tells a wrong kind from a wrong value: 1.5 is an invalid type for a u32, while -1 and
// 4294967296, one above the largest u32, are invalid values. Where several arguments are wrong,
// the one read first is named: {"hops":"x"} lacks entityId and has a bad hops, and the answer
// speaks of entityId.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentErrorTest,
    ::testing::Values(
        ArgCase{"unknown: case differs", "Vault_status", "{}", "Command Vault_status not found"},
        ArgCase{"unknown: trailing blank kept", "vault_status ", "{}", "Command vault_status  not found"},
        ArgCase{"unknown: one letter more than a command", "prepare_voice_models", "{}",
                "Command prepare_voice_models not found"},
        ArgCase{"missing key", "unlock_vault", "{}",
                "invalid args `password` for command `unlock_vault`: command unlock_vault missing required key "
                "password"},
        ArgCase{"args not an object", "unlock_vault", R"(["pw"])",
                "invalid args `password` for command `unlock_vault`: command unlock_vault missing required key "
                "password"},
        ArgCase{"null where text is required", "unlock_vault", R"({"password":null})",
                "invalid args `password` for command `unlock_vault`: invalid type: null, expected a string"},
        ArgCase{"number where text is required", "search_snapshot", R"({"query":5})",
                "invalid args `query` for command `search_snapshot`: invalid type: integer `5`, expected a string"},
        ArgCase{"u32 below zero", "set_idle_minutes", R"({"minutes":-1})",
                "invalid args `minutes` for command `set_idle_minutes`: invalid value: integer `-1`, expected u32"},
        ArgCase{"u32 too large", "set_idle_minutes", R"({"minutes":4294967296})",
                "invalid args `minutes` for command `set_idle_minutes`: invalid value: integer `4294967296`, "
                "expected u32"},
        ArgCase{"u32 with a fraction", "set_idle_minutes", R"({"minutes":1.5})",
                "invalid args `minutes` for command `set_idle_minutes`: invalid type: floating point `1.5`, "
                "expected u32"},
        ArgCase{"u64 below zero", "impact_lookup", R"({"entityId":"a","hops":-1})",
                "invalid args `hops` for command `impact_lookup`: invalid value: integer `-1`, expected u64"},
        ArgCase{"the first failing argument decides", "impact_lookup", R"({"hops":"x"})",
                "invalid args `entityId` for command `impact_lookup`: command impact_lookup missing required key "
                "entityId"},
        ArgCase{"an optional text of the wrong kind", "begin_text_capture", R"({"text":"t","inputType":3})",
                "invalid args `inputType` for command `begin_text_capture`: invalid type: integer `3`, expected a "
                "string"},
        ArgCase{
            "a list of texts holding a number", "save_snapshot",
            R"({"snapshot":{"entities":[],"relations":[],"events":[]},"unlinkIds":[1]})",
            "invalid args `unlinkIds` for command `save_snapshot`: invalid type: integer `1`, expected a string"},
        ArgCase{"a record its reader refuses", "save_snapshot", R"({"snapshot":{"entities":[],"relations":[]}})",
                "invalid args `snapshot` for command `save_snapshot`: missing field `events`"},
        ArgCase{"a record given null", "save_ai_config", R"({"config":null})",
                "invalid args `config` for command `save_ai_config`: invalid type: null, expected struct AiConfig"},
        ArgCase{"second argument of an async command", "save_export_file", R"({"filename":"a.json"})",
                "invalid args `payload` for command `save_export_file`: command save_export_file missing required "
                "key payload"}),
    [](const auto& param_info) {
      // GoogleTest accepts only letters, digits and underscores here, so "u32 below zero" becomes
      // u32_below_zero. The cast matters because isalnum is undefined for a negative char.
      std::string name;
      for (const char* p = param_info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST_F(CommandFixture, RawBytesAreRefusedAtTheFirstArgument) {
  // Bytes have no keys to look up, so the refusal names the first key the command reads and says
  // that bytes were sent.
  Answer unlock = host.call("unlock_vault", CommandArgs(RawBytes{{1, 2, 3}}));
  EXPECT_EQ(unlock.error(),
            "invalid args `password` for command `unlock_vault`: command unlock_vault expected a value for key "
            "password but the IPC call used a bytes payload");
  // A command that reads no argument does not care.
  EXPECT_TRUE(host.call("vault_status", CommandArgs(RawBytes{{1}})).ok());
}

TEST_F(CommandFixture, ExtraKeysAreIgnored) {
  EXPECT_EQ(ok("vault_status", R"({"x":1})"), ok("vault_status", "{}"));
  // Arguments that fit pass reading whatever extra keys come along; the
  // body then answers (here the store's refusal of an unlocked-only step).
  EXPECT_EQ(error("set_idle_minutes", R"({"minutes":4294967295,"y":[1]})"), "自动锁定时间无效");
  // 0 passes the reader too, but is answered as locked, while 4294967295 above was refused as an
  // invalid time on the same locked vault. So the body turns down the oversized value before it
  // looks at the lock.
  EXPECT_EQ(error("set_idle_minutes", R"({"minutes":0})"), "Vault 已锁定，请重新解锁");
}

TEST_F(CommandFixture, DispatchCommandLeavesUnknownInvocationsToTheCaller) {
  bool replied = false;
  // False means that no row has this name and that the reply was not and will not be called, so
  // the caller has to answer. host.call differs: it answers "Command ... not found" itself.
  EXPECT_FALSE(
      host.dispatch_command("no_such_command", CommandArgs(json::Value()), [&](Answer) { replied = true; }));
  EXPECT_FALSE(replied);
}

}  // namespace
}  // namespace tarnu::commands
