// Voice recording benchmark: the Base64 text of a 60 s recording (the
// largest a transcription takes) decoded by the commands' strict decoder
// into its wiped buffer, against libsodium's sodium_base642bin of the same
// text into a buffer made ready beforehand, in the same run; beside them the
// whole check a transcription makes before any process starts (decode, the
// header, the energy sum). Prints the ratios of the medians of CPU time
// (target for the decoder: at most 1.3).
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "commands/strict_base64.hpp"
#include "support/voice_support.hpp"
#include "voice/wav_check.hpp"

namespace tarnu::bench {
namespace {

// 960,000 samples of speech-level noise behind the canonical header.
const std::string& recording_base64() {
  static const std::string text = [] {
    std::vector<uint8_t> wav = test_support::make_wav(960000);
    std::mt19937 noise(42);
    std::normal_distribution<double> level(0.0, 3000.0);
    for (size_t i = 44; i + 1 < wav.size(); i += 2) {
      const auto s = static_cast<int16_t>(std::clamp(level(noise), -32768.0, 32767.0));
      test_support::put_u16(wav, i, static_cast<uint16_t>(s));
    }
    return test_support::base64_of(wav);
  }();
  return text;
}

void BM_StrictBase64Decode(benchmark::State& state) {
  const std::string& text = recording_base64();
  for (auto _ : state) {
    platform::SecretBytes out;
    if (!commands::decode_strict_base64(text, out)) state.SkipWithError("not decoded");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_SodiumBase642Bin(benchmark::State& state) {
  const std::string& text = recording_base64();
  std::vector<uint8_t> out(text.size() / 4 * 3);
  for (auto _ : state) {
    size_t written = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
      state.SkipWithError("libsodium refused the text");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_DecodeAndCheckRecording(benchmark::State& state) {
  const std::string& text = recording_base64();
  for (auto _ : state) {
    platform::SecretBytes wav;
    if (!commands::decode_strict_base64(text, wav)) state.SkipWithError("not decoded");
    if (!voice::check_recording(wav.span()).ok()) state.SkipWithError("recording refused");
    benchmark::DoNotOptimize(wav.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_StrictBase64Decode)->Unit(benchmark::kMillisecond)->Repetitions(15);
BENCHMARK(BM_SodiumBase642Bin)->Unit(benchmark::kMillisecond)->Repetitions(15);
BENCHMARK(BM_DecodeAndCheckRecording)->Unit(benchmark::kMillisecond)->Repetitions(15);

}  // namespace
}  // namespace tarnu::bench

int main(int argc, char** argv) {
  using namespace tarnu::bench;
  if (sodium_init() < 0) return 1;
  return run_with_ratios(
      argc, argv, [] { std::printf("a 60 s recording: %zu Base64 characters\n", recording_base64().size()); },
      {{"strict Base64 decode / sodium_base642bin", "BM_StrictBase64Decode", "BM_SodiumBase642Bin", "at most 1.30"},
       {"decode + header + energy / sodium_base642bin", "BM_DecodeAndCheckRecording", "BM_SodiumBase642Bin",
        "none, for reading"}});
}
