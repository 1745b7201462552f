// A transcription through the fake speech program: the exact command line,
// working directory and environment, the private directory gone on every
// way out, exit codes and signals, cancelling, the time limit; and the
// rules over the program's result.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ai/model_client.hpp"
#include "voice/transcription.hpp"
#include "voice/work_directory.hpp"
#include "voice_test_support.hpp"

namespace tarnu::voice {
namespace {

using namespace std::chrono_literals;
using test_support::entries_starting;
using test_support::install_fake_speech;
using test_support::make_wav;
using test_support::recorded;
using test_support::write_fixture;

constexpr const char* kTwoSegments = R"({"transcription":[{"text":" 你好，"},{"text":"world "}],"other":1})";

platform::SecretBytes recording(size_t samples = 16000, int16_t amplitude = 3000) {
  std::vector<uint8_t> wav = make_wav(samples, amplitude);
  return platform::SecretBytes(wav);
}

Result<std::string> parse(const std::string& text) {
  return parse_transcription_result(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string repeated(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

std::string segments(const std::vector<std::string>& texts) {
  std::string out = R"({"transcription":[)";
  for (size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + std::string(R"({"text":")") + texts[i] + "\"}";
  return out + "]}";
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class TranscriptionTest : public testing::VoiceDirTest {
 protected:
  // Installs the fake with `mode` plus the result fixture `json` (none
  // when empty).
  std::string install(const std::string& mode, const std::string& json = kTwoSegments) {
    std::string lines = mode;
    if (!json.empty()) lines += "\nfixture=" + write_fixture(root, "result-fixture.json", json);
    runtime = install_fake_speech(data_dir, lines + "\n");
    std::filesystem::remove(runtime + "/fake-speech-call.txt");
    return runtime;
  }
  Result<std::string> run(std::string_view language = "zh") {
    return transcribe_wav(data_dir, recording(), language, counter.load(), counter, settings);
  }
  void expect_no_work_directory() {
    EXPECT_EQ(entries_starting(data_dir, "voice-").size(), 1u) << "voice-models only";
  }

  std::atomic<uint64_t> counter{7};
  std::string runtime;
};

TEST_F(TranscriptionTest, RunsTheProgramWithTheExactCommandLineAndNoSecrets) {
  install("keep_input=1");
  setenv("VARNELLO_ACCESS_TOKEN", "the-token", 1);
  setenv("VARNELLO_SELF_SYNC_URL", "https://sync.example", 1);
  setenv("TARNU_VOICE_TEST_MARK", "kept", 1);
  Result<std::string> text = run("ja");
  unsetenv("VARNELLO_ACCESS_TOKEN");
  unsetenv("VARNELLO_SELF_SYNC_URL");
  unsetenv("TARNU_VOICE_TEST_MARK");
  ASSERT_TRUE(text.ok()) << text.error();
  // Joined with nothing between, trimmed at both ends.
  EXPECT_EQ(*text, "你好，world");

  std::vector<std::string> args = recorded(runtime, "arg");
  ASSERT_EQ(args.size(), 18u);
  const std::string work = args[3].substr(0, args[3].rfind('/'));
  EXPECT_TRUE(is_work_directory_name(work.substr(data_dir.size() + 1))) << work;
  EXPECT_EQ(work.substr(0, data_dir.size() + 7), data_dir + "/voice-") << work;
  const std::vector<std::string> expected = {"-m",
                                             data_dir + "/voice-models/ggml-small-q5_1.bin",
                                             "-f",
                                             work + "/input.wav",
                                             "-of",
                                             work + "/result",
                                             "-oj",
                                             "-l",
                                             "ja",
                                             "-t",
                                             std::to_string(ai::model_thread_count()),
                                             "-bs",
                                             "1",
                                             "-bo",
                                             "1",
                                             "-nf",
                                             "-np",
                                             "-nt"};
  EXPECT_EQ(args, expected);
  EXPECT_EQ(recorded(runtime, "cwd"), std::vector<std::string>{runtime});
  EXPECT_EQ(recorded(runtime, "input_mode"), std::vector<std::string>{"600"});
  EXPECT_EQ(recorded(runtime, "dir_mode"), std::vector<std::string>{"700"});
  bool marked = false;
  for (const std::string& entry : recorded(runtime, "env")) {
    EXPECT_NE(entry.rfind("VARNELLO_ACCESS_TOKEN=", 0), 0u) << entry;
    EXPECT_NE(entry.rfind("VARNELLO_SELF_SYNC_URL=", 0), 0u) << entry;
    marked = marked || entry == "TARNU_VOICE_TEST_MARK=kept";
  }
  EXPECT_TRUE(marked) << "the rest of our environment reaches the program";
  // The program read exactly the recording.
  std::vector<uint8_t> wav = make_wav(16000, 3000);
  EXPECT_EQ(test_support::read_text(runtime + "/fake-speech-input.wav"), std::string(wav.begin(), wav.end()));
  expect_no_work_directory();
}

TEST_F(TranscriptionTest, ExitsAndSignalsOfTheProgram) {
  struct Case {
    const char* mode;
    const char* expected;
  };
  const Case cases[] = {
      {"end=exit:1", "语音转写失败，请检查录音或重新准备语音模型"},
      {"end=exit:127", "语音运行时无法启动，请重新准备语音模型"},
      {"end=exit:126", "语音转写失败，请检查录音或重新准备语音模型"},
      {"end=segv", "语音转写失败，请检查录音或重新准备语音模型"},
  };
  for (const Case& c : cases) {
    install(c.mode);
    Result<std::string> text = run();
    ASSERT_FALSE(text.ok()) << c.mode;
    EXPECT_EQ(text.error(), c.expected) << c.mode;
    EXPECT_TRUE(process_gone(std::stoi(recorded(runtime, "pid").at(0)))) << c.mode;
    expect_no_work_directory();
  }
}

TEST_F(TranscriptionTest, ResultFileMissingOrOverTheReadLimit) {
  install("", "");
  Result<std::string> missing = run();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "转写结果缺失");

  // 131,073 bytes of otherwise valid JSON: refused unread past the limit.
  std::string big = segments({"x"});
  big.insert(big.size() - 1, std::string(131073 - big.size(), ' '));
  ASSERT_EQ(big.size(), 131073u);
  install("", big);
  Result<std::string> too_long = run();
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), "转写结果过长");
  expect_no_work_directory();
}

TEST_F(TranscriptionTest, CancelMidRunEndsWithinASecondAndLeavesNothing) {
  install("end=hang", "");
  std::future<Result<std::string>> running = std::async(std::launch::async, [this] { return run(); });
  ASSERT_TRUE(test_support::wait_for_file(runtime + "/fake-speech-call.txt"));
  const pid_t pid = std::stoi(recorded(runtime, "pid").at(0));
  const auto cancelled_at = std::chrono::steady_clock::now();
  counter.fetch_add(1);
  ASSERT_EQ(running.wait_for(1s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s);
  Result<std::string> text = running.get();
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "转写已取消");
  EXPECT_TRUE(process_gone(pid));
  expect_no_work_directory();
}

TEST_F(TranscriptionTest, TimeLimitKillsAProgramThatNeverEnds) {
  settings.time_limit = 300ms;
  install("end=hang", "");
  const auto started = std::chrono::steady_clock::now();
  Result<std::string> text = run();
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "转写超时，请缩短录音后重试");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  EXPECT_TRUE(process_gone(std::stoi(recorded(runtime, "pid").at(0))));
  expect_no_work_directory();
}

TEST_F(TranscriptionTest, AProgramThatEndsWithinTheLimitPasses) {
  settings.time_limit = 2s;
  install("sleep_ms=300");
  Result<std::string> text = run();
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, "你好，world");
}

TEST_F(TranscriptionTest, ChecksBeforeTheProgramInTheirOrder) {
  install("");
  // A cancel before the call: no directory, no program.
  Result<std::string> cancelled = transcribe_wav(data_dir, recording(), "zh", counter.load() - 1, counter, settings);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), "转写已取消");
  EXPECT_FALSE(std::filesystem::exists(runtime + "/fake-speech-call.txt"));
  expect_no_work_directory();

