// Quick capture without a desktop: the settings file's switch, what each
// registration outcome leaves in the slot and answers, and the failures.
#include "commands/quick_capture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "commands/app_paths.hpp"
#include "commands/answers.hpp"
#include "support/fake_registrar.hpp"

namespace tarnu::commands {

// The statuses are compared in the window's form of the record.
bool operator==(const QuickCapture& status, const char* text) { return window_form(status) == text; }
// googletest finds this through the argument's namespace, so it has to stay outside the unnamed
// namespace below. A failed comparison then prints the record's JSON instead of its raw bytes.
void PrintTo(const QuickCapture& status, std::ostream* out) { *out << window_form(status); }

namespace {

using testing::FakeRegistrar;

namespace fs = std::filesystem;

// Gives a test its own directory for the settings file and removes it at the end of the scope.
// Declared inside a loop, it gives each case a fresh one.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the generated name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tarnu-qc-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ignored;
    // Owner rights are restored first, because a directory without them could not be emptied. The
    // overloads with an error code keep the destructor from throwing.
    fs::permissions(path, fs::perms::owner_all, ignored);
    fs::remove_all(path, ignored);
  }
  fs::path file() const { return path / kQuickCaptureSettingsFile; }
  // A missing file reads as an empty string, so whether the file exists has to be asked
  // separately.
  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

// Compared as text, so the order of keys and shortcuts counts. The "key" values are labels for the
// window; the registrar sees accelerators such as "<Control><Alt>v".
constexpr const char* kAllOn =
    R"({"enabled":true,"shortcuts":[{"action":"text","key":"Ctrl/⌘ Shift Space","registered":true},)"
    R"({"action":"clipboard","key":"Ctrl/⌘ Alt V","registered":true},)"
    R"({"action":"voice","key":"Ctrl/⌘ Alt R","registered":true}]})";
// Switched off, the three shortcuts stay listed, each with registered false.
constexpr const char* kAllOff =
    R"({"enabled":false,"shortcuts":[{"action":"text","key":"Ctrl/⌘ Shift Space","registered":false},)"
    R"({"action":"clipboard","key":"Ctrl/⌘ Alt V","registered":false},)"
    R"({"action":"voice","key":"Ctrl/⌘ Alt R","registered":false}]})";

TEST(QuickCaptureSwitch, OnlyTheLiteralFalseSwitchesOff) {
  struct Case {
    const char* text;
    bool on;
  };
  // Whitespace around the word is ignored, but a byte order mark is not whitespace and leaves the
  // switch on. Its literal is split in two because the f of "false" would otherwise be read as
  // another hex digit of the escape.
  const Case cases[] = {
      {"true", true},
      {"false", false},
      {" false\n", false},
      {"\t\r\nfalse \r\n", false},
      {"False", true},
      {"0", true},
      {"", true},
      {"\"false\"", true},
      {"false false", true},
      {"[false]", true},
      {"null", true},
      {"fals", true},
      {"\xef\xbb\xbf"
       "false",
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(quick_capture_switch_from_text(c.text), c.on) << "[" << c.text << "]";
}

TEST(QuickCapture, FirstStartRegistersAllThreeWithoutWritingTheFile) {
  TempDir dir;
  AppState state;
  FakeRegistrar keys;
  // Loading also registers: it reads the switch, asks the registrar and puts the outcome into the
  // state's slot.
  ASSERT_TRUE(load_quick_capture_settings(state, keys, dir.path.string()).ok());
  EXPECT_EQ(keys.registered, (std::set<std::string>{"<Control><Shift>space", "<Control><Alt>v", "<Control><Alt>r"}));
  // On is what a missing file means, so the first start has no need to store it.
  EXPECT_FALSE(fs::exists(dir.file()));
  // The status is the slot's, not a new question to the system.
  const int asked = keys.register_calls;
  // The status call is given no registrar, and the unchanged count below confirms that none was
  // asked.
  EXPECT_EQ(*quick_capture_status(state), kAllOn);
  EXPECT_EQ(keys.register_calls, asked);
}

TEST(QuickCapture, SettingsFileDecidesAtStart) {
  struct Case {
    const char* content;
    const char* status;
  };
  // Damaged content does not fail the start: it counts as on, like anything else that is not
  // false.
  for (const Case c : {Case{" false\n", kAllOff}, Case{"true", kAllOn}, Case{"{damaged", kAllOn}}) {
    TempDir dir;
    std::ofstream(dir.file()) << c.content;
    AppState state;
    FakeRegistrar keys;
    ASSERT_TRUE(load_quick_capture_settings(state, keys, dir.path.string()).ok());
    EXPECT_EQ(*quick_capture_status(state), c.status) << c.content;
  }
}

TEST(QuickCapture, SavingOffWritesFiveBytesAndUnregisters) {
  TempDir dir;
  AppState state;
  FakeRegistrar keys;
  ASSERT_TRUE(load_quick_capture_settings(state, keys, dir.path.string()).ok());
  // Saving answers with the new status, so the caller needs no second call to show the result.
  EXPECT_EQ(*save_quick_capture_enabled(state, keys, dir.path.string(), false), kAllOff);
  EXPECT_EQ(dir.read(), "false");
  EXPECT_TRUE(keys.registered.empty());
  EXPECT_EQ(*save_quick_capture_enabled(state, keys, dir.path.string(), true), kAllOn);
  // Four bytes replace five here; a file that was not truncated would read "truee".
  EXPECT_EQ(dir.read(), "true");
  // Rewritten in place: a longer old content leaves nothing behind.
  EXPECT_EQ(*save_quick_capture_enabled(state, keys, dir.path.string(), false), kAllOff);
  EXPECT_EQ(dir.read(), "false");
}

TEST(QuickCapture, ShortcutHeldByAnotherProgramIsReportedOnlyInItsEntry) {
  TempDir dir;
  AppState state;
  FakeRegistrar keys;
  // Set before loading, because that is when the shortcuts are registered. The fake is told the
  // action's name, not its accelerator.
  keys.held_elsewhere = {"clipboard"};
  ASSERT_TRUE(load_quick_capture_settings(state, keys, dir.path.string()).ok());
  // One refused shortcut neither fails the load nor clears enabled: the switch tells what the user
  // chose, registered what the system granted.
  EXPECT_EQ(*quick_capture_status(state),
            R"({"enabled":true,"shortcuts":[{"action":"text","key":"Ctrl/⌘ Shift Space","registered":true},)"
            R"({"action":"clipboard","key":"Ctrl/⌘ Alt V","registered":false},)"
            R"({"action":"voice","key":"Ctrl/⌘ Alt R","registered":true}]})");
}

TEST(QuickCapture, FailuresAnswerTheirTextsAndLeaveTheSlot) {
  TempDir dir;
  AppState state;
  FakeRegistrar keys;
  // Fills the slot with all three registered, the state that the failures below must leave in
  // place.
  ASSERT_TRUE(load_quick_capture_settings(state, keys, dir.path.string()).ok());

  // No data directory.
  Result<std::string> no_dir = fail(kAppDirUnavailable);
  // The directory is passed as a result, so a failed lookup goes straight in and its error becomes
  // the answer.
  EXPECT_EQ(load_quick_capture_settings(state, keys, no_dir).error(), "应用目录不可用");
  EXPECT_EQ(save_quick_capture_enabled(state, keys, no_dir, false).error(), "应用目录不可用");

  // The file cannot be written: nothing re-registered.
  const int asked = keys.unregister_calls;
  // The missing directory is not created, so the write fails. The unchanged count below shows that
  // the file is written before the registrar is touched.
  EXPECT_EQ(save_quick_capture_enabled(state, keys, (dir.path / "missing").string(), false).error(),
            "快捷键设置保存失败");
  EXPECT_EQ(keys.unregister_calls, asked);

  // Unregistering fails: the slot keeps the last result.
  keys.fail_unregister = true;
  EXPECT_EQ(save_quick_capture_enabled(state, keys, dir.path.string(), false).error(),
            "无法更新全局快捷键，请重启 Tarnu 后重试");
  // Still all on: the slot is replaced only after the registrar has succeeded, not by the attempt.
  EXPECT_EQ(*quick_capture_status(state), kAllOn);
}

TEST(QuickCapture, FindsTheShortcutThatFired) {
  struct Case {
    const char* accelerator;
    const char* action;
  };
  // The accelerator must match as a whole. One modifier too few, as in "<Control>space", or one
  // too many, as in "<Control><Alt><Shift>v", finds nothing; a null action marks those cases.
  for (const Case c : {Case{"<Control><Shift>space", "text"}, Case{"<Control><Alt>v", "clipboard"},
                       Case{"<Control><Alt>r", "voice"}, Case{"<Control>space", nullptr},
                       Case{"<Control><Alt><Shift>v", nullptr}}) {
    const QuickCaptureShortcut* found = find_quick_capture_shortcut(c.accelerator);
    if (c.action == nullptr) {
      EXPECT_EQ(found, nullptr) << c.accelerator;
    } else {
      // Ends the test on a null result, because the next line reads through the pointer.
      ASSERT_NE(found, nullptr) << c.accelerator;
      EXPECT_EQ(found->action, c.action);
    }
  }
}

}  // namespace
}  // namespace tarnu::commands
