// The voice commands through the dispatcher: voice_status's JSON; for
// transcribe_voice the vault checks before and after, the length and
// Base64 rules, the busy text of `voice_lock` (and its poisoning), the
// cancel counter, lock_vault and the idle lock during a run; and the
// start-up sweep of a second process beside a running transcription.

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <future>
#include <thread>

#include "cmd_process.hpp"
#include "command_fixture.hpp"
#include "commands/command_bodies.hpp"
#include "commands/strict_base64.hpp"
#include "platform/random.hpp"
#include "platform/steady_clock.hpp"
#include "support/voice_support.hpp"

namespace tarnu::commands {
namespace {

using namespace std::chrono_literals;
using test_support::base64_of;
using test_support::entries_starting;
using test_support::install_fake_speech;
using test_support::make_wav;
using test_support::write_fixture;

// The program's output holds two segments, the first with a leading space. The expected transcript
// 你好，world shows the rule: segments are joined with nothing between them and the leading space is
// dropped.
constexpr const char* kFixture = R"({"transcription":[{"text":" 你好，"},{"text":"world"}]})";
constexpr const char* kLockedText = "Vault 已锁定，请重新解锁";

// Both values go through the JSON string writer, so a line break or space put into the Base64 text
// on purpose reaches the command's decoder as that character and does not spoil the JSON around
// it.
std::string args_of(const std::string& base64, const std::string& language = "zh") {
  std::string out = R"({"wavBase64":)";
  json::append_string(out, base64);
  out += R"(,"language":)";
  json::append_string(out, language);
  return out + "}";
}

class VoiceCommandsTest : public testing::CommandFixture {
 protected:
  // The path lies in the test's own home, so a speech program installed on the machine cannot make
  // voice_status ready; readiness comes from install().
  VoiceCommandsTest() { host.settings.voice.system_program = home.path + "/no-such-whisper-cli"; }
  // An ASSERT leaves a test body early, so the clock override is removed here, where it runs in
  // either case. Left in place it would reach into later tests of the same process.
  ~VoiceCommandsTest() override { platform::set_steady_clock_for_testing(nullptr); }

  // The fake as the installed runtime: `mode` lines, the fixture's result.
  void install(const std::string& mode) {
    // A second call in the same test replaces the behaviour, as when a hanging program has been
    // cancelled and a normal one is wanted next. It also sets `runtime`, which program_started()
    // and release() build their paths from, so it must run before them.
    const std::string fixture = write_fixture(home.path, "fixture.json", kFixture);
    runtime = install_fake_speech(data_dir, mode + "\nfixture=" + fixture + "\n");
  }
  // 16,000 samples of two bytes and a 44-byte header make 32,044 bytes: one second of sound, well
  // inside the accepted 0.35 to 60 seconds.
  std::string wav64() const { return base64_of(make_wav(16000)); }

  // Starts transcribe_voice on the pool; the answer arrives later.
  std::future<Answer> start(const std::string& args_json) {
    // This function returns before the answer exists. The callback therefore shares ownership of
    // the promise, which keeps it alive until the pool has delivered.
    auto answer = std::make_shared<std::promise<Answer>>();
    std::future<Answer> future = answer->get_future();
    Result<json::Value> args = json::parse_value(args_json);
    EXPECT_TRUE(host.dispatch_command("transcribe_voice", CommandArgs(std::move(*args)),
                                      [answer](Answer a) { answer->set_value(std::move(a)); }));
    return future;
  }
  // Once the call file exists, the transcription has passed its checks and holds `voice_lock`.
  // Tests wait for this before they cancel, lock or start a second call; otherwise they could act
  // before the run had begun.
  bool program_started() { return test_support::wait_for_file(runtime + "/fake-speech-call.txt"); }
  // Lets a fake installed with "wait_for=release" go on to its result.
  void release() { test_support::write_text(runtime + "/release", ""); }

