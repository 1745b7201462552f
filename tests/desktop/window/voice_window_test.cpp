// Voice in the real window: a PulseAudio server of the test's own
// (tests/support/with_pulseaudio.sh) plays a recording made here into the
// microphone that WebKitGTK captures through GStreamer; the page's recorder
// worklet takes it, the page sends it to transcribe_voice, and the fake
// speech program's text lands in the capture box. Run only by the
// window_voice CTest, which starts the sound server around this program.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/window/probe_process.hpp"
#include "desktop/window/window_fixture.hpp"
#include "support/voice_support.hpp"

namespace tarnu::window_test {
namespace {

constexpr uint32_t kMicrophoneRate = 48'000;

void put_le(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

uint32_t get_le(std::string_view bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// What the microphone hears: half a second of a 440 Hz tone (220 whole
// cycles at 48 kHz), then half a second of noise at speech level (RMS
// about 0.06, uniform from a fixed linear congruential sequence), in turn
// for a minute, as a 16-bit mono WAV. Whenever the capture starts, two
// seconds of it hold both.
std::string microphone_wav() {
  const double pi = std::acos(-1.0);
  std::string samples;
  uint32_t noise = 1;
  for (uint32_t second = 0; second < 60; ++second) {
    for (uint32_t i = 0; i < kMicrophoneRate; ++i) {
      double value;
      if (i < kMicrophoneRate / 2) {
        value = 0.3 * std::sin(2 * pi * 440 * i / kMicrophoneRate);
      } else {
        noise = noise * 1'664'525u + 1'013'904'223u;
        value = 0.1 * (static_cast<double>(noise >> 8) / (1u << 23) - 1.0);
      }
      put_le(samples, static_cast<uint16_t>(static_cast<int16_t>(std::lround(value * 32767))), 2);
    }
  }
  std::string wav = "RIFF";
  put_le(wav, 36 + samples.size(), 4);
  wav += "WAVEfmt ";
  put_le(wav, 16, 4);
  put_le(wav, 1, 2);
  put_le(wav, 1, 2);
  put_le(wav, kMicrophoneRate, 4);
  put_le(wav, kMicrophoneRate * 2, 4);
  put_le(wav, 2, 2);
  put_le(wav, 16, 2);
  wav += "data";
  put_le(wav, samples.size(), 4);
  return wav + samples;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Counts the samples the recorder worklet hands the page until its first
// "flushed", and the audio context's rate: the device samples the
// recording holds. The page makes its worklet node when recording starts,
// so replacing the class now is in time.
constexpr const char* kCountDeviceSamples =
    "const seen = {samples: 0, rate: 0, flushed: false, level: 0}; window.deviceSamples = seen;"
    "const Original = window.AudioWorkletNode;"
    "window.AudioWorkletNode = class extends Original {"
    "  constructor(context, name, options) {"
    "    super(context, name, options); seen.rate = context.sampleRate;"
    "    this.port.addEventListener('message', e => {"
    "      if (e.data.type === 'flushed') seen.flushed = true;"
    "      if (e.data.type === 'samples' && !seen.flushed) {"
    "        seen.samples += e.data.samples.length;"
    "        seen.level = Math.max(seen.level, Math.max(...e.data.samples.map(Math.abs)));"
    "      }"
    "    });"
    "  }"
    "};"
    "return 1";

// The pitch of a stretch of 16-bit samples from its zero crossings.
double pitch(const std::vector<int16_t>& samples, size_t from, size_t count, double rate) {
  int crossings = 0;
  for (size_t i = from + 1; i < from + count; ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
  return crossings / 2.0 / (count / rate);
}

// A real click in the middle of the element `find` (a script expression)
// names. The pointer first leaves the spot and comes back, as a hand does:
// a second click chained onto the move itself did not reach the page.
void click(Window& w, const std::string& find) {
  const json::Value at = parse(w.eval("const r = (" + find +
                                      ").getBoundingClientRect(); return [Math.round(r.x + r.width / 2), "
                                      "Math.round(r.y + r.height / 2)]"));
  ASSERT_TRUE(at.is_array());
  capture({"xdotool", "windowactivate", "--sync", w.xid});
  capture({"xdotool", "mousemove", "--window", w.xid, "1", "1"});
  std::this_thread::sleep_for(200ms);
  capture({"xdotool", "mousemove", "--window", w.xid, std::to_string(at.as_array()[0].as_u64()),
           std::to_string(at.as_array()[1].as_u64())});
  std::this_thread::sleep_for(200ms);
  capture({"xdotool", "click", "1"});
}

constexpr const char* kMicrophone =
    "[...document.querySelectorAll('button')].find(b => /◉ 语音|■ 停止并转写/.test(b.textContent))";
constexpr const char* kTranscript = "今天给 Google One 换了付款卡";

// An unlocked vault in the window with voice ready: the fake speech program
// as the installed runtime, behaving as `mode` says, and a model file of
// the exact size; the microphone plays microphone_wav().
class VoiceWindow : public ::testing::Test {
 protected:
  void open(const std::string& mode) {
    const char* sink = std::getenv("TARNU_PULSE_VOICE_SINK");
    ASSERT_TRUE(std::getenv("PULSE_SERVER") != nullptr && sink != nullptr)
        << "run through tests/support/with_pulseaudio.sh";
    // Two segments, joined and trimmed into kTranscript; other keys ignored.
    result = test_support::write_fixture(
        home.root.string(), "result.json",
        R"({"transcription":[{"text":" 今天给 Google One"},{"text":" 换了付款卡 "}],"model":"small"})");
    runtime = test_support::install_fake_speech(home.app_dir().string(), "fixture=" + result + "\n" + mode);
    w = std::make_unique<Window>(home);
    ASSERT_FALSE(w->loaded.empty()) << w->process->err();
    ASSERT_EQ(parse(w->invoke("initialize_vault", R"({password: "correct horse battery"})")),
              parse(R"({"ok":true,"data":null})"));
    ASSERT_EQ(parse(w->invoke("voice_status")),
              parse(R"({"ok":true,"data":{"supported":true,"ready":true,"model":"Whisper Small Q5_1",)"
                    R"("prerequisite":null}})"));
    // Reloaded, the page starts on the unlocked vault and reads the voice status.
    w->eval("setTimeout(() => location.reload(), 0); return 1");
    ASSERT_TRUE(w->process->wait_for("PROBE loaded ", 30s));
    ASSERT_TRUE(eventually(
        [&] {
          return w->eval("const b = " + std::string(kMicrophone) + "; return !!b && b.title === '本地语音转写'") ==
                 "true";
        },
        30s))
        << w->eval("return document.body.innerText");
    ASSERT_NO_FATAL_FAILURE(count_device_samples());
    const fs::path sound = home.root / "microphone.wav";
    std::ofstream(sound, std::ios::binary) << microphone_wav();
    player = std::make_unique<Process>(
        std::vector<std::string>{"paplay", "--device=" + std::string(sink), sound.string()},
        std::vector<std::string>{});
    ASSERT_TRUE(player->started());
  }

  // The worklet's samples counted in the page. On a busy machine the
  // reload may still be settling when the hook first goes in (the script
  // then answers null), so it is put in until the page keeps it.
  void count_device_samples() {
    ASSERT_TRUE(eventually(
        [&] { return w->eval("return !!window.deviceSamples") == "true" || w->eval(kCountDeviceSamples) == "1"; },
        20s))
        << w->eval("return document.body.innerText");
  }

  // "◉ 语音", two seconds of sound, "■ 停止并转写".
  void record_two_seconds() {
    ASSERT_NO_FATAL_FAILURE(count_device_samples());
    click(*w, kMicrophone);
    ASSERT_TRUE(eventually([&] { return page_says("正在听 · "); }, 20s)) << page_text();
    // GStreamer's capture may take a moment to deliver sound; then two
    // seconds of it.
    ASSERT_TRUE(eventually([&] { return w->eval("return window.deviceSamples.level > 0.01") == "true"; }, 20s));
    std::this_thread::sleep_for(2s);
    click(*w, kMicrophone);
  }

  std::string page_text() { return w->eval("return document.body.innerText"); }
  bool page_says(const std::string& text) {
    return w->eval("return document.body.innerText.includes(" + Window::quote(text) + ")") == "true";
  }
  std::string draft() { return w->eval("return document.getElementById('capture').value"); }
  std::vector<std::string> work_directories() {
    return test_support::entries_starting(home.app_dir().string(), "voice-");
  }

  Home home;
  std::string result;
  fs::path runtime;
  std::unique_ptr<Window> w;
  std::unique_ptr<Process> player;
};

TEST_F(VoiceWindow, TheMicrophonesSoundIsTranscribedIntoTheCaptureBox) {
  ASSERT_NO_FATAL_FAILURE(open("keep_input=1\n"));
  ASSERT_NO_FATAL_FAILURE(record_two_seconds());
  EXPECT_TRUE(eventually([&] { return draft() == Window::quote(kTranscript); }, 30s)) << page_text();
  EXPECT_TRUE(page_says("已转成文字。核对名称和数字后，按 Ctrl Enter 整理。")) << page_text();
  // The page's language went to the program; its directory is gone.
  const std::vector<std::string> args = test_support::recorded(runtime.string(), "arg");
  const std::vector<std::string> language{"-l", "auto"};
  EXPECT_NE(std::search(args.begin(), args.end(), language.begin(), language.end()), args.end());
  EXPECT_EQ(work_directories(), std::vector<std::string>{"voice-models"});

  // The recording holds exactly the worklet's samples, resampled to 16 kHz.
  const json::Value device = parse(w->eval("return [window.deviceSamples.samples, window.deviceSamples.rate]"));
  ASSERT_TRUE(device.is_array());
  const uint64_t samples = device.as_array()[0].as_u64(), rate = device.as_array()[1].as_u64();
  ASSERT_GT(rate, 0u);
  EXPECT_GT(samples, rate * 2);
  const uint64_t frames = samples * 16'000 / rate;
  const std::string wav = read_file(runtime / "fake-speech-input.wav");
  ASSERT_EQ(wav.size(), 44 + frames * 2);
  EXPECT_EQ(wav.substr(0, 4) + wav.substr(8, 8) + wav.substr(36, 4), "RIFFWAVEfmt data");
  const std::vector<uint32_t> header{get_le(wav, 4, 4),  get_le(wav, 16, 4), get_le(wav, 20, 2),
                                     get_le(wav, 22, 2), get_le(wav, 24, 4), get_le(wav, 28, 4),
                                     get_le(wav, 32, 2), get_le(wav, 34, 2), get_le(wav, 40, 4)};
  const std::vector<uint32_t> expected{static_cast<uint32_t>(36 + frames * 2), 16, 1, 1, 16000, 32000, 2, 16,
                                       static_cast<uint32_t>(frames * 2)};
  EXPECT_EQ(header, expected);

  // It is the microphone's sound: a quarter second somewhere holds the
  // tone's pitch, another the noise's far busier crossings.
  std::vector<int16_t> pcm(frames);
  for (size_t i = 0; i < frames; ++i) pcm[i] = static_cast<int16_t>(get_le(wav, 44 + 2 * i, 2));
  bool tone = false, noise = false;
  for (size_t from = 0; from + 4000 <= frames; from += 1000) {
    const double hz = pitch(pcm, from, 4000, 16000);
    tone = tone || std::abs(hz - 440) < 9;
    noise = noise || hz > 2000;
  }
  EXPECT_TRUE(tone);
  EXPECT_TRUE(noise);
}

// Escape while the program transcribes: the window's cancel reaches the
// transcription, the program is killed and its directory removed, the page
// shows nothing of it; the next recording is transcribed as usual.
TEST_F(VoiceWindow, EscapeDuringTheTranscriptionEndsTheSpeechProgram) {
  ASSERT_NO_FATAL_FAILURE(open("wait_for=release\n"));  // never released: it runs until killed
  ASSERT_NO_FATAL_FAILURE(record_two_seconds());
  const std::string call = (runtime / "fake-speech-call.txt").string();
  ASSERT_TRUE(test_support::wait_for_file(call, 20s)) << page_text();
  const std::vector<std::string> pid = test_support::recorded(runtime.string(), "pid");
  ASSERT_EQ(pid.size(), 1u);
  EXPECT_TRUE(page_says("正在本机转写…")) << page_text();
  const auto pressed = std::chrono::steady_clock::now();
  capture({"xdotool", "key", "Escape"});
  EXPECT_TRUE(eventually([&] { return ::kill(std::stoi(pid[0]), 0) != 0 && errno == ESRCH; }, 5s))
      << "the speech program still runs";
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, 2s);
  EXPECT_TRUE(eventually([&] { return work_directories() == std::vector<std::string>{"voice-models"}; }, 5s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(draft(), "\"\"");
  EXPECT_FALSE(page_says("转写已取消")) << page_text();
  EXPECT_FALSE(page_says("正在本机转写…")) << page_text();

  std::filesystem::remove(call);
  test_support::write_text((runtime / "fake-speech-mode").string(), "fixture=" + result + "\n");
  ASSERT_NO_FATAL_FAILURE(record_two_seconds());
  EXPECT_TRUE(eventually([&] { return draft() == Window::quote(kTranscript); }, 30s)) << page_text();
}

}  // namespace
}  // namespace tarnu::window_test
