// prepare_voice_model_files over runtime archives built here and served,
// with a short model, by loopback TLS servers: the whole installation and
// a rerun that fetches nothing, archives that are refused with an earlier
// runtime left as it was, the Visual C++ check before any directory, and
// the answers of a build without downloads.
#include "voice/voice_prepare.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/system_tools.hpp"
#include "support/zip_builder.hpp"
#include "download_test_support.hpp"

namespace tarnu::voice {
namespace {

namespace fs = std::filesystem;
using tarnu::testing::ZipEntry;
using test_support::PathOverride;
using testing::FakeFileServer;

// Shared by the served model and settings_.model_bytes. The two must agree, because a model whose
// size differs from the setting is fetched again.
constexpr size_t kModelSize = 300000;
const ai::ProgressUpdate kReady{"语音模型已就绪", 1, 1};

// Runs the real installation against two servers, one for the archive and one for the model, so a
// test can tell which of them was asked. SetUp serves the model for all tests, while each test
// chooses its own archive.
class VoicePrepareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tarnu::testing::test_certificates().made);
    ASSERT_TRUE(archive_server_.started() && model_server_.started());
    fs::create_directories(dir_.path + "/bin");
    // A bare name is looked up on PATH, which here holds only the test's empty bin directory. A
    // whisper-cli installed on the machine therefore cannot count as the runtime.
    settings_.system_program = "whisper-cli";
    settings_.model_bytes = kModelSize;
    downloads_.network.ca_file = tarnu::testing::test_certificates().ca_file;
    downloads_.model_url = model_server_.url();
    downloads_.model_sha256 = testing::sha256sum_of(model_);
    model_server_.serve(model_);
  }

  // Serves `entries` as the runtime archive with its size and digest.
  void serve_archive(const std::vector<ZipEntry>& entries,
                     const std::function<void(const std::string&)>& patch = nullptr) {
    const std::string zip = dir_.path + "/built.zip";
    ASSERT_TRUE(tarnu::testing::write_zip(zip, entries));
    // The patch comes before size and digest are taken, so a doctored archive still passes the
    // download checks and its refusal comes from the unpacking.
    if (patch) patch(zip);
    serve_archive_bytes(testing::read_text(zip));
    fs::remove(zip);
  }
  // Size and digest are taken from the very bytes served, so any content, even one that is no ZIP,
  // gets past the verification. A second call replaces the archive of the first.
  void serve_archive_bytes(const std::string& bytes) {
    archive_server_.serve(bytes);
    downloads_.runtime_archive_url = archive_server_.url();
    downloads_.runtime_archive_sha256 = testing::sha256sum_of(bytes);
    downloads_.runtime_archive_size = bytes.size();
  }

  Result<void> prepare() {
    // Cleared for each run, so events_ describes the latest one and a rerun can be compared with a
    // list of exactly one event.
    events_.clear();
    return prepare_voice_model_files(
        data(), [this](const ai::ProgressUpdate& u) { events_.push_back(u); }, settings_, downloads_);
  }

  // SetUp does not create this directory, which lets a test see whether the preparation did.
  std::string data() const { return dir_.path + "/data"; }
  std::string runtime_dir() const { return data() + "/runtime-whisper-b5130"; }
  std::string model_path() const { return data() + "/voice-models/ggml-small-q5_1.bin"; }
  // Counts file requests on both servers since their last clear; a test compares two readings to
  // show that nothing was fetched in between.
  size_t requests() { return archive_server_.ranges().size() + model_server_.ranges().size(); }
  // Leaves whisper-runtime.zip out, because its fate depends on the outcome: deleted after an
  // installation, kept after a refusal.
  void expect_no_leftovers() {
    EXPECT_TRUE(testing::entries_starting(data(), "whisper-install-").empty()) << "an unpacking directory stayed";
    EXPECT_FALSE(fs::exists(data() + "/whisper-runtime.part"));
    EXPECT_FALSE(fs::exists(data() + "/voice-models/ggml-small-q5_1.part"));
  }

  static ZipEntry program() { return {"whisper-cli", "#!/bin/sh\nexit 0\n", 0755}; }

  testing::DataDir dir_;
  // The servers make the test certificates with the openssl program, so
  // they come before PATH narrows to the test's own bin directory.
  FakeFileServer archive_server_, model_server_;
  // Takes its path from dir_, so it must stay declared after it. Members are destroyed in reverse
  // order, so PATH is restored before the servers and the directory go.
  PathOverride path_{dir_.path + "/bin"};
  std::string model_ = testing::noise(kModelSize, 7);
  VoiceSettings settings_;
  VoiceDownloads downloads_;
  std::vector<ai::ProgressUpdate> events_;
};

