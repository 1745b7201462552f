// The build-time asset generator run on a small build output of its own:
// slot order, script hashes with CR LF line ends, pages, and a refusal.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "desktop/child_process.hpp"
#include "desktop/script_hash.hpp"

namespace {

namespace fs = std::filesystem;
using tarnu::test_support::run_program;
using tarnu::test_support::script_hash;

struct TempDir {
  fs::path path;
  TempDir() {
    char name[] = "/tmp/tarnu-assets-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(path); }
};

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Generator, TableOfASmallBuild) {
  ASSERT_GE(sodium_init(), 0);
  TempDir dir;
  // Texts long enough to compress: brotli stores a tiny file as an
  // uncompressed block, which the generator refuses (below).
  std::string worklet, main_script, extra;
  for (int i = 0; i < 20; ++i) {
    worklet += "registerProcessor('x" + std::to_string(i) + "', class {});\r\n";
    main_script += "console.log(" + std::to_string(i) + ");\n";
    extra += "x";
  }
  write(dir.path / "dist/index.html", "<!doctype html><html><body></body></html>\n");
  write(dir.path / "dist/tarnu-recorder.worklet.js", worklet);
  write(dir.path / "dist/assets/index-2URgl-bD.js", main_script);
  write(dir.path / "dist/assets/extra.js", extra);
  write(dir.path / "dist/empty.txt", "");
  const auto run = run_program({TARNU_MAKE_ASSETS, (dir.path / "dist").string(), (dir.path / "out").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string table = read(dir.path / "out/window_assets.cpp");

  // Known files in their roles' order, any other in byte order after them.
  const std::vector<std::string> order = {
      "{\"/assets/index-2URgl-bD.js\", {kStream0", "{\"/tarnu-recorder.worklet.js\", {kStream1",
      "{\"/index.html\", {kStream2", "{\"/assets/extra.js\", {kStream3", "{\"/empty.txt\", {kStream4"};
  for (const std::string& entry : order) EXPECT_NE(table.find(entry), std::string::npos) << entry;

  // The worklet's hash is of its text with LF line ends, not of its bytes.
  EXPECT_NE(table.find(script_hash(worklet)), std::string::npos);
  std::string lf = worklet;
  for (size_t at; (at = lf.find('\r')) != std::string::npos;) lf.erase(at, 1);
  EXPECT_EQ(script_hash(worklet), script_hash(lf));
  std::vector<std::string> hashes = {script_hash(worklet), script_hash(main_script), script_hash(extra)};
  std::sort(hashes.begin(), hashes.end());
  size_t previous = 0;
  for (const std::string& h : hashes) {
    const size_t at = table.find(h);
    ASSERT_NE(at, std::string::npos) << h;
    EXPECT_GT(at, previous) << "hashes in byte order";
    previous = at;
  }
  EXPECT_NE(table.find("PolicyHash>(kSharedHashes, 3)"), std::string::npos);
  EXPECT_NE(table.find("{\"/index.html\", {}}"), std::string::npos);

  const std::string plain = read(dir.path / "out/web_assets.cpp");
  EXPECT_NE(plain.find("{\"tarnu-recorder.worklet.js\", {kFile1"), std::string::npos);
  EXPECT_NE(plain.find("\\015\\012"), std::string::npos) << "the local web copy keeps its CR LF";
}

TEST(Generator, RefusesAStreamOfAnyOtherShape) {
  // 16 bytes do not compress, so brotli writes an uncompressed block and a
  // separate empty last block: not one final meta-block holding the file.
  TempDir dir;
  write(dir.path / "dist/index.html", std::string(200, 'a'));
  write(dir.path / "dist/tiny.js", "console.log(1);\n");
  const auto run = run_program({TARNU_MAKE_ASSETS, (dir.path / "dist").string(), (dir.path / "out").string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("tiny.js: the stream is not one final meta-block with window 22"), std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(dir.path / "out/window_assets.cpp"));
}

TEST(Generator, RefusesAMissingBuild) {
  TempDir dir;
  const auto run = run_program({TARNU_MAKE_ASSETS, (dir.path / "nothing").string(), (dir.path / "out").string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("build the page first"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir.path / "out/window_assets.cpp"));
}

}  // namespace
