// The JSON forms of Config, State and SyncStatus: what is required, what
// absence means, what is refused, and the order the window writes.
#include <gtest/gtest.h>

#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "sync/sync_records.hpp"

namespace tarnu::sync {
namespace {

// The written text is compared byte for byte, so a case fixes the order of the keys and the
// spacing as well as the values.
struct FormCase {
  const char* what;
  const char* text;
  const char* written;  // the compact form read back; "" when refused
};

TEST(SyncConfigForm, ReadsAndRefuses) {
  // The array form goes by position: kind, url, username, password, automatic. It has no default
  // for kind, since leaving a value out would shift the others, so any length but five is refused.
  // Reading checks the shape only: "u" is accepted as a url.
  const FormCase cases[] = {
      {"kind may be missing and is webdav",
       R"({"url":"https://h/f","username":"u","password":"p","automatic":true})",
       R"({"kind":"webdav","url":"https://h/f","username":"u","password":"p","automatic":true})"},
      {"all five keys", R"({"kind":"server","url":"u","username":"","password":"t","automatic":false})",
       R"({"kind":"server","url":"u","username":"","password":"t","automatic":false})"},
      {"the array form holds the five values", R"(["server","u","","t",false])",
       R"({"kind":"server","url":"u","username":"","password":"t","automatic":false})"},
      {"an array of four is refused", R"(["server","u","","t"])", ""},
      {"an array of six is refused", R"(["server","u","","t",false,1])", ""},
      {"automatic is required", R"({"kind":"webdav","url":"u","username":"","password":"p"})", ""},
      {"password is required", R"({"kind":"webdav","url":"u","username":"","automatic":true})", ""},
      {"an undeclared key is refused",
       R"({"kind":"webdav","url":"u","username":"","password":"p","automatic":true,"extra":1})", ""},
      {"a repeated key is refused",
       R"({"kind":"webdav","url":"u","url":"v","username":"","password":"p","automatic":true})", ""},
      {"automatic must be a boolean", R"({"url":"u","username":"","password":"p","automatic":"yes"})", ""},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.what);
    Result<Config> config = read_config_json(c.text);
    // A refused form has no Config to write back, so the loop goes on to the next case before the
    // result is read.
    if (*c.written == '\0') {
      EXPECT_FALSE(config.ok());
      continue;
    }
    ASSERT_TRUE(config.ok()) << config.error();
    std::string out;
    write_config_json(out, *config);
    EXPECT_EQ(out, c.written);
  }
}

TEST(SyncConfigForm, ArrayFormNamesItsLength) {
  Result<Config> config = read_config_json(R"(["webdav"])");
  ASSERT_FALSE(config.ok());
  // Looks for a part of the message, so the rest of its wording can change. The length is named
  // only for an array; a bare number is just told which struct was expected.
  EXPECT_NE(config.error().find("struct Config with 5 elements"), std::string::npos) << config.error();
  Result<Config> number = read_config_json("7");
  ASSERT_FALSE(number.ok());
  EXPECT_NE(number.error().find("struct Config"), std::string::npos) << number.error();
}

// The undeclared key passes the generic parse, which knows nothing of Config, and must be caught
// when the tree is converted. This is a separate way in from the text reader and has to be as
// strict.
TEST(SyncConfigForm, FromAValueTreeRefusesTheSameKeys) {
  Result<json::Value> tree =
      json::parse_value(R"({"kind":"webdav","url":"u","username":"","password":"p","automatic":true,"x":0})");
  ASSERT_TRUE(tree.ok());
  EXPECT_FALSE(config_from_value(std::move(*tree)).ok());
}

TEST(SyncStateForm, ReadsAndWrites) {
  const char* config = R"({"kind":"webdav","url":"https://h/f","username":"u","password":"p","automatic":false})";
  // What the writer gives for a State that holds nothing but its config. Four of the inputs below
  // end in this text: the object and the array with only a config, this text itself, and an
  // explicit null for checked.
  const std::string with_nulls =
      std::string(R"({"config":)") + config + R"(,"baseline":null,"lastSync":null,"conflicts":[]})";
  // Each pair is an input and what the writer makes of it. In the array form the places are
  // config, baseline, lastSync, conflicts, checked, device and pending, and places left off at the
  // end read as absent. A snapshot without a revision reads as revision 0 and is written with it.
  // A mark of 7 is kept, while a null mark is left out on writing.
  const std::string cases[][2] = {
      // A missing baseline, lastSync and conflicts read as none and empty;
      // the writer still writes all four keys, conflicts as an array.
      {std::string(R"({"config":)") + config + "}", with_nulls},
      {with_nulls, with_nulls},
      {std::string(R"({"config":)") + config + R"(,"lastSync":"2026-01-02T03:04:05Z","conflicts":["a","b"]})",
       std::string(R"({"config":)") + config +
           R"(,"baseline":null,"lastSync":"2026-01-02T03:04:05Z","conflicts":["a","b"]})"},
      {std::string(R"({"config":)") + config + R"(,"baseline":{"entities":[],"relations":[],"events":[]}})",
       std::string(R"({"config":)") + config +
           R"(,"baseline":{"revision":0,"entities":[],"relations":[],"events":[]},"lastSync":null,"conflicts":[]})"},
      {std::string("[") + config + "]", with_nulls},
      // A stored State of four elements still reads; a check is kept in
      // the fifth, and written (only when there is one) after conflicts.
      {std::string("[") + config + R"(,null,"2026-01-02T03:04:05Z",["a"]])",
       std::string(R"({"config":)") + config +
           R"(,"baseline":null,"lastSync":"2026-01-02T03:04:05Z","conflicts":["a"]})"},
      {std::string("[") + config + R"(,null,null,[],["webdav","https://h/f","u"]])",
       std::string(R"({"config":)") + config +
           R"(,"baseline":null,"lastSync":null,"conflicts":[],"checked":{"kind":"webdav","url":"https://h/f","username":"u"}})"},
      {std::string(R"({"config":)") + config + R"(,"checked":{"kind":"webdav","url":"https://h/f","username":"u"}})",
       std::string(R"({"config":)") + config +
           R"(,"baseline":null,"lastSync":null,"conflicts":[],"checked":{"kind":"webdav","url":"https://h/f","username":"u"}})"},
      {std::string(R"({"config":)") + config + R"(,"checked":null})", with_nulls},
      // The probe id and an unfinished run's plan follow, each written
      // only when there is one.
      {std::string(R"({"config":)") + config + R"(,"device":"0123456789abcdef","pending":null})",
       std::string(R"({"config":)") + config +
           R"(,"baseline":null,"lastSync":null,"conflicts":[],"device":"0123456789abcdef"})"},
      {std::string("[") + config + R"(,null,null,[],null,null,["ab",{"entities":[],"relations":[],"events":[]},7]])",
       std::string(R"({"config":)") + config +
           R"(,"baseline":null,"lastSync":null,"conflicts":[],"pending":{"digest":"ab","local":{"revision":0,"entities":[],"relations":[],"events":[]},"mark":7}})"},
      {std::string(R"({"config":)") + config +
           R"(,"pending":{"digest":"ab","local":{"entities":[],"relations":[],"events":[]},"mark":null}})",
       std::string(R"({"config":)") + config +
           R"(,"baseline":null,"lastSync":null,"conflicts":[],"pending":{"digest":"ab","local":{"revision":0,"entities":[],"relations":[],"events":[]}}})"},
  };
  // Each element is an array of two strings, which the binding splits into input and expected
  // text. Written State is read again later, so the pair with the same text on both sides matters:
  // reading and writing must not alter it.
  for (const auto& [text, written] : cases) {
    SCOPED_TRACE(text);
    Result<State> state = read_state_json(text);
    ASSERT_TRUE(state.ok()) << state.error();
    std::string out;
    write_state_json(out, *state);
    EXPECT_EQ(out, written);
  }
}

TEST(SyncStateForm, Refuses) {
  const char* config = R"({"kind":"webdav","url":"u","username":"","password":"p","automatic":false})";
  // Null is not treated alike everywhere: it is accepted for baseline, lastSync, checked, device,
  // pending and mark, but not for conflicts, which may only be left out. In the array with six
  // elements the wrong part is the last: a device is a text, not the number 1. The final case
  // fails on its mark, which may not be negative.
  const std::string cases[] = {
      "{}",                                                                                  // config is required
      std::string(R"({"config":)") + config + R"(,"other":1})",                              // undeclared key
      std::string(R"({"config":)") + config + R"(,"conflicts":null})",                       // conflicts is a list
      std::string(R"({"config":)") + config + R"(,"conflicts":[1]})",                        // of texts
      std::string(R"({"config":)") + config + R"(,"lastSync":null,"lastSync":null})",        // repeated
      std::string(R"({"config":)") + config + "} x",                                         // trailing text
      std::string("[") + config + ",null,null,[],1]",                                        // a check is a record
      std::string("[") + config + ",null,null,[],null,1]",                                   // six elements
      std::string(R"({"config":)") + config + R"(,"checked":{"kind":"webdav","url":"u"}})",  // all three keys
      std::string("[") + config + ",null,null,[],null,null,null,1]",                         // eight elements
      std::string(R"({"config":)") + config +
          R"(,"pending":{"local":{"entities":[],"relations":[],"events":[]}}})",  // a digest
      std::string(R"({"config":)") + config +
          R"(,"pending":{"digest":"ab","local":{"entities":[],"relations":[],"events":[]},"mark":-1}})",
  };
  // EXPECT and not ASSERT, so one accepted text does not hide the cases after it; the text itself
  // is printed to tell them apart.
  for (const std::string& text : cases) EXPECT_FALSE(read_state_json(text).ok()) << text;
}

// A check is remembered together with the kind, url and username it was made for. Editing any of
// these in the config makes the stored check stop counting, without anyone having to clear it. The
// password is not part of the record, so it cannot be compared.
TEST(SyncStateForm, ACheckHoldsOnlyForItsOwnTarget) {
  State state;
  state.config = Config("webdav", "https://h/f", "me", "p", false);
  EXPECT_FALSE(conditional_writes_checked(state));
  state.checked = CheckedTarget{"webdav", "https://h/f", "me"};
  EXPECT_TRUE(conditional_writes_checked(state));
  // Each entry differs from the config in exactly one of the three values, so leaving any one of
  // them out of the comparison makes one of these entries fail.
  const CheckedTarget others[] = {
      {"server", "https://h/f", "me"}, {"webdav", "https://h/g", "me"}, {"webdav", "https://h/f", "you"}};
  for (const CheckedTarget& other : others) {
    state.checked = other;
    EXPECT_FALSE(conditional_writes_checked(state)) << other.kind << " " << other.url << " " << other.username;
  }
}

TEST(SyncStatusForm, WindowInDeclarationOrderWebSorted) {
  // Filled by position. The kind, url and username are neighbours of the same type, so reordering
  // them in the struct would still compile and only show up in the texts below.
  SyncStatus status{true, "server", "https://h/api/sync", "", true, "2026-01-02T03:04:05Z", {"甲", "b"}};
  EXPECT_EQ(write_sync_status_json(status),
            R"({"configured":true,"kind":"server","url":"https://h/api/sync","username":"","automatic":true,)"
            R"("lastSync":"2026-01-02T03:04:05Z","conflicts":["甲","b"]})");
  // Built through a value tree, whose keys come out sorted: the same status starts with
  // "automatic" here and with "configured" above. Text outside ASCII is written as it is in both
  // forms, not escaped.
  EXPECT_EQ(json::to_compact_text(sync_status_to_value(status)),
            R"({"automatic":true,"configured":true,"conflicts":["甲","b"],"kind":"server",)"
            R"("lastSync":"2026-01-02T03:04:05Z","url":"https://h/api/sync","username":""})");
  // An empty status still writes all seven keys: lastSync as null, conflicts as an empty list, and
  // the kind as webdav although nothing is configured. A reader can therefore count on each key
  // being there.
  EXPECT_EQ(
      write_sync_status_json(SyncStatus{}),
      R"({"configured":false,"kind":"webdav","url":"","username":"","automatic":false,"lastSync":null,"conflicts":[]})");
}

TEST(SyncStatusForm, BuiltFromAStateWithoutItsSecrets) {
  State state;
  state.config = Config("webdav", "https://h/f", "me", "secret-pass", true);
  state.last_sync = "2026-01-02T03:04:05Z";
  state.conflicts = {"stored"};
  // The conflicts passed in replace those stored in the state; "stored" does not appear in the
  // result and the lists are not joined.
  SyncStatus status = build_sync_status(state, {"given"});
  const std::string written = write_sync_status_json(status);
  // Comparing the whole text, not parts of it, is what proves that the password is left out: any
  // additional key would make the two texts differ.
  EXPECT_EQ(written, R"({"configured":true,"kind":"webdav","url":"https://h/f","username":"me","automatic":true,)"
                     R"("lastSync":"2026-01-02T03:04:05Z","conflicts":["given"]})");
}

}  // namespace
}  // namespace tarnu::sync
