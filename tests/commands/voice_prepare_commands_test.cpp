// The prepare_voice_model window command over the real preparation, its
// downloads served by loopback TLS fakes: the vault check first, the events
// before the answer, the busy answer while voice_lock is held (and for good
// once it is poisoned), the build without downloads, and the same through
// tarnu-cmd, whose events come on their own lines before the reply.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>

#include "command_fixture.hpp"
#include "support/zip_builder.hpp"
#include "voice/download_test_support.hpp"

namespace tarnu::commands {
namespace {

using namespace std::chrono_literals;
namespace vt = tarnu::voice::testing;

// Small enough to download quickly in each test. The same value is set as the expected model size
// and used for the served bytes, so the two must change together.
constexpr size_t kModelSize = 200000;
constexpr const char* kReadyEvent = R"({"stage":"语音模型已就绪","completed":1,"total":1})";

class VoicePrepareCommandTest : public testing::CommandFixture {
 protected:
  // A failed ASSERT in here makes GoogleTest skip the test body, so no test runs against servers
  // or certificates that did not come up.
  void SetUp() override {
    ASSERT_TRUE(tarnu::testing::test_certificates().made);
    ASSERT_TRUE(archive_server_.started() && model_server_.started());
    const std::string zip = home.path + "/built.zip";
    ASSERT_TRUE(tarnu::testing::write_zip(zip, {{"whisper-cli", "#!/bin/sh\n", 0755}}));
    // The finished archive is read back as bytes because its checksum and size, set below, must
    // describe exactly what the server sends.
    archive_ = vt::read_text(zip);
    archive_server_.serve(archive_);
    model_server_.serve(model_);
    // With no such program to be found, the preparation has to take the download path. The same
    // name is expected in the error text of the build without downloads.
    host.settings.voice.system_program = "whisper-cli-not-installed-here";
    host.settings.voice.model_bytes = kModelSize;
    voice::VoiceDownloads& s = host.settings.voice_downloads;
    // The loopback servers use a certificate made for the tests; this CA file is what lets the
    // downloader verify it.
    s.network.ca_file = tarnu::testing::test_certificates().ca_file;
    s.runtime_archive_url = archive_server_.url();
    s.runtime_archive_sha256 = vt::sha256sum_of(archive_);
    s.runtime_archive_size = archive_.size();
    s.model_url = model_server_.url();
    s.model_sha256 = vt::sha256sum_of(model_);
  }

  // Counts what both servers were asked for, so a test can show that a refusal or a rerun stayed
  // off the network.
  size_t requests() { return archive_server_.ranges().size() + model_server_.ranges().size(); }