  std::string runtime;
};

TEST_F(VoiceCommandsTest, VoiceStatusExactJson) {
  EXPECT_EQ(ok("voice_status"),
            R"({"supported":true,"ready":false,"model":"Whisper Small Q5_1","prerequisite":null})");
  install("");
  EXPECT_EQ(ok("voice_status"),
            R"({"supported":true,"ready":true,"model":"Whisper Small Q5_1","prerequisite":null})");
  // It needs no vault and takes no lock.
  poison(*state.vault);
  EXPECT_TRUE(call("voice_status").ok());
}

TEST_F(VoiceCommandsTest, TranscribesThroughTheProgram) {
  install("");
  create_vault();
  EXPECT_EQ(ok("transcribe_voice", args_of(wav64())), R"("你好，world")");
  // A recording's working directory also starts with "voice-", so one left behind after the answer
  // would make the count 2.
  EXPECT_EQ(entries_starting(data_dir, "voice-").size(), 1u) << "only voice-models";
}

TEST_F(VoiceCommandsTest, LockedVaultIsAnsweredFirst) {
  install("");
  // The text is both too long and no Base64, yet the locked answer comes back, so the vault is
  // checked before the argument is looked at. No vault has been created here, which gives the same
  // answer as a locked one.
  EXPECT_EQ(error("transcribe_voice", args_of(std::string(2560061, '!'))), kLockedText);
  create_vault();
  ok("lock_vault");
  EXPECT_EQ(error("transcribe_voice", args_of(wav64())), kLockedText);
  // The fake leaves this file when it is called; its absence shows that neither refusal above got
  // as far as starting the program.
  EXPECT_FALSE(std::filesystem::exists(runtime + "/fake-speech-call.txt"));
  poison(*state.vault);
  EXPECT_EQ(error("transcribe_voice", args_of(wav64())), "Vault 状态不可用");
}

TEST_F(VoiceCommandsTest, LengthRefusedBeforeDecoding) {
  install("");
  create_vault();
  // Over 2,560,060 bytes: the length text, even for what is no Base64.
  EXPECT_EQ(error("transcribe_voice", args_of(std::string(2560061, '!'))), "录音超过 60 秒");
  // 2,560,064 is the next multiple of four above the limit and 'A' is a valid character, so length
  // alone can be the reason for this refusal.
  EXPECT_EQ(error("transcribe_voice", args_of(std::string(2560064, 'A'))), "录音超过 60 秒");
  // Exactly 2,560,060 bytes pass the length check: bad Base64 is then the
  // encoding text, and good Base64 (1,920,045 bytes) reaches the
  // recording's own size check.
  EXPECT_EQ(error("transcribe_voice", args_of(std::string(2560060, '!'))), "录音编码无效");
  EXPECT_EQ(error("transcribe_voice", args_of(std::string(2560060, 'A'))), "录音需在 0.35–60 秒之间");
  // The largest recording itself is accepted.
  EXPECT_EQ(ok("transcribe_voice", args_of(base64_of(make_wav(960000)))), R"("你好，world")");
}

TEST_F(VoiceCommandsTest, StrictBase64) {
  install("");
  create_vault();
  // 32,044 bytes = 3 * 10,681 + 1: the last group encodes one byte ("==").
  const std::string good = wav64();
  ASSERT_EQ(good.substr(good.size() - 2), "==");
  // A lenient decoder ignores the unused bits, so two texts would give the same bytes: "QQ==" and
  // "QR==" would both be the letter A. The strict one accepts just the form with zero bits.
  std::string low_bits = good;
  // The character before "==" carries four unused bits: "A" has them zero,
  // "B" not.
  low_bits[low_bits.size() - 3] = low_bits[low_bits.size() - 3] == 'A' ? 'B' : 'A';
  // The URL-safe alphabet's two characters in place of two others.
  std::string url_safe = good;
  url_safe[100] = '-';
  url_safe[101] = '_';
  // Several cases keep the length a multiple of four (surplus padding, padding in the middle, the
  // URL-safe characters, the low bits), so a length check alone would not catch them.
  const std::pair<const char*, std::string> cases[] = {
      {"without padding", good.substr(0, good.size() - 2)},
      {"with a line break", good.substr(0, 76) + "\n" + good.substr(76)},
      {"with a line break at the end", good + "\n"},
      {"with a space", " " + good},
      {"URL-safe alphabet", url_safe},
      {"non-zero low bits", low_bits},
      {"surplus padding", good + "===="},
      {"padding in the middle", good.substr(0, 2) + "==" + good.substr(4)},
  };
  for (const auto& [what, text] : cases) EXPECT_EQ(error("transcribe_voice", args_of(text)), "录音编码无效") << what;
  // The empty text decodes to no bytes: too short a recording.
  EXPECT_EQ(error("transcribe_voice", args_of("")), "录音需在 0.35–60 秒之间");
}

TEST_F(VoiceCommandsTest, TheBase64TextIsZeroedOnEveryPath) {
  install("");
  // The command is called directly, not through the dispatcher, because the test must own the very
  // string that is wiped. Pointer and capacity are noted first, and afterwards the whole capacity
  // is read, not just size(), which is 0 by then.
  auto zeroed_after = [&](std::string text) {
    const char* buffer = text.data();
    const size_t capacity = text.capacity();
    (void)transcribe_voice(host, text, "zh");
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.data(), buffer) << "the allocation is kept, so it can be checked";
    size_t nonzero = 0;
    for (size_t i = 0; i < capacity; ++i) nonzero += buffer[i] != 0;
    return nonzero == 0;
  };
  // This case needs the vault still absent, so it has to stay ahead of create_vault().
  EXPECT_TRUE(zeroed_after(wav64())) << "locked vault";
  create_vault();
  EXPECT_TRUE(zeroed_after(std::string(2560061, 'A'))) << "too long";
  EXPECT_TRUE(zeroed_after(wav64() + "\n")) << "not Base64";
  EXPECT_TRUE(zeroed_after(wav64())) << "transcribed";
}

TEST(StrictBase64Decoder, AgreesWithLibsodiumOnEveryLength) {
  // sodium_init() returns 0 the first time and 1 when the library is already set up, so both count
  // as success; only a negative value is a failure.
  ASSERT_GE(sodium_init(), 0);
  // Running through the lengths covers each remainder modulo 3, and with it each ending: no
  // padding, "==" and "=".
  for (size_t length = 0; length < 200; ++length) {
    std::vector<uint8_t> bytes(length);
    platform::random_bytes(bytes);
    const std::string text = base64_of(bytes);
    platform::SecretBytes decoded;
    ASSERT_TRUE(decode_strict_base64(text, decoded)) << length;
    ASSERT_EQ(std::vector<uint8_t>(decoded.data(), decoded.data() + decoded.size()), bytes) << length;
  }
  platform::SecretBytes out;
  // "AB==" and "AAB=" fail on non-zero unused bits. "AA==AA==" begins with a valid group, so the
  // empty output checked below also shows that no partly decoded bytes remain after a refusal.
  for (const char* bad : {"A", "AA", "AAA", "A===", "AA=A", "=AAA", "AB==", "AAB=", "AA==AA==", "AA\r\n", "A-A_"}) {
    EXPECT_FALSE(decode_strict_base64(bad, out)) << bad;
    EXPECT_TRUE(out.empty()) << bad;
  }
  for (const char* good : {"", "AA==", "AAA=", "AAAA", "+/+/", "QQ==", "QUI=", "QUJD"}) {
    EXPECT_TRUE(decode_strict_base64(good, out)) << good;
  }
}

TEST_F(VoiceCommandsTest, OneTranscriptionAtATime) {
  install("end=hang");
  create_vault();
  std::future<Answer> first = start(args_of(wav64()));
  // Without this wait the second call could take the lock first, and the two answers would change
  // places.
  ASSERT_TRUE(program_started());
  EXPECT_EQ(error("transcribe_voice", args_of(wav64())), "已有语音正在转写，请稍后重试");
  ok("cancel_voice_transcription");
  // The wait is bounded because the fake never ends by itself: if the cancel failed, a bare get()
  // would block the test run for good.
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(first.get().error(), "转写已取消");
  // Free again afterwards.
  install("");
  EXPECT_EQ(ok("transcribe_voice", args_of(wav64())), R"("你好，world")");
}

TEST_F(VoiceCommandsTest, CancelRaisesTheCounterByOneEachTime) {
  const uint64_t before = state.voice_cancel_generation->load();
  EXPECT_EQ(ok("cancel_voice_transcription"), "null");
  EXPECT_EQ(ok("cancel_voice_transcription"), "null");
  EXPECT_EQ(state.voice_cancel_generation->load(), before + 2);
  create_vault();
  EXPECT_EQ(ok("cancel_voice_transcription"), "null");
  EXPECT_EQ(state.voice_cancel_generation->load(), before + 3);
  // A cancel before the call does not touch the next transcription.
  install("");
  // The counter is no longer zero here, so a run must compare it with the value at its own start;
  // a comparison with zero would cancel each run after the first cancel.
  EXPECT_EQ(ok("transcribe_voice", args_of(wav64())), R"("你好，world")");
}

TEST_F(VoiceCommandsTest, LockingTheVaultCancelsARunningTranscription) {
  install("end=hang");
  create_vault();
  std::future<Answer> running = start(args_of(wav64()));
  ASSERT_TRUE(program_started());
  const auto locked_at = std::chrono::steady_clock::now();
  ok("lock_vault");
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  // The five seconds above just keep a failure from hanging; the real demand is that locking ends
  // the running program within one second.
  EXPECT_LT(std::chrono::steady_clock::now() - locked_at, 1s);
  EXPECT_EQ(running.get().error(), "转写已取消");
  EXPECT_EQ(entries_starting(data_dir, "voice-").size(), 1u);
}

TEST_F(VoiceCommandsTest, AnIdleLockDuringTheRunDropsTheTranscript) {
  platform::SteadyTime now{std::chrono::hours(1)};
  // The pool's thread reads the clock while the test moves it, so both sides take this mutex.
  std::mutex clock_lock;
  platform::set_steady_clock_for_testing([&] {
    std::lock_guard hold(clock_lock);
    return now;
  });
  install("wait_for=release");
  create_vault();
  ASSERT_EQ(ok("set_idle_minutes", R"({"minutes":5})"), "null");
  std::future<Answer> running = start(args_of(wav64()));
  ASSERT_TRUE(program_started());
  {
    // The scope ends before release(), so the clock is free again when the run goes on. Six
    // minutes pass the five-minute limit, and the time must move before the program may finish, or
    // the transcript could still be delivered.
    std::lock_guard hold(clock_lock);
    now += std::chrono::minutes(6);
  }
  release();
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  Answer answer = running.get();
  ASSERT_FALSE(answer.ok()) << *answer;
  // The program ended normally, so the answer is the locked text and not the cancelled one: the
  // vault is checked again after the work and the finished transcript is discarded.
  EXPECT_EQ(answer.error(), kLockedText);
}

TEST_F(VoiceCommandsTest, AFaultInTheWorkInterruptsAndLeavesTheLockPoisoned) {
  create_vault();
  host.settings.transcribe = [](const std::string&, platform::SecretBytes, std::string_view, uint64_t,
                                const std::atomic<uint64_t>&) -> Result<std::string> {
    throw std::runtime_error("speech work failed");
  };
  EXPECT_EQ(error("transcribe_voice", args_of(wav64())), "语音转写中断");
  // Clearing the hook brings back the real work with a working program, so the refusals that
  // follow can come from the poisoned lock alone. Two rounds show that a refusal does not heal it.
  host.settings.transcribe = nullptr;
  install("");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(error("transcribe_voice", args_of(wav64())), "已有语音正在转写，请稍后重试") << i;
  }
  EXPECT_TRUE(state.voice_lock->poisoned());
}

