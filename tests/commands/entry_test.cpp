// What the window and the local web entry make different on one body: the
// argument reader's two wordings and a record of arguments read whole in
// each (the local web's optional keys taken leniently), the two forms of
// the answer records, the entry's own texts for records no longer pending,
// and the quick-capture rows of the window's table with their registrar.
#include <gtest/gtest.h>

#include <fstream>

#include "command_fixture.hpp"
#include "commands/answers.hpp"
#include "commands/command_bodies.hpp"
#include "commands/quick_capture.hpp"
#include "support/fake_registrar.hpp"

namespace tarnu::commands {
namespace {

using testing::CommandFixture;

// Compares what the window and the local web answer from the same code. Reader tests run one set
// of arguments through an ArgReader under each entry's rules; the argument structs get their keys
// from json_record_of overloads, and helpers turn each read into text so that one table can check
// them. Answer records are written in both forms from one value, and command bodies are called
// directly with a VaultHold and an entry's rules. The last test goes through a host whose ports
// include a shortcut registrar.
json::Value parsed(std::string_view text) {
  Result<json::Value> v = json::parse_value(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(*v) : json::Value();
}

// One argument read under both wordings: what each answers.
struct WordingCase {
  const char* what;
  const char* args;  // JSON text
  // Turns the value read into text, so that reads of different types fit one table; a refusal
  // passes through unchanged.
  Result<std::string> (*read)(ArgReader&);
  const char* window;  // "" when the read succeeds
  // Empty for a successful read here too. The two columns can differ in outcome and not just in
  // wording: {"kind":3} is refused by the window and read as absent by the local web.
  const char* web;
};

// Records of one argument each, read whole as the commands read theirs.
struct FlagArgs {
  bool flag = false;
};
struct MinutesArgs {
  uint32_t minutes = 0;
};
struct ProposalArgs {
  capture::Proposal content;
};
struct KindArgs {
  // Holds no value when the key is absent or null.
  std::optional<std::string> kind;
};

// The tag carries only the struct's type, so an overload can be chosen without a value of it. It
// is found through the struct's namespace, so each overload has to stay in the same namespace as
// its struct.
constexpr auto json_record_of(json::RecordTag<FlagArgs>) {
  return json::record<FlagArgs>("FlagArgs", json::key<json::Bool>("flag", &FlagArgs::flag));
}
constexpr auto json_record_of(json::RecordTag<MinutesArgs>) {
  // U32 wants an integer in range: 15.0 is refused as a floating point number although it is
  // whole, 4294967296 as a value that does not fit, and 4294967295 still passes.
  return json::record<MinutesArgs>("MinutesArgs", json::key<json::U32>("minutes", &MinutesArgs::minutes));
}
constexpr auto json_record_of(json::RecordTag<ProposalArgs>) {
  // RecordArg reads a nested record under the key; the window's text for a wrong kind then names
  // the struct it expected, Proposal.
  return json::record<ProposalArgs>("ProposalArgs",
                                    json::key<RecordArg<capture::Proposal>>("content", &ProposalArgs::content));
}
constexpr auto json_record_of(json::RecordTag<KindArgs>) {
  // Without optional() an absent key would be refused as missing. It does not excuse a wrong kind
  // in the window, which still refuses a number here.
  return json::record<KindArgs>("KindArgs", json::key<json::OptionalText>("kind", &KindArgs::kind).optional());
}

// Asks for a single key without a record around it; the refusals have the same wording as those
// from a record's keys.
Result<std::string> read_text(ArgReader& a) { return a.text("name"); }
Result<std::string> read_flag(ArgReader& a) {
  Result<FlagArgs> b = a.read<FlagArgs>();
  if (!b.ok()) return b.take_error();
  return std::string(b->flag ? "true" : "false");
}
Result<std::string> read_minutes(ArgReader& a) {
  Result<MinutesArgs> m = a.read<MinutesArgs>();
  if (!m.ok()) return m.take_error();
  return std::to_string(m->minutes);
}
// The rows that use this reader all expect a refusal, so the text for success is only there to
// complete the signature.
Result<std::string> read_proposal(ArgReader& a) {
  Result<ProposalArgs> p = a.read<ProposalArgs>();
  if (!p.ok()) return p.take_error();
  return std::string("read");
}
Result<std::string> read_optional(ArgReader& a) {
  Result<KindArgs> t = a.read<KindArgs>();
  if (!t.ok()) return t.take_error();
  return t->kind.value_or("none");
}

// The window's texts tell a missing key, a null, a wrong kind and a value out of range apart. The
// local web gives one text naming the key for all of them and drops the cause, so a change to the
// window's wording should leave the web column alone.
TEST(ArgReader, EachWordingAnswersItsOwnText) {
  const WordingCase cases[] = {
      {"missing key", "{}", &read_text,
       "invalid args `name` for command `cmd`: command cmd missing required key name", "参数 name 无效"},
      {"arguments not an object", "[\"x\"]", &read_text,
       "invalid args `name` for command `cmd`: command cmd missing required key name", "参数 name 无效"},
      {"null where text is required", R"({"name":null})", &read_text,
       "invalid args `name` for command `cmd`: invalid type: null, expected a string", "参数 name 无效"},
      {"number where text is required", R"({"name":5})", &read_text,
       "invalid args `name` for command `cmd`: invalid type: integer `5`, expected a string", "参数 name 无效"},
      {"text where a boolean is required", R"({"flag":"true"})", &read_flag,
       "invalid args `flag` for command `cmd`: invalid type: string \"true\", expected a boolean", "参数 flag 无效"},
      {"fraction where minutes are required", R"({"minutes":15.0})", &read_minutes,
       "invalid args `minutes` for command `cmd`: invalid type: floating point `15.0`, expected u32",
       "参数 minutes 无效"},
      {"minutes beyond 32 bits", R"({"minutes":4294967296})", &read_minutes,
       "invalid args `minutes` for command `cmd`: invalid value: integer `4294967296`, expected u32",
       "参数 minutes 无效"},
      {"a record that does not read drops its cause on the web", R"({"content":"x"})", &read_proposal,
       "invalid args `content` for command `cmd`: invalid type: string \"x\", expected struct Proposal",
       "参数 content 无效"},
      {"a missing record", R"({"other":{}})", &read_proposal,
       "invalid args `content` for command `cmd`: command cmd missing required key content", "参数 content 无效"},
      {"a record that is null", R"({"content":null})", &read_proposal,
       "invalid args `content` for command `cmd`: invalid type: null, expected struct Proposal",
       "参数 content 无效"},
      {"a record given in arguments that are no object", "[{}]", &read_proposal,
       "invalid args `content` for command `cmd`: command cmd missing required key content", "参数 content 无效"},
      {"an optional text of another kind, absent on the web", R"({"kind":3})", &read_optional,
       "invalid args `kind` for command `cmd`: invalid type: integer `3`, expected a string", ""},
      {"an optional text that is null", R"({"kind":null})", &read_optional, "", ""},
      {"the largest minutes", R"({"minutes":4294967295})", &read_minutes, "", ""},
  };
  for (const WordingCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Arguments and reader are built anew for each entry, so nothing from the window's read can
    // reach the local web's.
    for (const EntryRules* entry : {&kWindowEntry, &kLocalWebEntry}) {
      CommandArgs args = parsed(c.args);
      ArgReader reader("cmd", args, *entry);
      Result<std::string> read = c.read(reader);
      // The entries are told apart by address, so the loop must point at the rule objects
      // themselves and not at copies.
      const std::string expected = entry == &kWindowEntry ? c.window : c.web;
      // A success is compared as an empty text; when a read is refused against expectation, the
      // failure message then shows the refusal.
      EXPECT_EQ(read.ok() ? std::string() : read.error(), expected);
    }
  }
}

TEST(ArgReader, RawBytesAreRefusedByEveryReaderOfTheWindow) {
  CommandArgs args = RawBytes{{1, 2, 3}};
  ArgReader reader("cmd", args, kWindowEntry);
  const std::string text =
      "invalid args `name` for command `cmd`: command cmd expected a value for key name but the IPC call used a "
      "bytes payload";
  // One reader serves both reads: a refusal does not use it up, and the second read names its own
  // key.
  EXPECT_EQ(reader.text("name").error(), text);
  EXPECT_EQ(
      read_optional(reader).error(),
      "invalid args `kind` for command `cmd`: command cmd expected a value for key kind but the IPC call used a "
      "bytes payload");
}

// A record of arguments with a key of each sort: required, optional,
// a list with a default, and one the body takes later.
struct SampleArgs {
  std::string name;
  std::optional<std::string> kind;
  std::vector<std::string> tags;
  // Holds the argument or its refusal until take(), so the body decides when a refusal comes to
  // light.
  Later<bool> flag;
};

constexpr auto json_record_of(json::RecordTag<SampleArgs>) {
  using namespace json;
  // Keys are read in the order listed here, which decides the refusal that is answered when
  // several are wrong; moving a key changes the answers. or_default() gives an empty list for an
  // absent or null key.
  return record<SampleArgs>(
      "SampleArgs", key<Text>("name", &SampleArgs::name), key<OptionalText>("kind", &SampleArgs::kind).optional(),
      key<TextList>("tags", &SampleArgs::tags).or_default(), key<LaterArg<Bool>>("flag", &SampleArgs::flag));
}

// The record read whole, then its later key taken: "name|kind|tag,tag|flag",
// or the first refusal.
std::string read_sample(ArgReader& reader) {
  Result<SampleArgs> read = reader.read<SampleArgs>();
  if (!read.ok()) return read.error();
  // In the window a bad flag has already made the read above fail, so this refusal only shows
  // under the local web's rules, once the other keys have been read.
  Result<bool> flag = read->flag.take();
  if (!flag.ok()) return flag.error();
  std::string tags;
  // The comma goes in front of a tag once something has been written, so "a" and "b" give "a,b"
  // and an empty list gives nothing between its bars.
  for (const std::string& tag : read->tags) tags += (tags.empty() ? "" : ",") + tag;
  return read->name + "|" + read->kind.value_or("none") + "|" + tags + "|" + (*flag ? "true" : "false");
}

TEST(ArgReader, ARecordIsReadKeyByKeyInEachWording) {
  struct Case {
    const char* what;
    const char* args;
    const char* window;
    const char* web;
  };
  // Optional keys and lists show the local web's leniency: from ["a",3,"b"] it keeps a and b, and
  // a text in place of a list becomes an empty list, where the window refuses both. With
  // {"name":"n","kind":3,"flag":"x"} the window stops at kind, while the web takes kind as absent
  // and fails only at flag. A required key such as name is refused by both.
  const Case cases[] = {
      {"every key given", R"({"name":"n","kind":"k","tags":["a","b"],"flag":true})", "n|k|a,b|true", "n|k|a,b|true"},
      {"optional keys absent or null", R"({"name":"n","kind":null,"tags":null,"flag":false})", "n|none||false",
       "n|none||false"},
      {"the first key refused comes first", R"({"kind":3,"flag":"x"})",
       "invalid args `name` for command `cmd`: command cmd missing required key name", "参数 name 无效"},
      {"an optional text of another kind", R"({"name":"n","kind":3,"flag":true})",
       "invalid args `kind` for command `cmd`: invalid type: integer `3`, expected a string", "n|none||true"},
      {"a list with an element of another kind", R"({"name":"n","tags":["a",3,"b"],"flag":true})",
       "invalid args `tags` for command `cmd`: invalid type: integer `3`, expected a string", "n|none|a,b|true"},
      {"a list with a null element", R"({"name":"n","tags":["a",null,"b"],"flag":true})",
       "invalid args `tags` for command `cmd`: invalid type: null, expected a string", "n|none|a,b|true"},
      {"a list that is no list", R"({"name":"n","tags":"a","flag":true})",
       "invalid args `tags` for command `cmd`: invalid type: string \"a\", expected a sequence", "n|none||true"},
      // The window refuses a later key with the others; the local web only
      // when the body takes it, after the keys before it were read.
      {"a later key refused", R"({"name":"n","kind":3,"flag":"x"})",
       "invalid args `kind` for command `cmd`: invalid type: integer `3`, expected a string", "参数 flag 无效"},
      {"a later key absent", R"({"name":"n"})",
       "invalid args `flag` for command `cmd`: command cmd missing required key flag", "参数 flag 无效"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const EntryRules* entry : {&kWindowEntry, &kLocalWebEntry}) {
      CommandArgs args = parsed(c.args);
      ArgReader reader("cmd", args, *entry);
      // Success and refusal both come back as text, so one column per entry is enough for either
      // outcome.
      EXPECT_EQ(read_sample(reader), entry == &kWindowEntry ? c.window : c.web);
    }
  }
}

TEST(ArgReader, ARecordFromRawBytesIsRefusedAtItsFirstKey) {
  CommandArgs args = RawBytes{{1, 2, 3}};
  ArgReader reader("cmd", args, kWindowEntry);
  // The bytes are refused at name, the first key listed for the record, so the keys after it play
  // no part in the answer.
  EXPECT_EQ(
      reader.read<SampleArgs>().error(),
      "invalid args `name` for command `cmd`: command cmd expected a value for key name but the IPC call used a "
      "bytes payload");
}

TEST(AnswerRecords, TheWindowKeepsDeclarationOrderTheWebSortsTheKeys) {
  struct Case {
    // The window's form is finished text, while the web's is a JSON value that is turned into text
    // only at the check below.
    std::string window;
    json::Value web;
    const char* window_text;
    const char* web_text;
  };
  // An empty bridge error is written as null. The empty CloudStatus in the table behaves
  // differently: its email and expiry are left out altogether.
  const VaultStatus status{true, true, 3, std::nullopt, false, 15};
  const CloudStatus signed_in{false, "a@example.com", 1700000000000};
  // Seven different numbers, so that two counts written under each other's names would show: the
  // window's text runs from 1 to 7, and the web's sorted keys start with 5, 7, 6.
  const ImportPreview preview{1, 2, 3, 4, 5, 6, 7};
  // The initializer gives the shortcut list before the switch, yet the window writes enabled
  // first, so the written order does not follow from the initializer. Both forms agree here
  // because that order is also the sorted one.
  const QuickCapture quick{{{"text", "Ctrl/⌘ Shift Space", true}}, true};
  const Case cases[] = {
      {window_form(status), web_form(status),
       R"({"exists":true,"unlocked":true,"entityCount":3,"bridgeError":null,"deviceUnlockEnabled":false,"idleMinutes":15})",
       R"({"bridgeError":null,"deviceUnlockEnabled":false,"entityCount":3,"exists":true,"idleMinutes":15,"unlocked":true})"},
      {window_form(CloudStatus{}), web_form(CloudStatus{}), R"({"connected":false})", R"({"connected":false})"},
      {window_form(signed_in), web_form(signed_in),
       R"({"connected":false,"email":"a@example.com","expiresAt":1700000000000})",
       R"({"connected":false,"email":"a@example.com","expiresAt":1700000000000})"},
      {window_form(preview), web_form(preview),
       R"({"transactionCount":1,"entityCount":2,"relationCount":3,"eventCount":4,"duplicateEntityCount":5,)"
       R"("duplicateRelationCount":6,"duplicateEventCount":7})",
       R"({"duplicateEntityCount":5,"duplicateEventCount":7,"duplicateRelationCount":6,"entityCount":2,)"
       R"("eventCount":4,"relationCount":3,"transactionCount":1})"},
      {window_form(quick), web_form(quick),
       R"({"enabled":true,"shortcuts":[{"action":"text","key":"Ctrl/⌘ Shift Space","registered":true}]})",
       R"({"enabled":true,"shortcuts":[{"action":"text","key":"Ctrl/⌘ Shift Space","registered":true}]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.window, c.window_text);
    EXPECT_EQ(json::to_compact_text(c.web), c.web_text);
  }
}

// The bodies under each entry's rules, on one vault.
class EntryBodyTest : public CommandFixture {
 protected:
  // Bodies take the vault through such a hold. A hold may be made before the vault exists: the
  // late-argument test keeps one across create_vault and uses it again afterwards.
  VaultHold vault() { return VaultHold::locking(*state.vault); }
};

TEST_F(EntryBodyTest, RecordsNoLongerPendingAnswerTheEntrysText) {
  create_vault();
  struct Case {
    const EntryRules* entry;
    const char* stage;
    const char* revise;
    const char* dismiss;
  };
  for (const Case& c : {Case{&kWindowEntry, "原始输入不存在或已处理", "提案不存在或已处理", "原文不存在或已处理"},
                        Case{&kLocalWebEntry, "原文已处理", "提案已处理", "原文已处理"}}) {
    VaultHold v = vault();
    // No record has the id "nope", and the vault is open, so the body gets as far as finding the
    // record gone. given("p") wraps a value that is already there, which keeps the late argument
    // from being the cause of the refusal.
    EXPECT_EQ(stage_proposal(v, *c.entry, "nope", capture::Proposal{}, Later<std::string>::given("p")).error(),
              c.stage);
    EXPECT_EQ(revise_proposal(v, *c.entry, "nope", capture::Proposal{}).error(), c.revise);
    EXPECT_EQ(dismiss_capture(v, *c.entry, "nope").error(), c.dismiss);
  }
}

TEST_F(EntryBodyTest, ALateArgumentIsReadOnlyWhenTheBodyReachesIt) {
  // A locked vault refuses before the late argument is asked for.
  int asked = 0;
  VaultHold v = vault();
  // read_by keeps the function and runs it when the body takes the argument; counting the runs
  // shows whether and how often the body got that far.
  Later<std::string> id = Later<std::string>::read_by([&]() -> Result<std::string> {
    ++asked;
    return fail("参数 proposalId 无效");
  });
  // The Later is moved into the body and spent, so the second call below needs one of its own.
  EXPECT_EQ(undo_proposal(v, std::move(id)).error(), "Vault 已锁定");
  EXPECT_EQ(asked, 0);
  create_vault();
  Later<std::string> again = Later<std::string>::read_by([&]() -> Result<std::string> {
    ++asked;
    return fail("参数 proposalId 无效");
  });
  EXPECT_EQ(undo_proposal(v, std::move(again)).error(), "参数 proposalId 无效");
  // Still 1 after both calls: the locked vault never asked, and the open one asked once and passed
  // the refusal on as its answer.
  EXPECT_EQ(asked, 1);
}

TEST_F(EntryBodyTest, TheStatusFollowsTheEntrysRows) {
  create_vault();
  ASSERT_EQ(ok("set_device_unlock", R"({"enabled":true})"), "null");
  VaultHold v = vault();
  EXPECT_TRUE(vault_status(v, kWindowEntry)->device_unlock_enabled);
  // Device unlock is switched on in the vault, as the window's status shows; the local web's rules
  // report it as off all the same. The difference lies in the rules passed in, not in the vault.
  EXPECT_FALSE(vault_status(v, kLocalWebEntry)->device_unlock_enabled);
}

// The quick-capture commands as rows of the window's table.
class QuickCaptureRowTest : public CommandFixture {
 protected:
  // A second host over the fixture's state and web, with the registrar as a fifth port. The
  // fixture's own host is built with four ports and so has no registrar.
  QuickCaptureRowTest()
      : with_keys(state, *web, Ports{&dialogs, &clipboard, &opener, &events, &keys}, settings_for(home.path)) {}
  // Declared before with_keys, which is given its address, so that it is destroyed after that
  // host.
  testing::FakeRegistrar keys;
  CommandHost with_keys;
};

TEST_F(QuickCaptureRowTest, StatusAndSwitchGoThroughTheRegistrar) {
  // Loading registers the shortcuts through the double. Nothing was saved in this data directory
  // before, and the status below shows the switch on, so on is the starting value.
  ASSERT_TRUE(load_quick_capture_settings(state, keys, data_dir).ok());
  EXPECT_EQ(*with_keys.call("quick_capture_status", json::Value(json::Object{})),
            R"({"enabled":true,"shortcuts":[{"action":"text","key":"Ctrl/⌘ Shift Space","registered":true},)"
            R"({"action":"clipboard","key":"Ctrl/⌘ Alt V","registered":true},)"
            R"({"action":"voice","key":"Ctrl/⌘ Alt R","registered":true}]})");
  // The switch answers with the status after the change, in the same form as the status command:
  // the three shortcuts stay listed with registered now false.
  EXPECT_EQ(*with_keys.call("set_quick_capture_enabled", parsed(R"({"enabled":false})")),
            R"({"enabled":false,"shortcuts":[{"action":"text","key":"Ctrl/⌘ Shift Space","registered":false},)"
            R"({"action":"clipboard","key":"Ctrl/⌘ Alt V","registered":false},)"
            R"({"action":"voice","key":"Ctrl/⌘ Alt R","registered":false}]})");
  // Asks the double itself, so the answer's registered flags are checked against what was really
  // taken back.
  EXPECT_TRUE(keys.registered.empty());
  std::ifstream file(data_dir + "/quick-capture-settings.json");
  // The setting is saved as the bare JSON text false, with no object around it and no newline
  // after it; the comparison covers the whole file.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "false");
  EXPECT_EQ(with_keys.call("set_quick_capture_enabled", parsed("{}")).error(),
            "invalid args `enabled` for command `set_quick_capture_enabled`: command set_quick_capture_enabled "
            "missing required key enabled");
  // A host without the desktop's shortcuts registers nothing.
  EXPECT_EQ(error("set_quick_capture_enabled", R"({"enabled":true})"), "无法更新全局快捷键，请重启 Tarnu 后重试");
}

}  // namespace
}  // namespace tarnu::commands