  vt::FakeFileServer archive_server_, model_server_;
  std::string archive_;
  std::string model_ = vt::noise(kModelSize, 3);
};

TEST_F(VoicePrepareCommandTest, TheVaultComesFirst) {
  EXPECT_EQ(error("prepare_voice_model"), "Vault 已锁定，请重新解锁");
  poison(*state.vault);
  EXPECT_EQ(error("prepare_voice_model"), "Vault 状态不可用");
  // Both refusals must come before any effect: no request, no progress event and not even the
  // model directory.
  EXPECT_EQ(requests(), 0u);
  EXPECT_TRUE(events.events.empty());
  EXPECT_FALSE(std::filesystem::exists(data_dir + "/voice-models"));
}

TEST_F(VoicePrepareCommandTest, PreparesWithEventsThenFindsEverythingInPlace) {
  create_vault();
  // The command is registered to run away from the caller's thread, since downloads take time;
  // ok() still waits for the answer.
  ASSERT_EQ(host.runs_of("prepare_voice_model"), Runs::Async);
  EXPECT_EQ(ok("prepare_voice_model"), "null");
  ASSERT_FALSE(events.events.empty());
  for (const auto& [name, payload] : events.events) EXPECT_EQ(name, "tarnu-voice-progress") << payload;
  EXPECT_EQ(events.events.back().second, kReadyEvent);
  EXPECT_EQ(vt::read_text(data_dir + "/voice-models/ggml-small-q5_1.bin"), model_);
  EXPECT_TRUE(std::filesystem::is_regular_file(data_dir + "/runtime-whisper-b5130/whisper-cli"));

  // Events gather over the whole test, so they are cleared to let the rerun be compared with
  // exactly one event, the ready one.
  events.events.clear();
  const size_t before = requests();
  EXPECT_EQ(ok("prepare_voice_model"), "null");
  EXPECT_EQ(events.events,
            (std::vector<std::pair<std::string, std::string>>{{"tarnu-voice-progress", kReadyEvent}}));
  EXPECT_EQ(requests(), before) << "a rerun downloads nothing";
}

TEST_F(VoicePrepareCommandTest, BusyWhileVoiceLockIsHeldAndForGoodOncePoisoned) {
  create_vault();
  std::promise<void> held, release;
  std::shared_future<void> released = release.get_future().share();
  std::thread holder([&] {
    (void)state.voice_lock->try_with("busy", [&](bool&) -> Result<bool> {
      // Signalled from inside the callback, when the lock is already held. Signalling before
      // try_with would let the command below win the lock.
      held.set_value();
      released.wait();
      return true;
    });
  });
  held.get_future().wait();
  // EXPECT is needed here: an ASSERT would return while `holder` is still joinable, and destroying
  // such a std::thread ends the process.
  EXPECT_EQ(error("prepare_voice_model"), "语音正在使用，请稍后重试");
  release.set_value();
  holder.join();
  EXPECT_EQ(requests(), 0u);

  // Two at once from the dispatcher's threads: a slow model keeps the
  // first one holding the lock while the second is refused.
  model_server_.script([this](uint64_t start, int) {
    vt::Reply reply = vt::ranged(model_, start);
    reply.pace = 40ms;  // about half a second for the whole model
    return reply;
  });
  std::promise<Answer> first_answer, second_answer;
  ASSERT_TRUE(host.dispatch_command("prepare_voice_model", CommandArgs(json::Object()),
                                    [&](Answer a) { first_answer.set_value(std::move(a)); }));
  // Wait until the first preparation is under way (its model request came).
  for (int i = 0; i < 500 && model_server_.ranges().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(model_server_.ranges().empty());
  ASSERT_TRUE(host.dispatch_command("prepare_voice_model", CommandArgs(json::Object()),
                                    [&](Answer a) { second_answer.set_value(std::move(a)); }));
  // Both answers are collected before the assertions below, because the callbacks write to
  // promises that live in this function.
  Answer second = second_answer.get_future().get();
  Answer first = first_answer.get_future().get();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "语音正在使用，请稍后重试");
  ASSERT_TRUE(first.ok()) << first.error();

  // From here nobody holds the lock, yet the answer is the same busy text, and asking again does
  // not clear it.
  poison(*state.voice_lock);
  EXPECT_EQ(error("prepare_voice_model"), "语音正在使用，请稍后重试");
  EXPECT_EQ(error("prepare_voice_model"), "语音正在使用，请稍后重试");
}

TEST_F(VoicePrepareCommandTest, ABuildWithoutDownloadsNamesTheProgram) {
  create_vault();
  // A default value has no addresses or checksums. The missing program's name is kept in the other
  // settings, which is where the message takes it from.
  host.settings.voice_downloads = voice::VoiceDownloads{};
  EXPECT_EQ(error("prepare_voice_model"),
            "未找到 whisper-cli-not-installed-here，此版本未配置可校验的下载；请先自行安装后重试");
  EXPECT_EQ(requests(), 0u);
}

TEST_F(VoicePrepareCommandTest, ThroughTarnuCmdTheEventsComeBeforeTheReply) {
  const std::string settings_file = home.path + "/settings.json";
  const voice::VoiceDownloads& s = host.settings.voice_downloads;
  // The JSON is put together without escaping, so the paths and addresses must contain no quotes
  // or backslashes.
  vt::write_text(settings_file,
                 std::string("{\"caFile\":\"") + s.network.ca_file + "\",\"voiceRuntimeUrl\":\"" +
                     s.runtime_archive_url + "\",\"voiceRuntimeSha256\":\"" + s.runtime_archive_sha256 +
                     "\",\"voiceRuntimeSize\":" + std::to_string(s.runtime_archive_size) + ",\"voiceModelUrl\":\"" +
                     s.model_url + "\",\"voiceModelSha256\":\"" + s.model_sha256 + "\",\"voiceModelSize\":" +
                     std::to_string(kModelSize) + ",\"voiceSystemProgram\":\"whisper-cli-not-installed-here\"}");
  // The first line arrives before a vault exists and must be refused; the third does the downloads
  // and the fourth finds them in place.
  vt::write_text(home.path + "/in.txt",
                 "{\"command\":\"prepare_voice_model\"}\n"
                 "{\"command\":\"initialize_vault\",\"args\":{\"password\":\"correct horse battery\"}}\n"
                 "{\"command\":\"prepare_voice_model\"}\n"
                 "{\"command\":\"prepare_voice_model\"}\n");
  const std::string data_home = home.path + "/cmd-data";
  const std::string command = "XDG_DATA_HOME='" + data_home + "' '" + TARNU_CMD_PATH + "' --settings '" +
                              settings_file + "' < '" + home.path + "/in.txt' > '" + home.path + "/out.txt'";
  // The exit status is 0 although the first command was answered with an error: a refused command
  // does not end or fail the process.
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<std::string> lines;
  std::stringstream out(vt::read_text(home.path + "/out.txt"));
  for (std::string line; std::getline(out, line);) lines.push_back(line);

  const std::string ready = std::string(R"({"event":"tarnu-voice-progress","payload":)") + kReadyEvent + "}";
  // Six is the least possible: the refusal, the vault's reply, then ready and reply for each of
  // the two preparations. Download events come on top.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], R"({"ok":false,"error":"Vault 已锁定，请重新解锁"})");
  EXPECT_EQ(lines[1], R"({"ok":true,"data":null})");
  // The first preparation: its download events, then ready, then the reply.
  size_t at = 2;
  // The number of download events is left open, so the loop walks to the first ready line. The
  // rfind from position 0 is a prefix test: each line passed must be a progress event and not a
  // reply.
  while (at < lines.size() && lines[at] != ready) {
    EXPECT_EQ(lines[at].rfind(R"({"event":"tarnu-voice-progress","payload":{"stage":")", 0), 0u) << lines[at];
    ++at;
  }
  // Guards the reads up to lines[at + 3], and also fails when no ready line was found, since `at`
  // is then lines.size().
  ASSERT_LT(at + 3, lines.size());
  EXPECT_EQ(lines[at + 1], R"({"ok":true,"data":null})");
  // The rerun: only ready, then the reply.
  EXPECT_EQ(lines[at + 2], ready);
  EXPECT_EQ(lines[at + 3], R"({"ok":true,"data":null})");
  // Nothing may follow the last reply, so the rerun produced no further events.
  EXPECT_EQ(lines.size(), at + 4);
  EXPECT_EQ(vt::read_text(data_home + "/org.pexoni.tarnu/voice-models/ggml-small-q5_1.bin"), model_);
}

}  // namespace
}  // namespace tarnu::commands
