/*
 * Accepts or refuses a recording by reading its bytes in place. check_recording tests the length
 * first, and the header readers depend on that, as they check no bounds themselves. The sample
 * energy is summed last, over the data behind the header.
 */
#include "voice/wav_check.hpp"

#include <cmath>
#include <cstring>

namespace tarnu::voice {
namespace {

uint32_t u32_at(std::span<const uint8_t> bytes, size_t at) {
  // Each byte is widened before the shift: a plain uint8_t becomes a signed int, and shifting a
  // high byte by 24 would reach its sign bit.
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
         static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

uint16_t u16_at(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

bool text_at(std::span<const uint8_t> bytes, size_t at, std::string_view text) {
  return std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

// The header's fields in their order; the length checks follow them.
bool header_fields_hold(std::span<const uint8_t> wav) {
  // Needs at least 44 bytes, or `total - 8` could wrap and the reads run past the end. The
  // shortest accepted file, 11244 bytes, must state 11236 here.
  const size_t total = wav.size();
  return text_at(wav, 0, "RIFF") && u32_at(wav, 4) == total - 8 && text_at(wav, 8, "WAVEfmt ") &&
         u32_at(wav, 16) == 16 && u16_at(wav, 20) == 1 && u16_at(wav, 22) == 1 && u32_at(wav, 24) == 16000 &&
         u32_at(wav, 28) == 32000 && u16_at(wav, 32) == 2 && u16_at(wav, 34) == 16 && text_at(wav, 36, "data");
}

}  // namespace

double sum_sample_energy(std::span<const uint8_t> samples) {
  // Integer squares summed exactly (each at most 2^30, 960,000 of them fit
  // easily), scaled once: the same value as summing (s / 32768)^2, without
  // a floating-point operation per sample.
  uint64_t sum = 0;
  const size_t pairs = samples.size() / 2;
  const uint8_t* p = samples.data();
  for (size_t i = 0; i < pairs; ++i) {
    // Joined as unsigned, then reinterpreted as signed: bytes FF FF give 65535, which becomes -1.
    const int32_t s = static_cast<int16_t>(static_cast<uint16_t>(p[2 * i] | p[2 * i + 1] << 8));
    sum += static_cast<uint64_t>(s * s);
  }
  return static_cast<double>(sum) / (32768.0 * 32768.0);
}

Result<void> check_recording(std::span<const uint8_t> wav) {
  if (wav.size() < kMinRecordingBytes || wav.size() > kMaxRecordingBytes) return fail(kRecordingLength);
  if (!header_fields_hold(wav) || wav.size() % 2 != 0 || u32_at(wav, 40) != wav.size() - kWavHeaderBytes) {
    return fail(kRecordingFormat);
  }
  std::span<const uint8_t> data = wav.subspan(kWavHeaderBytes);
  const double samples = static_cast<double>(data.size() / 2);
  // The minimum size guarantees 5,600 samples, so the divisor is never zero. A constant level of
  // 32 gives 32 / 32768, about 0.00098, and is silence; 33 gives about 0.00101 and passes.
  const double rms = std::sqrt(sum_sample_energy(data) / samples);
  if (rms < kSilenceRms) return fail(kRecordingSilent);
  return {};
}

}  // namespace tarnu::voice