  struct Case {
    const char* what;
    size_t samples;
    int16_t amplitude;
    const char* language;
    const char* expected;
  };
  const Case cases[] = {
      {"empty language", 16000, 3000, "", "不支持的转写语言"},
      {"upper case", 16000, 3000, "ZH", "不支持的转写语言"},
      {"regional form", 16000, 3000, "zh-CN", "不支持的转写语言"},
      {"silence before language", 16000, 0, "xx", "没有听到声音，请检查麦克风或重新录音"},
      {"length before language", 100, 3000, "xx", "录音需在 0.35–60 秒之间"},
  };
  for (const Case& c : cases) {
    Result<std::string> text =
        transcribe_wav(data_dir, recording(c.samples, c.amplitude), c.language, counter.load(), counter, settings);
    ASSERT_FALSE(text.ok()) << c.what;
    EXPECT_EQ(text.error(), c.expected) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(runtime + "/fake-speech-call.txt"));
  for (const char* language : {"zh", "en", "ja", "auto"}) EXPECT_TRUE(run(language).ok()) << language;
}

TEST_F(TranscriptionTest, NotPreparedWithoutProgramOrExactModel) {
  Result<std::string> nothing = run();
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error(), "请先在设置中下载并准备语音模型");
  runtime = install_fake_speech(data_dir, "\n", 190085486);
  Result<std::string> short_model = run();
  ASSERT_FALSE(short_model.ok());
  EXPECT_EQ(short_model.error(), "请先在设置中下载并准备语音模型");
  EXPECT_FALSE(std::filesystem::exists(runtime + "/fake-speech-call.txt"));
  expect_no_work_directory();
}

