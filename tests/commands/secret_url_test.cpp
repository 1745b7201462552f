// The hand-off of an address that carries a secret: only a private file's
// address reaches the opener, and the file forwards to the address.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/ports.hpp"

namespace tarnu::commands {
namespace {

class RecordingOpener : public UrlOpener {
 public:
  bool open(std::string_view url) override {
    opened.emplace_back(url);
    return works;
  }
  std::vector<std::string> opened;
  bool works = true;
};

std::string read_all(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path).rdbuf();
  return s.str();
}

TEST(SecretUrlTest, OnlyAPrivateFileReachesTheOpener) {
  std::string dir =
      (std::filesystem::temp_directory_path() / ("tarnu-secret-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  RecordingOpener opener;
  // Quotes and angle brackets cannot break out of the page's markup.
  const std::string url = "http://localhost:5011/#access=0123abcd\"'<x>&</script>";
  ASSERT_TRUE(open_secret_url(opener, dir, url));
  ASSERT_EQ(opener.opened.size(), 1u);
  const std::string& opened = opener.opened[0];
  EXPECT_EQ(opened.find("0123abcd"), std::string::npos);
  ASSERT_EQ(opened.rfind("file://" + dir + "/", 0), 0u) << opened;
  std::string path = opened.substr(7);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string page = read_all(path);
  EXPECT_NE(
      page.find("content=\"0;url=http://localhost:5011/#access=0123abcd&quot;&#39;&lt;x&gt;&amp;&lt;/script&gt;\""),
      std::string::npos)
      << page;
  EXPECT_EQ(page.find("</script>\");"), std::string::npos) << page;  // the script string cannot end the script

  // A failing opener is reported; the previous file is gone either way.
  opener.works = false;
  EXPECT_FALSE(open_secret_url(opener, dir, url));
  EXPECT_FALSE(std::filesystem::exists(path));
  // An unwritable directory is a failure, not a fallback to the command line.
  EXPECT_FALSE(open_secret_url(opener, dir + "/missing", url));
  EXPECT_EQ(opener.opened.size(), 2u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarnu::commands