TEST_F(VoiceCommandsTest, ArgumentsReadInOrder) {
  create_vault();
  EXPECT_NE(error("transcribe_voice", R"({"language":"zh"})").find("wavBase64"), std::string::npos);
  // The empty recording would be refused too, but the wrong type of `language` is reported first:
  // all arguments are read before the command's own checks begin.
  EXPECT_NE(error("transcribe_voice", R"({"wavBase64":"","language":1})").find("language"), std::string::npos);
}

TEST_F(VoiceCommandsTest, ASecondInstanceSweepsLeftoversButNotALiveTranscription) {
  const std::string data_home = home.path + "/data";
  install("wait_for=release");
  // A crashed run's leftovers, one with its (unheld) lock file.
  for (const char* name : {"voice-Crash1", "whisper-install-Crash2"}) {
    std::filesystem::create_directories(data_dir + "/" + name);
    test_support::write_text(data_dir + "/" + name + "/input.wav", "old recording");
  }
  // The file exists but no process holds it. The sweep must go by the lock being held, not by the
  // file being there.
  test_support::write_text(data_dir + "/voice-Crash1/.tarnu-lock", "");

  testing::CmdProcess first(data_home);
  first.send_line(R"({"command":"initialize_vault","args":{"password":"correct horse battery"}})");
  ASSERT_EQ(first.read_line(), R"({"ok":true,"data":null})");
  // The first instance swept at its start.
  EXPECT_FALSE(std::filesystem::exists(data_dir + "/voice-Crash1"));
  EXPECT_FALSE(std::filesystem::exists(data_dir + "/whisper-install-Crash2"));
  // Made after the first instance's sweep, so its disappearance below can be the work of the
  // second instance alone.
  std::filesystem::create_directories(data_dir + "/voice-Crash3");

  first.send_line(R"({"command":"transcribe_voice","args":)" + args_of(wav64()) + "}");
  ASSERT_TRUE(program_started());
  std::vector<std::string> live = entries_starting(data_dir, "voice-");
  ASSERT_EQ(live.size(), 3u);  // voice-models, voice-Crash3 and the live one
  {
    testing::CmdProcess second(data_home);
    // End of input lets the second process exit without a command; its start-up sweep is all it
    // does.
    second.close_input();
    EXPECT_EQ(second.wait(), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(data_dir + "/voice-Crash3"));
  EXPECT_EQ(entries_starting(data_dir, "voice-").size(), 2u) << "voice-models and the live one stay";
  release();
  // The reply shows that the live run still had its files after the other process had swept.
  EXPECT_EQ(first.read_line(), R"({"ok":true,"data":"你好，world"})");
  EXPECT_EQ(entries_starting(data_dir, "voice-").size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(data_dir + "/voice-models/ggml-small-q5_1.bin"));
}

}  // namespace
}  // namespace tarnu::commands
