// The recording checks: the size bounds, each header field, the order of
// the checks, and the silence threshold.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/voice_support.hpp"
#include "voice/wav_check.hpp"

namespace tarnu::voice {
namespace {

using test_support::make_wav;
using test_support::put_u16;
using test_support::put_u32;

constexpr const char* kOk = "";
// Counted in samples, not bytes: at 16 kHz and two bytes per sample this makes 32000 bytes of data
// after the 44-byte header, 32044 in all.
constexpr size_t kOneSecond = 16000;

// make is a function, so each recording is built only when its case runs; the two near 60 seconds
// take almost 2 MB each.
struct Case {
  const char* what;
  std::function<std::vector<uint8_t>()> make;
  const char* expected;  // kOk: accepted
};

// wav is taken by value, so the change applies to a copy of its own and a case differs from a
// valid recording only in the bytes it names.
std::vector<uint8_t> with(std::vector<uint8_t> wav, const std::function<void(std::vector<uint8_t>&)>& change) {
  change(wav);
  return wav;
}

// Built on the first call and shared from then on. The header cases keep the bare pointer of
// kRecordingFormat and later read it as a C string, so that text must stay null-terminated. The
// silence pair brackets the threshold: 32 / 32768 is about 0.00098, below 0.001, and 33 / 32768 is
// about 0.00101, above it.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // Size bounds: 5,600 to 960,000 samples.
      {"exactly 0.35 s", [] { return make_wav(5600); }, kOk},
      {"one sample less than 0.35 s", [] { return make_wav(5599); }, "录音需在 0.35–60 秒之间"},
      {"exactly 60 s", [] { return make_wav(960000); }, kOk},
      {"one sample more than 60 s", [] { return make_wav(960001); }, "录音需在 0.35–60 秒之间"},
      {"empty", [] { return std::vector<uint8_t>(); }, "录音需在 0.35–60 秒之间"},
      // Each header field, in the table's order.
      {"not RIFF", [] { return with(make_wav(kOneSecond), [](auto& b) { b[0] = 'X'; }); }, kRecordingFormat.data()},
      {"RIFF size one too large",
       [] {
         // The field must hold the total size less 8, here 32044 - 8 = 32036; this writes 32037.
         // The next case writes 32035, so the comparison has to be exact.
         return with(make_wav(kOneSecond), [](auto& b) { put_u32(b, 4, static_cast<uint32_t>(b.size() - 7)); });
       },
       kRecordingFormat.data()},
      {"RIFF size one too small",
       [] {
         return with(make_wav(kOneSecond), [](auto& b) { put_u32(b, 4, static_cast<uint32_t>(b.size() - 9)); });
       },
       kRecordingFormat.data()},
      {"not WAVE", [] { return with(make_wav(kOneSecond), [](auto& b) { b[8] = 'w'; }); }, kRecordingFormat.data()},
      {"not a fmt chunk", [] { return with(make_wav(kOneSecond), [](auto& b) { b[12] = 'F'; }); },
       kRecordingFormat.data()},
      {"format chunk of 18 bytes", [] { return with(make_wav(kOneSecond), [](auto& b) { put_u32(b, 16, 18); }); },
       kRecordingFormat.data()},
      {"not PCM (float)", [] { return with(make_wav(kOneSecond), [](auto& b) { put_u16(b, 20, 3); }); },
       kRecordingFormat.data()},
      {"stereo", [] { return with(make_wav(kOneSecond), [](auto& b) { put_u16(b, 22, 2); }); },
       kRecordingFormat.data()},
      {"8 kHz", [] { return with(make_wav(kOneSecond), [](auto& b) { put_u32(b, 24, 8000); }); },
       kRecordingFormat.data()},
      {"bytes per second wrong", [] { return with(make_wav(kOneSecond), [](auto& b) { put_u32(b, 28, 16000); }); },
       kRecordingFormat.data()},
      {"block alignment 4", [] { return with(make_wav(kOneSecond), [](auto& b) { put_u16(b, 32, 4); }); },
       kRecordingFormat.data()},
      {"24-bit", [] { return with(make_wav(kOneSecond), [](auto& b) { put_u16(b, 34, 24); }); },
       kRecordingFormat.data()},
      {"an extra chunk before data",
       [] { return with(make_wav(kOneSecond), [](auto& b) { std::memcpy(b.data() + 36, "LIST", 4); }); },
       kRecordingFormat.data()},
      {"data length one too small",
       [] {
         // The data length must be the total less the 44 header bytes, 32000; this writes 31999.
         return with(make_wav(kOneSecond), [](auto& b) { put_u32(b, 40, static_cast<uint32_t>(b.size() - 45)); });
       },
       kRecordingFormat.data()},
      {"odd total length (sizes agree with it)",
       [] {
         // With one byte added the total is 32045, and both size fields are rewritten to match,
         // 32037 and 32001. Only the half sample at the end is left to object to.
         std::vector<uint8_t> b = make_wav(kOneSecond);
         b.push_back(0);
         put_u32(b, 4, static_cast<uint32_t>(b.size() - 8));
         put_u32(b, 40, static_cast<uint32_t>(b.size() - 44));
         return b;
       },
       kRecordingFormat.data()},
      // Silence: RMS below 0.001; magnitude 32 is below it, 33 above.
      {"all zero", [] { return make_wav(kOneSecond, 0); }, "没有听到声音，请检查麦克风或重新录音"},
      {"magnitude 32", [] { return make_wav(kOneSecond, 32); }, "没有听到声音，请检查麦克风或重新录音"},
      {"magnitude 33", [] { return make_wav(kOneSecond, 33); }, kOk},
      // Order: the header before silence, the size before the header.
      {"silent stereo", [] { return with(make_wav(kOneSecond, 0), [](auto& b) { put_u16(b, 22, 2); }); },
       kRecordingFormat.data()},
      {"too short and not RIFF", [] { return with(make_wav(100), [](auto& b) { b[0] = 'X'; }); },
       "录音需在 0.35–60 秒之间"},
  };
  return table;
}

TEST(WavCheck, TableOfRecordings) {
  for (const Case& c : cases()) {
    std::vector<uint8_t> wav = c.make();
    Result<void> checked = check_recording(wav);
    // Compared as text, because two equal string literals need not share one address.
    if (std::string(c.expected).empty()) {
      // The error is read only when there is one, so the message does not ask an accepted result
      // for it.
      EXPECT_TRUE(checked.ok()) << c.what << ": " << (checked.ok() ? "" : checked.error());
    } else {
      // ASSERT and not EXPECT, since the next line reads the error, which an accepted recording
      // does not have. The price is that the remaining cases are skipped.
      ASSERT_FALSE(checked.ok()) << c.what;
      EXPECT_EQ(checked.error(), c.expected) << c.what;
    }
  }
}

TEST(WavCheck, SampleEnergyReadsLittleEndianSignedPairs) {
  // 0x8000 is -32768 (energy 1), 0x4000 is 16384 (energy 0.25), 0xC000 is
  // -16384 (0.25); a trailing odd byte is no sample.
  const std::vector<uint8_t> samples = {0x00, 0x80, 0x00, 0x40, 0x00, 0xC0, 0x7F};
  // 1 + 0.25 + 0.25. The values are exact in binary, so no rounding blurs the result, and reading
  // the pairs in the other byte order would give a far smaller sum.
  EXPECT_DOUBLE_EQ(sum_sample_energy(samples), 1.5);
  // No samples give 0, so the function itself accepts an empty buffer.
  EXPECT_DOUBLE_EQ(sum_sample_energy({}), 0.0);
}

}  // namespace
}  // namespace tarnu::voice
