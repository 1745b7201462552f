// The voice status: when the speech program and its model count as ready,
// the Visual C++ prerequisite rule over its directory setting, and the
// exact JSON.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "voice/voice_status.hpp"
#include "voice_test_support.hpp"

namespace tarnu::voice {
namespace {

using test_support::make_sparse_file;
using test_support::write_text;

// The helpers are public because the table's set-up functions reach them through a VoiceStatusTest
// reference, and the code of a test body, being in a derived class, may not use protected members
// that way.
class VoiceStatusTest : public testing::VoiceDirTest {
 public:
  // Both paths are worked out from the current settings at each call, so a case that changes a
  // setting they depend on must do so before asking for them.
  std::string program() const { return installed_program_path(data_dir, settings); }
  std::string model() const { return voice_model_path(data_dir, settings); }
  // The mode is set with chmod after writing, so the process's umask has no say in whether the
  // program is executable.
  void install_program(const std::string& path, mode_t mode = 0755) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    write_text(path, "#!/bin/sh\nexit 0\n");
    ::chmod(path.c_str(), mode);
  }
  void make_vc_dir(bool all_three) {
    settings.vc_runtime_dir = root + "/System32";
    // This directory lies beside data_dir, which is all the loop empties. Without the removal, the
    // third library of an earlier case would still be there when a case wants it missing.
    std::filesystem::remove_all(settings.vc_runtime_dir);
    std::filesystem::create_directories(settings.vc_runtime_dir);
    write_text(settings.vc_runtime_dir + "/MSVCP140.dll", "x");
    write_text(settings.vc_runtime_dir + "/VCRUNTIME140.dll", "x");
    if (all_three) write_text(settings.vc_runtime_dir + "/VCRUNTIME140_1.dll", "x");
  }
};

TEST_F(VoiceStatusTest, TableOfInstallations) {
  // prerequisite says whether the status must name the Visual C++ runtime. When it does, ready
  // must be false even with program and model in place.
  struct Case {
    const char* what;
    std::function<void(VoiceStatusTest&)> set_up;
    bool ready;
    bool prerequisite;
  };
  const Case cases[] = {
      {"nothing installed", [](VoiceStatusTest&) {}, false, false},
      {"program and exact model",
       [](VoiceStatusTest& t) {
         t.install_program(t.program());
         // The exact size the default settings expect. The next two cases miss it by one byte each
         // way, so neither a minimum nor a maximum would pass the table.
         make_sparse_file(t.model(), 190085487);
       },
       true, false},
      {"model one byte short",
       [](VoiceStatusTest& t) {
         t.install_program(t.program());
         make_sparse_file(t.model(), 190085486);
       },
       false, false},
      {"model one byte long",
       [](VoiceStatusTest& t) {
         t.install_program(t.program());
         make_sparse_file(t.model(), 190085488);
       },
       false, false},
      {"model without program", [](VoiceStatusTest& t) { make_sparse_file(t.model(), 190085487); }, false, false},
      {"a directory at the program's path",
       [](VoiceStatusTest& t) {
         // Directories normally carry execute bits too, so testing for those alone would take this
         // one for a program.
         std::filesystem::create_directories(t.program());
         make_sparse_file(t.model(), 190085487);
       },
       false, false},
      {"a program that is not executable",
       [](VoiceStatusTest& t) {
         t.install_program(t.program(), 0644);
         make_sparse_file(t.model(), 190085487);
       },
       false, false},
      {"a program on PATH only",
       [](VoiceStatusTest& t) {
         t.install_program(t.root + "/bin/whisper-cli");
         t.settings.system_program = "whisper-cli";
         // The first entry does not exist, so the search has to go on to the second instead of
         // giving up.
         setenv("PATH", (t.root + "/empty:" + t.root + "/bin").c_str(), 1);
         make_sparse_file(t.model(), 190085487);
       },
       true, false},
      {"a program on PATH through a relative entry only",
       [](VoiceStatusTest& t) {
         t.install_program(t.root + "/bin/whisper-cli");
         t.settings.system_program = "whisper-cli";
         // With root as the working directory, "bin" does lead to an executable whisper-cli. Not
         // ready therefore means that relative PATH entries are passed over, not that the file is
         // missing.
         std::filesystem::current_path(t.root);
         setenv("PATH", "bin", 1);
         make_sparse_file(t.model(), 190085487);
       },
       false, false},
      {"an absolute system program",
       [](VoiceStatusTest& t) {
         t.install_program(t.root + "/opt/whisper");
         t.settings.system_program = t.root + "/opt/whisper";
         make_sparse_file(t.model(), 190085487);
       },
       true, false},
      {"a model reached through a link",
       [](VoiceStatusTest& t) {
         t.install_program(t.program());
         make_sparse_file(t.root + "/elsewhere.bin", 190085487);
         std::filesystem::create_directories(std::filesystem::path(t.model()).parent_path());
         // The link itself is only as long as its target's path, so ready can come only from the
         // size of the file it points to.
         std::filesystem::create_symlink(t.root + "/elsewhere.bin", t.model());
       },
       true, false},
      {"all three Visual C++ libraries",
       [](VoiceStatusTest& t) {
         t.make_vc_dir(true);
         t.install_program(t.program());
         make_sparse_file(t.model(), 190085487);
       },
       true, false},
      {"a Visual C++ directory missing VCRUNTIME140_1.dll",
       [](VoiceStatusTest& t) {
         // Program and model are complete, so the missing library is all that keeps this case from
         // being ready.
         t.make_vc_dir(false);
         t.install_program(t.program());
         make_sparse_file(t.model(), 190085487);
       },
       false, true},
      {"a directory named like a library",
       [](VoiceStatusTest& t) {
         t.make_vc_dir(false);
         std::filesystem::create_directories(t.settings.vc_runtime_dir + "/VCRUNTIME140_1.dll");
         t.install_program(t.program());
         make_sparse_file(t.model(), 190085487);
       },
       false, true},
  };
  // Copied into a string at once, because the pointer from getenv may no longer be valid after the
  // setenv calls in the cases.
  const std::string saved_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  const std::filesystem::path saved_cwd = std::filesystem::current_path();
  for (const Case& c : cases) {
    // Only the data directory is emptied; programs under root/bin and root/opt stay from case to
    // case. They do no harm, because the fresh settings name a system program that does not exist.
    std::filesystem::remove_all(data_dir);
    std::filesystem::create_directories(data_dir);
    VoiceSettings fresh;
    fresh.system_program = root + "/no-such-whisper-cli";
    settings = fresh;
    c.set_up(*this);
    VoiceStatus status = read_voice_status(data_dir, settings);
    // PATH and the working directory go back right after the reading, so neither the next case nor
    // a later test sees what this case set.
    setenv("PATH", saved_path.c_str(), 1);
    std::filesystem::current_path(saved_cwd);
    EXPECT_TRUE(status.supported) << c.what;
    EXPECT_EQ(status.ready, c.ready) << c.what;
    EXPECT_EQ(status.model, "Whisper Small Q5_1") << c.what;
    EXPECT_EQ(status.prerequisite.has_value(), c.prerequisite) << c.what;
    // The second condition guards the dereference, since the EXPECT above reports a missing value
    // but does not stop the test.
    if (c.prerequisite && status.prerequisite) {
      EXPECT_EQ(*status.prerequisite, "Microsoft Visual C++ v14 x64 运行库") << c.what;
    }
  }
}

TEST_F(VoiceStatusTest, JsonKeysInDeclarationOrder) {
  // Nothing is installed here, and the prerequisite key is still written, as null, instead of
  // being left out.
  EXPECT_EQ(write_voice_status_json(read_voice_status(data_dir, settings)),
            R"({"supported":true,"ready":false,"model":"Whisper Small Q5_1","prerequisite":null})");
  // Built by hand, because the default settings on this platform never give a prerequisite to
  // write.
  VoiceStatus missing{true, false, "Whisper Small Q5_1", "Microsoft Visual C++ v14 x64 运行库"};
  EXPECT_EQ(
      write_voice_status_json(missing),
      R"({"supported":true,"ready":false,"model":"Whisper Small Q5_1","prerequisite":"Microsoft Visual C++ v14 x64 运行库"})");
}

TEST_F(VoiceStatusTest, NoPrerequisiteOnLinux) {
  // The default setting names no directory: nothing is ever missing.
  EXPECT_FALSE(find_missing_vc_runtime(VoiceSettings{}).has_value());
}

}  // namespace
}  // namespace tarnu::voice