TEST_F(VoicePrepareTest, InstallsRuntimeAndModelThenARerunFetchesNothing) {
  // Covers the kinds of entry an archive may hold: the program, a directory entry (040755 is the
  // directory type plus 0755), a file inside it, and a README without a mode.
  serve_archive({program(), {"lib/", "", 040755}, {"lib/libwhisper.so.1", "so", 0644}, {"README", "r", {}}});
  fs::create_directories(data());
  Result<void> done = prepare();
  ASSERT_TRUE(done.ok()) << done.error();
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.back(), kReady);

  // lstat does not follow links, so S_ISREG proves that the program itself is a regular file. The
  // mask 07777 also takes in the set-id and sticky bits, which must be clear.
  struct stat st {};
  ASSERT_EQ(::lstat((runtime_dir() + "/whisper-cli").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(testing::read_text(runtime_dir() + "/lib/libwhisper.so.1"), "so");
  EXPECT_EQ(testing::read_text(runtime_dir() + "/README"), "r");
  EXPECT_FALSE(fs::exists(runtime_dir() + "/.tarnu-lock")) << "the unpacking lock goes with the old name";
  EXPECT_EQ(testing::read_text(model_path()), model_);
  EXPECT_FALSE(fs::exists(data() + "/whisper-runtime.zip")) << "the archive is deleted once installed";
  expect_no_leftovers();
  EXPECT_EQ(archive_server_.ranges().size(), 1u);
  EXPECT_EQ(model_server_.ranges().size(), 1u);

  const size_t before = requests();
  done = prepare();
  ASSERT_TRUE(done.ok()) << done.error();
  // The helper emptied the list first, so a rerun reports readiness and nothing else.
  EXPECT_EQ(events_, std::vector<ai::ProgressUpdate>{kReady});
  EXPECT_EQ(requests(), before);
}

TEST_F(VoicePrepareTest, AModelOfAnotherSizeIsFetchedAgain) {
  serve_archive({program()});
  ASSERT_TRUE(prepare().ok());
  // One byte short, 299999 of 300000, and otherwise correct, so the size alone must trigger the
  // new download.
  testing::write_text(model_path(), model_.substr(0, kModelSize - 1));
  model_server_.clear();
  archive_server_.clear();
  Result<void> done = prepare();
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(testing::read_text(model_path()), model_);
  EXPECT_EQ(model_server_.ranges().size(), 1u);
  EXPECT_TRUE(archive_server_.ranges().empty()) << "the runtime is in place";
}

TEST_F(VoicePrepareTest, RefusedArchivesLeaveAnEarlierRuntimeUntouched) {
  auto file = [](std::string name) { return ZipEntry{std::move(name), "x", 0644}; };
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::function<void(const std::string&)> patch;
    std::string answer;
  };
  // The cases refused for a path, a link or the size begin with a valid program, so a missing
  // program cannot be what stops them. The link is known by its type bits, 0120000 in 0120777. The
  // last two cases show that the program must be a file at the top of the archive: bin/whisper-cli
  // does not count.
  const Case cases[] = {
      {"a name that climbs out", {program(), file("../x")}, nullptr, "语音压缩包包含非法路径"},
      {"a name that climbs out inside the tree", {program(), file("lib/../../x")}, nullptr, "语音压缩包包含非法路径"},
      {"an absolute name", {program(), file("/x")}, nullptr, "语音压缩包包含非法路径"},
      {"a drive", {program(), file("C:\\x")}, nullptr, "语音压缩包包含非法路径"},
      {"a symbolic link", {program(), {"lib", "/etc", 0120777}}, nullptr, "语音压缩包不可包含符号链接"},
      {"over 64 MiB declared",
       {program(), file("a"), file("b")},
       [](const std::string& zip) {
         // Each file declares 32 MiB, so neither is over the limit alone and the two together are
         // exactly 64 MiB, 67108864 bytes. The 17 bytes of the program tip the sum over, which
         // shows that the declared sizes are added up across entries.
         tarnu::testing::patch_declared_size(zip, "a", 33554432);
         tarnu::testing::patch_declared_size(zip, "b", 33554432);
       },
       "语音解压超过限制"},
      {"no program", {file("bin/whisper-cli"), file("main")}, nullptr, "语音运行时缺少执行文件"},
      {"a directory named as the program", {{"whisper-cli/", "", 040755}}, nullptr, "语音运行时缺少执行文件"},
  };
  // The directory exists but holds no program, so the runtime counts as not installed and the
  // download goes ahead. The keep file shows whether the old directory was touched.
  fs::create_directories(runtime_dir());
  testing::write_text(runtime_dir() + "/keep", "an earlier, incomplete runtime");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The verified archive of the previous case is still in the data directory. Its digest differs
    // from this one's, and the expected answer can come only if the new archive is fetched in its
    // place.
    serve_archive(c.entries, c.patch);
    Result<void> done = prepare();
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), c.answer);
    EXPECT_EQ(testing::read_text(runtime_dir() + "/keep"), "an earlier, incomplete runtime");
    EXPECT_FALSE(fs::exists(runtime_dir() + "/whisper-cli"));
    // Unpacking happens in a directory inside data(), so both "../x" and "lib/../../x" would land
    // here. The next check looks one level higher.
    EXPECT_FALSE(fs::exists(data() + "/x"));
    EXPECT_FALSE(fs::exists(dir_.path + "/x"));
    EXPECT_TRUE(fs::exists(data() + "/whisper-runtime.zip")) << "the verified archive stays";
    // This server is never cleared in the loop, so the check covers all cases so far.
    EXPECT_TRUE(model_server_.ranges().empty()) << "the model waits for the runtime";
    expect_no_leftovers();
  }
}

