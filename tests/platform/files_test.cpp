// The exclusive private-file writer: a new file of mode 0600 with every
// byte, and never a write into what is already at the path (a file, a link
// planted to redirect the write, a directory). The removal of a tree, whose
// links go without what they point at.
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarnu::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh directory of its own, so fixed names such as "kept" or "tree" cannot
// collide between tests or runs.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarnu-files-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern must be a writable array and dir_ can be
    // taken from it only after the call.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::string read(const std::string& file) const {
    std::string text;
    // The cap of 1 MiB (1,048,576 bytes) leaves room for the largest file here, 200,003 bytes.
    // EXPECT rather than ASSERT, since a fatal assertion cannot return from a function with a
    // result.
    EXPECT_EQ(read_file_limited(file, 1 << 20, text), FileError::None) << file;
    return text;
  }

  fs::path dir_;
};

TEST_F(FilesTest, NewPrivateFileHoldsEveryByteAndOnlyItsOwnerMayReadIt) {
  // The explicit length 3 keeps the zero byte, which a plain literal conversion would stop at. The
  // long tail also shows up a writer that ends after a partial write.
  const std::string bytes = std::string("a\0b", 3) + std::string(200000, 'x');
  ASSERT_EQ(write_new_private_file(path("new"), bytes), NewFile::Written);
  EXPECT_EQ(read(path("new")), bytes);
  struct stat st;
  ASSERT_EQ(::stat(path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FilesTest, NewPrivateFileNeverWritesIntoWhatIsAlreadyThere) {
  std::ofstream(path("kept")) << "old";
  // The target does not exist, so a writer that followed this link would create it; the check for
  // "target" below would then fail.
  ASSERT_EQ(::symlink(path("target").c_str(), path("link-to-missing").c_str()), 0);
  ASSERT_EQ(::symlink(path("kept").c_str(), path("link-to-file").c_str()), 0);
  fs::create_directory(dir_ / "folder");
  struct Case {
    const char* name;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"kept", "an existing file keeps its contents"},
      {"link-to-missing", "a link is not followed to create its target"},
      {"link-to-file", "a link is not followed into the file it names"},
      {"folder", "a directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(write_new_private_file(path(c.name), "new"), NewFile::Exists) << c.why;
  EXPECT_EQ(read(path("kept")), "old");
  EXPECT_FALSE(fs::exists(dir_ / "target"));
  // A missing parent is Failed, not Exists: a caller can tell a taken name from a path that cannot
  // be created.
  EXPECT_EQ(write_new_private_file(path("missing-folder/file"), "new"), NewFile::Failed);
}

TEST_F(FilesTest, RemoveTreeTakesLinksButNotWhatTheyPointAt) {
  fs::create_directories(dir_ / "outside");
  std::ofstream(path("outside/kept")) << "kept";
  fs::create_directories(dir_ / "tree/inner");
  std::ofstream(path("tree/inner/file")) << "gone";
  ASSERT_EQ(::symlink(path("outside").c_str(), path("tree/to-folder").c_str()), 0);
  ASSERT_EQ(::symlink(path("outside/kept").c_str(), path("tree/inner/to-file").c_str()), 0);
  ASSERT_EQ(::symlink(path("outside").c_str(), path("top-link").c_str()), 0);

  EXPECT_TRUE(remove_tree(path("tree")));
  // symlink_status looks at the name itself. A plain exists would follow a link left behind and
  // report nothing there if its target had been deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "tree")));
  EXPECT_TRUE(remove_tree(path("top-link"))) << "a link itself is removed";
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "top-link")));
  EXPECT_EQ(read(path("outside/kept")), "kept");
  // Nothing to remove counts as success, so a removal can be repeated.
  EXPECT_TRUE(remove_tree(path("never-there")));
}

}  // namespace
}  // namespace tarnu::platform
