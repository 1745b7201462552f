// The heap a vault read from text holds, against the same vault built with
// every list at its exact size: a read must not keep the spare capacity of
// the lists it grew while reading (target: at most 1.15x). Every allocation
// of the program is counted (operator new and delete are replaced here), so
// the figures are exact live heap bytes as the allocator hands them out.
// Also shown: the peak of the heap during the read, over the text's own
// bytes, and the read's time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "json/reader.hpp"
#include "vault/snapshot.hpp"

#include "bench_support.hpp"
#include "heap_counter.hpp"
#include "generated_vault.hpp"

namespace {

using namespace tarnu;

struct Figures {
  size_t text_bytes = 0;
  size_t built_heap = 0;  // the vault built at exact sizes
  size_t read_heap = 0;   // the same vault read from its compact text
  size_t read_peak = 0;   // the heap's peak during the read, over what was live before it
};

// The vault measured: at full capacity, or at 1% of it under --check.
vault::Snapshot make_measured_vault() { return bench::make_snapshot(bench::check_only() ? 1 : 100); }

Result<vault::Snapshot> read_vault(const std::string& text) {
  return json::read_document<vault::Snapshot>(text, &json::read_record<vault::Snapshot>);
}

const std::string& full_text() {
  static const std::string text = [] {
    const vault::Snapshot built = make_measured_vault();
    std::string out;
    json::write_record(out, built);
    return out;
  }();
  return text;
}

Figures measure() {
  Figures f;
  const std::string& text = full_text();
  f.text_bytes = text.size();
  {
    const size_t before = bench::heap_live();
    std::optional<vault::Snapshot> built(make_measured_vault());
    f.built_heap = bench::heap_live() - before;
  }
  const size_t before = bench::heap_live();
  bench::g_heap_peak.store(before);
  Result<vault::Snapshot> read = read_vault(text);
  if (!read.ok()) {
    std::fprintf(stderr, "the generated vault does not read back: %s\n", read.error().c_str());
    std::exit(1);
  }
  f.read_heap = bench::heap_live() - before;
  f.read_peak = bench::g_heap_peak.load() - before;
  return f;
}

void BM_ReadFullVault(benchmark::State& state) {
  const std::string& text = full_text();
  for (auto _ : state) {
    Result<vault::Snapshot> read = read_vault(text);
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ReadFullVault)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const Figures f = measure();
  const int status =
      tarnu::bench::run_with_ratios(argc, argv,
                                    [&f] {
                                      std::printf("%s vault: %.1f MB of compact JSON\n",
                                                  tarnu::bench::check_only() ? "1%-capacity" : "full-capacity",
                                                  static_cast<double>(f.text_bytes) / 1e6);
                                    },
                                    {});
  if (tarnu::bench::check_only()) return status;
  const auto mb = [](size_t bytes) { return static_cast<double>(bytes) / 1e6; };
  std::printf("heap of the vault built at exact sizes: %.1f MB\n", mb(f.built_heap));
  std::printf("heap of the same vault read from text:  %.1f MB\n", mb(f.read_heap));
  std::printf("read / built: %.3f (target <= 1.15)\n",
              static_cast<double>(f.read_heap) / static_cast<double>(f.built_heap));
  std::printf("peak heap during the read: %.1f MB over the %.1f MB text\n", mb(f.read_peak), mb(f.text_bytes));
  return status;
}
