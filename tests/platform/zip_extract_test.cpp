// extract_zip over archives written by libzip at test time: what it
// refuses (and that a refused archive writes nothing), how ".." inside the
// tree and "\" are read, the modes it gives, and the size caps.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/zip_extract.hpp"
#include "support/zip_builder.hpp"

namespace tarnu::platform {
namespace {

namespace fs = std::filesystem;
using tarnu::testing::patch_declared_size;
using tarnu::testing::write_zip;
using tarnu::testing::ZipEntry;

// The seven texts differ from one another, so the text in an error shows which check refused the
// archive. They are matched to the fields of ZipTexts by position.
const ZipTexts kTexts{"unreadable", "invalid", "corrupt", "unsafe path", "symlink", "too large", "write failed"};

class ZipExtract : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs this writable, named string.
    std::string pattern = (fs::temp_directory_path() / "tarnu-zip-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    archive_ = root_ + "/archive.zip";
    // The target is one level below the root with the archive beside it, so an entry that climbs
    // out by one level lands in root_, where a test can look for it.
    target_ = root_ + "/target";
    fs::create_directories(target_);
  }
  void TearDown() override { fs::remove_all(root_); }

  Result<void> extract(uint64_t cap = 1 << 20) { return extract_zip(archive_, target_, cap, kTexts); }
  bool target_empty() const { return fs::is_empty(target_); }
  std::string read(const std::string& relative) const {
    std::ifstream in(target_ + "/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  mode_t mode_of(const std::string& relative) const {
    // lstat reports on a link itself and not on what it points to. The zeroed struct makes a
    // failed call read as mode 0, which matches no expected mode.
    struct stat st {};
    ::lstat((target_ + "/" + relative).c_str(), &st);
    // The mask keeps the setuid, setgid and sticky bits with the nine permission bits. With 0777 a
    // setuid file would wrongly compare equal to 0755.
    return st.st_mode & 07777;
  }

  std::string root_, archive_, target_;
};

TEST_F(ZipExtract, RefusedArchivesWriteNothing) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    const char* answer;
  };
  // This acceptable entry comes first in each case, so an extractor that wrote entries while still
  // checking later ones would leave it behind.
  const ZipEntry good{"ollama", "program", 0755};
  const Case cases[] = {
      {"climbs out through ..", {good, {"../x", "x"}}, "unsafe path"},
      {"climbs out after going in", {good, {"a/../../x", "x"}}, "unsafe path"},
      {"a backslash is a separator", {good, {"..\\x", "x"}}, "unsafe path"},
      {"absolute", {good, {"/x", "x"}}, "unsafe path"},
      {"absolute with a backslash", {good, {"\\x", "x"}}, "unsafe path"},
      {"a drive prefix", {good, {"C:/x", "x"}}, "unsafe path"},
      {"a drive-relative name", {good, {"C:x", "x"}}, "unsafe path"},
      {"a symbolic link", {good, {"link", "/etc/passwd", 0120777}}, "symlink"},
      {"the refusal comes before an earlier entry is written", {good, {"big", std::string(2000, 'b')}}, "too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(write_zip(archive_, c.entries));
    // The cap must not be what refuses the path cases: "program" plus "x" is 8 bytes. The last
    // case declares 7 + 2000 = 2007 bytes and goes over it.
    Result<void> done = extract(1500);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), c.answer);
    EXPECT_TRUE(target_empty());
    // From target, both "../x" and "a/../../x" resolve to this path, which target_empty() would
    // not notice.
    EXPECT_FALSE(fs::exists(root_ + "/x"));
  }
}

TEST_F(ZipExtract, NamesInsideTheTreeAndModes) {
  ASSERT_TRUE(write_zip(archive_, {
                                      {"lib/", "", 040755},
                                      {"lib/../ollama", "program", 04755},
                                      {"lib\\cuda\\libggml.so", "library", 0600},
                                      {"./docs/readme", "text", std::nullopt},
                                      {"bin/helper", "helper", 0700},
                                      {"sticky", "s", 01644},
                                  }));
  Result<void> done = extract();
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(read("ollama"), "program");
  EXPECT_EQ(read("lib/cuda/libggml.so"), "library");
  EXPECT_EQ(read("docs/readme"), "text");
  // The modes end as one of two values: 04755 and 0700 become 0755, while 0600 and 01644 become
  // 0644.
  EXPECT_EQ(mode_of("ollama"), 0755u) << "never setuid";
  EXPECT_EQ(mode_of("lib/cuda/libggml.so"), 0644u);
  EXPECT_EQ(mode_of("docs/readme"), 0644u) << "no Unix mode recorded";
  EXPECT_EQ(mode_of("bin/helper"), 0755u);
  EXPECT_EQ(mode_of("sticky"), 0644u) << "never sticky";
}

TEST_F(ZipExtract, DeclaredSizesAreTheCap) {
  // 10 GiB + 1 declared over three entries, none of them zip64.
  ASSERT_TRUE(write_zip(archive_, {{"a", "a"}, {"b", "b"}, {"c", "c"}}));
  // 0xFFFFFFFF in a 32-bit size field marks a zip64 entry, so this is the largest plain size. The
  // sum is 2 * 4294967294 + 2147483653 = 10737418241, one over the cap. Added up in 32 bits it
  // would wrap to 2147483649 and pass.
  ASSERT_TRUE(patch_declared_size(archive_, "a", 0xFFFFFFFEu));
  ASSERT_TRUE(patch_declared_size(archive_, "b", 0xFFFFFFFEu));
  ASSERT_TRUE(patch_declared_size(archive_, "c", 2147483653u));
  Result<void> done = extract(10737418240ULL);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "too large");
  EXPECT_TRUE(target_empty());

  // Exactly at the cap passes the check.
  ASSERT_TRUE(write_zip(archive_, {{"a", std::string(700, 'a')}, {"b", std::string(300, 'b')}}));
  EXPECT_TRUE(extract(1000).ok());
  // The first extraction wrote its files here, so the second starts from an empty target again.
  fs::remove_all(target_);
  fs::create_directories(target_);
  // 700 + 300 = 1000 bytes is one more than 999.
  EXPECT_FALSE(extract(999).ok());
}

TEST_F(ZipExtract, AnEntryInflatingPastItsDeclaredSizeIsCorrupt) {
  for (bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "stored" : "deflated");
    // 100000 bytes fit the default cap of 1048576, so the wrong declaration is the only ground for
    // refusal.
    ASSERT_TRUE(write_zip(archive_, {{"ollama", std::string(100000, 'z'), 0755, stored}}));
    ASSERT_TRUE(patch_declared_size(archive_, "ollama", 10));
    Result<void> done = extract();
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), "corrupt");
    // A partial file may stay or be absent, but no byte past the ten declared may reach the disk.
    EXPECT_LE(fs::exists(target_ + "/ollama") ? fs::file_size(target_ + "/ollama") : 0u, 10u);
  }
}

TEST_F(ZipExtract, NotAnArchiveOrNoFile) {
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // extract() opens the file.
  std::ofstream(archive_) << "not a zip archive at all";
  Result<void> invalid = extract();
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error(), "invalid");
  Result<void> missing = extract_zip(root_ + "/missing.zip", target_, 100, kTexts);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "unreadable");
}

}  // namespace
}  // namespace tarnu::platform
