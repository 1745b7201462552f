// The directories the local runtime makes in the data directory are private
// (0700) whatever the process's umask: the model store when the runtime
// starts, the data directory itself before a runtime download. Under the
// port lock: the start spawns a runtime that would take port 11435.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ai/local_model_install.hpp"
#include "ai/local_runtime.hpp"

namespace tarnu::ai {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

class Port11435ModelStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarnu-store-mode-XXXXXX").string();
    base_ = ::mkdtemp(pattern.data());
    settings_.system_program = "ollama-not-installed-here";
    settings_.probes = 5;
    old_umask_ = ::umask(0);
  }
  void TearDown() override {
    ::umask(old_umask_);
    runtime_.stop();
    fs::remove_all(base_);
  }
  std::string base_;
  RuntimeSettings settings_;
  RuntimeProcess runtime_;
  mode_t old_umask_ = 0;
};

TEST_F(Port11435ModelStore, TheModelStoreIsPrivateUnderAnOpenUmask) {
  const std::string data = base_ + "/data";
  ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
  const std::string runtime_dir = data + "/" + settings_.runtime_dir_name;
  ASSERT_EQ(::mkdir(runtime_dir.c_str(), 0700), 0);
  // A runtime that ends at once: the start fails after the store is made.
  const std::string program = runtime_dir + "/" + settings_.program_name;
  std::ofstream(program) << "#!/bin/sh\nexit 0\n";
  ASSERT_EQ(::chmod(program.c_str(), 0700), 0);

  EXPECT_FALSE(ensure_local_runtime(runtime_, data, settings_).ok());
  ASSERT_TRUE(fs::is_directory(data + "/models"));
  EXPECT_EQ(mode_of(data + "/models"), 0700u);
}

TEST_F(Port11435ModelStore, TheDataDirectoryMadeForADownloadIsPrivate) {
  // Nothing listens on the download's port: the download fails once the
  // directories are made.
  settings_.archive_url = "https://127.0.0.1:1/ollama.zip";
  settings_.archive_sha256 = std::string(64, '0');
  settings_.download_connect_timeout = std::chrono::seconds(2);
  settings_.download_timeout = std::chrono::seconds(2);
  const std::string data = base_ + "/made/data";
  EXPECT_FALSE(install_local_model(
                   runtime_, data, "qwen3.5:4b-q4_K_M", [](const ProgressUpdate&) {}, settings_)
                   .ok());
  EXPECT_EQ(mode_of(base_ + "/made"), 0700u);
  EXPECT_EQ(mode_of(data), 0700u);
}

}  // namespace
}  // namespace tarnu::ai
