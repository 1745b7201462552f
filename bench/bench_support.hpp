// Shared by the benchmark programs: runs the registered benchmarks, keeps
// every run's CPU time per iteration (CPU time is steadier on a shared
// machine), and prints the ratios the code is held to after the table, each
// the ratio of the two benchmarks' medians over all their runs (every
// repetition), against its target. The growth benchmarks time single calls
// with thread_cpu_seconds and summarise them with median().
//
// The programs run under the application's heap policy
// (platform::keep_freed_heap). TARNU_BENCH_DEFAULT_HEAP=1 runs them under the
// C library's default policy instead, for comparison.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "platform/memory.hpp"

namespace tarnu::bench {

// "numerator / denominator" by the benchmarks' function names.
struct Ratio {
  const char* what;
  const char* numerator;
  const char* denominator;
  const char* target;
};

// The CPU time this thread has used, in seconds.
inline double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The median of the samples (the mean of the middle two for an even count);
// 0 when there are none.
inline double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  const size_t mid = samples.size() / 2;
  std::nth_element(samples.begin(), samples.begin() + mid, samples.end());
  const double upper = samples[mid];
  if (samples.size() % 2 == 1) return upper;
  const double lower = *std::max_element(samples.begin(), samples.begin() + mid);
  return (lower + upper) / 2;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      times[run.run_name.function_name].push_back(run.GetAdjustedCPUTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::vector<double>> times;
};

// The benchmark program's main: `describe` prints what is measured.
template <class Describe>
int run_with_ratios(int argc, char** argv, Describe describe, std::initializer_list<Ratio> ratios) {
  const char* default_heap = std::getenv("TARNU_BENCH_DEFAULT_HEAP");
  const bool kept = !(default_heap && std::strcmp(default_heap, "1") == 0);
  if (kept) platform::keep_freed_heap();
  benchmark::Initialize(&argc, argv);
  std::printf("heap policy: %s\n", kept ? "freed heap kept for reuse" : "C library default");
  describe();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Ratio& r : ratios) {
    auto a = reporter.times.find(r.numerator);
    auto b = reporter.times.find(r.denominator);
    if (a == reporter.times.end() || b == reporter.times.end()) continue;
    std::printf("%-44s %6.2f  (target %s; medians of CPU time)\n", r.what, median(a->second) / median(b->second),
                r.target);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace tarnu::bench
