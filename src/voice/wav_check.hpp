// The recording checks of a transcription, in their fixed order: the size
// bounds, the one accepted layout (the canonical 44-byte header of 16 kHz
// mono 16-bit PCM, every field in the header's order, then an even length,
// then the data length), then silence. Pure functions over the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/result.hpp"

namespace tarnu::voice {

inline constexpr std::string_view kRecordingLength = "录音需在 0.35–60 秒之间";
inline constexpr std::string_view kRecordingFormat = "录音格式无效，需要 16 kHz 单声道 PCM WAV";
inline constexpr std::string_view kRecordingSilent = "没有听到声音，请检查麦克风或重新录音";

inline constexpr size_t kWavHeaderBytes = 44;
// 5,600 to 960,000 samples: 0.35 to 60 seconds at 16 kHz.
inline constexpr size_t kMinRecordingBytes = 11244;
inline constexpr size_t kMaxRecordingBytes = 1920044;
// An RMS below this is silence.
inline constexpr double kSilenceRms = 0.001;

// The sum over all 16-bit samples s (consecutive little-endian pairs) of
// (s / 32768)^2; a trailing odd byte is no sample.
double sum_sample_energy(std::span<const uint8_t> samples);

// The size, then the header, then silence; the first failing check's text.
Result<void> check_recording(std::span<const uint8_t> wav);

}  // namespace tarnu::voice