TEST_F(VoicePrepareTest, ANonZipArchiveIsRefused) {
  // Size and digest match these bytes, so the download succeeds and the refusal comes from reading
  // them as a ZIP.
  serve_archive_bytes("this is not a ZIP archive");
  Result<void> done = prepare();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "语音压缩包损坏");
  EXPECT_FALSE(fs::exists(runtime_dir()));
  expect_no_leftovers();
}

TEST_F(VoicePrepareTest, AMissingVisualCppLibraryStopsBeforeAnyDirectory) {
  serve_archive({program()});
  const std::string vc = dir_.path + "/System32";
  fs::create_directories(vc + "/VCRUNTIME140_1.dll");  // a directory does not count
  testing::write_text(vc + "/MSVCP140.dll", "");
  testing::write_text(vc + "/VCRUNTIME140.dll", "");
  // Naming a directory turns the check on; the other tests leave the setting at its default and
  // are not held up by it.
  settings_.vc_runtime_dir = vc;
  Result<void> done = prepare();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "请先安装 Microsoft Visual C++ v14 x64 运行库，然后重试；语音设置页提供官方下载入口");
  EXPECT_FALSE(fs::exists(data())) << "not even the data directory's models folder";
  EXPECT_EQ(requests(), 0u);
  EXPECT_TRUE(events_.empty());

  fs::remove(vc + "/VCRUNTIME140_1.dll");
  // An empty file is enough: the check asks whether a regular file is there, not what it contains.
  // With the same settings the installation now runs to the end.
  testing::write_text(vc + "/VCRUNTIME140_1.dll", "");
  done = prepare();
  ASSERT_TRUE(done.ok()) << done.error();
}

TEST_F(VoicePrepareTest, ABuildWithoutDownloadsNamesWhatIsMissing) {
  VoiceDownloads linux_defaults;
  // Only the network settings are taken over; addresses, digests and sizes stay at the defaults
  // this test is about.
  linux_defaults.network = downloads_.network;
  settings_.model_bytes = 190085487;
  // Unlike the fixture's helper this does not clear events_, so later checks look only at the last
  // event.
  auto prepare_with = [&](const VoiceDownloads& d) {
    return prepare_voice_model_files(
        data(), [this](const ai::ProgressUpdate& u) { events_.push_back(u); }, settings_, d);
  };
  // Stops the test on a build whose defaults name real downloads, before the calls below could
  // fetch from them.
  ASSERT_TRUE(linux_defaults.runtime_archive_url.empty() && linux_defaults.model_url.empty())
      << "this build carries downloads";
  Result<void> done = prepare_with(linux_defaults);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "未找到 whisper-cli，此版本未配置可校验的下载；请先自行安装后重试");
  // The models folder is made even though the call fails, and the model placed by hand further
  // down relies on it.
  EXPECT_TRUE(fs::is_directory(data() + "/voice-models"));

  // A system program on PATH is enough; then the model is what is missing.
  testing::write_text(dir_.path + "/bin/whisper-cli", "#!/bin/sh\n");
  // The execute bit is needed: a plain file of that name would not count as a program.
  fs::permissions(dir_.path + "/bin/whisper-cli", fs::perms(0755));
  done = prepare_with(linux_defaults);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "未找到 ggml-small-q5_1.bin，此版本未配置可校验的下载；请先自行安装后重试");

  // A model of the exact size, placed by hand (sparse: only its size counts).
  { std::ofstream model(model_path(), std::ios::binary); }
  // resize_file works only on an existing file, which the line before creates and closes. Growing
  // it adds zero bytes, so the content is certainly not a real model.
  fs::resize_file(model_path(), 190085487);
  done = prepare_with(linux_defaults);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(events_.back(), kReady);
  EXPECT_FALSE(fs::exists(runtime_dir())) << "nothing installed for a system program";
  EXPECT_EQ(requests(), 0u);
}

TEST_F(VoicePrepareTest, AnArchiveWithoutItsSizeSettingDownloadsNothing) {
  serve_archive({program()});
  // Address and digest stay set. A size of 0 alone makes the archive count as not configured, with
  // the same answer as when nothing is set.
  downloads_.runtime_archive_size = 0;
  Result<void> done = prepare();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "未找到 whisper-cli，此版本未配置可校验的下载；请先自行安装后重试");
  EXPECT_EQ(requests(), 0u);
}

}  // namespace
}  // namespace tarnu::voice
