// Voice recording benchmark: the Base64 text of a 60 s recording (the
// largest a transcription takes) decoded by the commands' strict decoder
// into its wiped buffer, against two plain decoders of the same text into a
// buffer made ready beforehand, in the same run: OpenSSL's EVP_DecodeBlock
// and a table decoder that refuses what the strict one refuses. libsodium's
// sodium_base642bin is shown beside them: it runs in constant time, several
// times slower than any plain decoder, so it is no reference for speed.
// Beside them the whole check a transcription makes before any process
// starts (decode, the header, the energy sum). Prints the ratios of the
// medians of CPU time (target for the decoder: at most 1.3 of the plain
// decoders).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <array>

#include <algorithm>
#include <cstdint>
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

void BM_OpenSslDecodeBlock(benchmark::State& state) {
  const std::string& text = recording_base64();
  std::vector<uint8_t> out(text.size() / 4 * 3);
  for (auto _ : state) {
    if (EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size())) < 0) {
      state.SkipWithError("OpenSSL refused the text");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// A plain strict decoder: one table lookup per character, quartets to
// triplets, padding only at the end; any other character refuses the text.
bool table_decode(const std::string& text, std::vector<uint8_t>& out) {
  static const std::array<int8_t, 256> values = [] {
    std::array<int8_t, 256> v{};
    v.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) v[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    return v;
  }();
  if (text.size() % 4 != 0) return false;
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  out.resize(text.size() / 4 * 3 - padding);
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  const size_t full = (text.size() - (padding ? 4 : 0)) / 4;
  uint8_t* o = out.data();
  for (size_t q = 0; q < full; ++q, in += 4) {
    const int a = values[in[0]], b = values[in[1]], c = values[in[2]], d = values[in[3]];
    if ((a | b | c | d) < 0) return false;
    const uint32_t n = static_cast<uint32_t>(a << 18 | b << 12 | c << 6 | d);
    *o++ = static_cast<uint8_t>(n >> 16);
    *o++ = static_cast<uint8_t>(n >> 8);
    *o++ = static_cast<uint8_t>(n);
  }
  if (padding) {
    const int a = values[in[0]], b = values[in[1]], c = padding == 1 ? values[in[2]] : 0;
    if ((a | b | c) < 0) return false;
    const uint32_t n = static_cast<uint32_t>(a << 18 | b << 12 | c << 6);
    *o++ = static_cast<uint8_t>(n >> 16);
    if (padding == 1) *o++ = static_cast<uint8_t>(n >> 8);
  }
  return true;
}

void BM_TableDecode(benchmark::State& state) {
  const std::string& text = recording_base64();
  std::vector<uint8_t> out(text.size() / 4 * 3);
  for (auto _ : state) {
    if (!table_decode(text, out)) state.SkipWithError("the table decoder refused the text");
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

BENCHMARK(BM_StrictBase64Decode)->Unit(benchmark::kMillisecond)->Repetitions(tarnu::bench::times(15));
BENCHMARK(BM_OpenSslDecodeBlock)->Unit(benchmark::kMillisecond)->Repetitions(tarnu::bench::times(15));
BENCHMARK(BM_TableDecode)->Unit(benchmark::kMillisecond)->Repetitions(tarnu::bench::times(15));
BENCHMARK(BM_SodiumBase642Bin)->Unit(benchmark::kMillisecond)->Repetitions(tarnu::bench::times(15));
BENCHMARK(BM_DecodeAndCheckRecording)->Unit(benchmark::kMillisecond)->Repetitions(tarnu::bench::times(15));

}  // namespace
}  // namespace tarnu::bench

int main(int argc, char** argv) {
  using namespace tarnu::bench;
  if (sodium_init() < 0) return 1;
  return run_with_ratios(
      argc, argv, [] { std::printf("a 60 s recording: %zu Base64 characters\n", recording_base64().size()); },
      {{"strict Base64 decode / EVP_DecodeBlock", "BM_StrictBase64Decode", "BM_OpenSslDecodeBlock", "at most 1.30"},
       {"strict Base64 decode / plain table decoder", "BM_StrictBase64Decode", "BM_TableDecode", "at most 1.30"},
       {"strict Base64 decode / sodium_base642bin (constant time)", "BM_StrictBase64Decode", "BM_SodiumBase642Bin",
        "none, for reading"},
       {"decode + header + energy / EVP_DecodeBlock", "BM_DecodeAndCheckRecording", "BM_OpenSslDecodeBlock",
        "none, for reading"}});
}