TEST(TranscriptionResult, RulesOverTheResultFile) {
  struct Case {
    const char* what;
    std::string json;
    const char* error;  // nullptr: accepted
    std::string text;
  };
  const std::string ten_thousand = repeated("字", 10000);
  const Case cases[] = {
      {"segments joined with nothing between", segments({"Hello,", "world"}), nullptr, "Hello,world"},
      {"trimmed at both ends", segments({"  \\n 你好 ", "\\t"}), nullptr, "你好"},
      {"only spaces", segments({"   ", " "}), "没有识别到语言，请重新录音", ""},
      {"empty array", R"({"transcription":[]})", "没有识别到语言，请重新录音", ""},
      {"exactly 10,000 characters", segments({ten_thousand}), nullptr, ten_thousand},
      {"10,000 characters over two segments", segments({repeated("字", 4000), repeated("字", 6000)}), nullptr,
       ten_thousand},
      {"10,001 characters", segments({ten_thousand, "字"}), "转写超过 10000 字，请分段记录", ""},
      {"counted before trimming", segments({" " + repeated("字", 9999) + " "}), "转写超过 10000 字，请分段记录", ""},
      {"not JSON", "{\"transcription\":", "语音模型返回了无效结果", ""},
      {"no transcription key", R"({"text":"hi"})", "语音模型没有返回文字", ""},
      {"transcription not an array", R"({"transcription":{"text":"hi"}})", "语音模型没有返回文字", ""},
      {"not an object", R"(["hi"])", "语音模型没有返回文字", ""},
      {"a segment without text", R"({"transcription":[{"text":"a"},{"offsets":{}}]})", "转写片段无效", ""},
      {"a segment whose text is a number", R"({"transcription":[{"text":1}]})", "转写片段无效", ""},
      {"a segment that is a text", R"({"transcription":["hi"]})", "转写片段无效", ""},
      {"other keys ignored", R"({"params":{"x":1},"transcription":[{"text":"ok","t0":0}]})", nullptr, "ok"},
  };
  for (const Case& c : cases) {
    Result<std::string> text = parse(c.json);
    if (c.error == nullptr) {
      ASSERT_TRUE(text.ok()) << c.what << ": " << text.error();
      EXPECT_EQ(*text, c.text) << c.what;
    } else {
      ASSERT_FALSE(text.ok()) << c.what;
      EXPECT_EQ(text.error(), c.error) << c.what;
    }
  }
  // The size limit comes before the JSON: 131,072 bytes pass it, one more not.
  std::string at_limit = segments({"x"});
  at_limit.insert(at_limit.size() - 1, std::string(131072 - at_limit.size(), ' '));
  EXPECT_TRUE(parse(at_limit).ok());
  Result<std::string> over = parse(at_limit + " ");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "转写结果过长");
  Result<std::string> garbage = parse(std::string(131073, '!'));
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error(), "转写结果过长");
}

}  // namespace
}  // namespace tarnu::voice
