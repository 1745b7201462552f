// Window asset serving benchmark: every file of the embedded table served
// once (brotli stream decoded in 4096-byte steps, the entry page's policy
// merged with its script hashes) against brotli's own one-shot decode of
// the same streams into buffers made ready beforehand, in the same run.
// Prints the ratio of the medians of CPU time (target: at most 1.5).
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "assets/embedded.hpp"
#include "bench_support.hpp"
#include "desktop/app_config.hpp"
#include "desktop/asset_source.hpp"
#include "platform/memory.hpp"

namespace {

using namespace tarnu;

// Times two ways of decoding the same embedded table. source() holds the table, built on its first
// call and shared by both benchmarks and main, whose count of the stored bytes builds it before
// any timed run. BM_ServeEveryAsset takes the application's path through serve_request, while
// BM_BrotliOneShotDecode calls the decoder directly. MedianReporter keeps each one's median, and
// main divides the first by the second once the runs are over.
const desktop::EmbeddedAssets& source() {
  static const desktop::EmbeddedAssets s(assets::window_asset_table());
  return s;
}

void BM_ServeEveryAsset(benchmark::State& state) {
  desktop::SecuritySettings security;
  security.content_security_policy = desktop::window_content_security_policy();
  size_t bytes = 0;
  for (auto _ : state) {
    for (const desktop::AssetEntry& e : source().list_entries()) {
      std::optional<desktop::ServedAsset> served = desktop::serve_request(source(), security, e.key);
      if (!served) state.SkipWithError("an asset did not decode");
      bytes += served->bytes.size();
      benchmark::DoNotOptimize(served);
    }
  }
  // The sum already covers every iteration, so it is passed on without multiplying by the
  // iteration count.
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_BrotliOneShotDecode(benchmark::State& state) {
  std::vector<std::string> outputs;
  // Decoding each asset once before the timed loop gives every buffer its exact decoded length, in
  // the order of list_entries(), so the loop can pair them by index and allocates nothing.
  for (const desktop::AssetEntry& e : source().list_entries()) outputs.push_back(*source().lookup(e.key));
  size_t bytes = 0;
  for (auto _ : state) {
    size_t i = 0;
    for (const desktop::AssetEntry& e : source().list_entries()) {
      std::string& out = outputs[i++];
      // The size goes in as the room in the buffer and comes back as the bytes written, so it is
      // set afresh for each call.
      size_t size = out.size();
      if (BrotliDecoderDecompress(e.value.size(), reinterpret_cast<const uint8_t*>(e.value.data()), &size,
                                  reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS)
        state.SkipWithError("brotli failed");
      bytes += size;
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

BENCHMARK(BM_ServeEveryAsset)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(tarnu::bench::times(15))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_BrotliOneShotDecode)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(tarnu::bench::times(15))
    ->ReportAggregatesOnly(true);

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Aggregates exist because the benchmarks are repeated; means and deviations are passed over.
    // Neither benchmark takes arguments, so the function name alone is a unique key.
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        medians[run.run_name.function_name] = run.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  // The application's heap policy (see platform/memory.hpp).
  tarnu::platform::keep_freed_heap();
  // Asked before Initialize, because run_checks drops --check from the arguments and initializes
  // the library itself.
  if (tarnu::bench::check_only()) return tarnu::bench::run_checks(argc, argv);
  benchmark::Initialize(&argc, argv);
  size_t stored = 0;
  for (const desktop::AssetEntry& e : source().list_entries()) stored += e.value.size();
  std::printf("table: %zu files, %zu stored bytes\n", source().list_entries().size(), stored);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto serve = reporter.medians.find("BM_ServeEveryAsset");
  auto reference = reporter.medians.find("BM_BrotliOneShotDecode");
  // A filter on the command line can leave out either side, and then no ratio is printed. Both are
  // registered in microseconds, so the units cancel.
  if (serve != reporter.medians.end() && reference != reporter.medians.end())
    std::printf("%-44s %6.2f  (target <= 1.5)\n", "serve every asset / brotli one-shot decode",
                serve->second / reference->second);
  benchmark::Shutdown();
  return 0;
}
