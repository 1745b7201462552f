// Work directories: made private and locked, removed whole, moved into
// place; and the start-up sweep, which removes only unheld leftovers and
// never follows a link.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "voice/work_directory.hpp"
#include "voice_test_support.hpp"

namespace tarnu::voice {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

class WorkDirectoryTest : public testing::VoiceDirTest {
 protected:
  // A leftover of a crashed run: a directory with a recording and, when
  // asked, its (unheld) lock file.
  void leftover(const std::string& name, bool with_lock = true) {
    fs::create_directories(data_dir + "/" + name);
    write_text(data_dir + "/" + name + "/input.wav", "recording");
    if (with_lock) write_text(data_dir + "/" + name + "/" + std::string(kWorkLockName), "");
  }
  bool there(const std::string& name) { return fs::exists(fs::symlink_status(data_dir + "/" + name)); }
};

TEST_F(WorkDirectoryTest, MadePrivateAndLockedAndRemovedWhole) {
  Result<WorkDirectory> dir = WorkDirectory::create(data_dir, kTranscriptionDirPrefix);
  ASSERT_TRUE(dir.ok()) << dir.error();
  const std::string path = dir->path();
  const std::string name = fs::path(path).filename().string();
  EXPECT_TRUE(is_work_directory_name(name)) << name;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The lock is held: another open of the file cannot take it.
  int other = ::open(dir->file(kWorkLockName).c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);

  fs::create_directories(path + "/nested/deeper");
  write_text(path + "/nested/deeper/file", "x");
  dir->remove();
  EXPECT_FALSE(fs::exists(path));
  dir->remove();  // once removed, nothing more
}

TEST_F(WorkDirectoryTest, MovedIntoPlaceWithoutItsLockFile) {
  Result<WorkDirectory> dir = WorkDirectory::create(data_dir, kInstallDirPrefix);
  ASSERT_TRUE(dir.ok()) << dir.error();
  write_text(dir->file("whisper-cli"), "program");
  const std::string target = data_dir + "/runtime-whisper-b5130";
  ASSERT_TRUE(dir->move_to(target));
  EXPECT_EQ(read_text(target + "/whisper-cli"), "program");
  EXPECT_FALSE(fs::exists(target + "/" + std::string(kWorkLockName)));
  // The object owns nothing any more: its drop leaves the runtime alone.
  { WorkDirectory gone = std::move(*dir); }
  EXPECT_TRUE(fs::exists(target + "/whisper-cli"));
  // An existing target is never replaced.
  Result<WorkDirectory> second = WorkDirectory::create(data_dir, kInstallDirPrefix);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->move_to(target));
  EXPECT_TRUE(fs::exists(second->path()));
}

TEST_F(WorkDirectoryTest, NamesOfWorkDirectories) {
  for (const char* name : {"voice-abc123", "voice-ABCxyz", "whisper-install-09aZbY"}) {
    EXPECT_TRUE(is_work_directory_name(name)) << name;
  }
  for (const char* name : {"voice-models", "voice-abc12", "voice-abc1234", "voice-abc12!", "voice-abc_12",
                           "whisper-install-abcde", "Voice-abc123", "voice-", "runtime-whisper-b5130"}) {
    EXPECT_FALSE(is_work_directory_name(name)) << name;
  }
}

TEST_F(WorkDirectoryTest, SweepRemovesOnlyUnheldLeftoversAndFollowsNoLink) {
  leftover("voice-abc123");
  leftover("voice-nolock", false);
  leftover("whisper-install-Zz0099");
  fs::create_directories(data_dir + "/whisper-install-Zz0099/Release/deep");
  write_text(data_dir + "/whisper-install-Zz0099/Release/deep/whisper-cli", "x");
  // Kept: the model directory, names that are not work directories'.
  leftover("voice-models");
  leftover("voice-abc12");
  leftover("voice-abc1234");
  write_text(data_dir + "/voice-file00", "a file, not a directory");
  // A link named like a work directory, and a link inside a leftover, both
  // to a directory outside: the links go, the target stays whole.
  const std::string outside = root + "/outside";
  fs::create_directories(outside);
  write_text(outside + "/precious", "keep");
  fs::create_directory_symlink(outside, data_dir + "/voice-link00");
  fs::create_directory_symlink(outside, data_dir + "/voice-abc123/escape");
  // A live one of another operation holds its lock.
  Result<WorkDirectory> live = WorkDirectory::create(data_dir, kTranscriptionDirPrefix);
  ASSERT_TRUE(live.ok());
  write_text(live->file("input.wav"), "live recording");
  const std::string live_name = fs::path(live->path()).filename().string();

  sweep_work_directories(data_dir);

  EXPECT_FALSE(there("voice-abc123"));
  EXPECT_FALSE(there("voice-nolock"));
  EXPECT_FALSE(there("whisper-install-Zz0099"));
  EXPECT_TRUE(there("voice-models"));
  EXPECT_TRUE(fs::exists(data_dir + "/voice-models/input.wav"));
  EXPECT_TRUE(there("voice-abc12"));
  EXPECT_TRUE(there("voice-abc1234"));
  EXPECT_TRUE(there("voice-file00"));
  EXPECT_TRUE(there("voice-link00"));
  EXPECT_EQ(read_text(outside + "/precious"), "keep");
  EXPECT_TRUE(there(live_name));
  EXPECT_EQ(read_text(live->file("input.wav")), "live recording");

  live->remove();
  EXPECT_FALSE(there(live_name));
}

TEST_F(WorkDirectoryTest, SweepOfAMissingDirectoryDoesNothing) {
  sweep_work_directories(root + "/absent");
  SUCCEED();
}

}  // namespace
}  // namespace tarnu::voice
