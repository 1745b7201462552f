// Shared by the benchmark programs: runs the registered benchmarks, keeps
// each one's fastest CPU time per iteration (CPU time is steadier on a
// shared machine) and, for benchmarks run with repetitions, the median of
// their CPU times, and prints the ratios the code is held to after the
// table, each against its target.
//
// The programs run under the application's heap policy
// (platform::keep_freed_heap). TARNU_BENCH_DEFAULT_HEAP=1 runs them under the
// C library's default policy instead, for comparison.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians[run.run_name.function_name] = run.GetAdjustedCPUTime();
      }
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const double t = run.GetAdjustedCPUTime();
      auto [it, added] = times.emplace(run.run_name.function_name, t);
      if (!added && t < it->second) it->second = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
  std::map<std::string, double> medians;
};

// Which of a benchmark's times its ratios compare.
enum class RatioOf { kFastest, kMedian };

// The benchmark program's main: `describe` prints what is measured.
template <class Describe>
int run_with_ratios(int argc, char** argv, Describe describe, std::initializer_list<Ratio> ratios,
                    RatioOf of = RatioOf::kFastest) {
  const char* default_heap = std::getenv("TARNU_BENCH_DEFAULT_HEAP");
  const bool kept = !(default_heap && std::strcmp(default_heap, "1") == 0);
  if (kept) platform::keep_freed_heap();
  benchmark::Initialize(&argc, argv);
  std::printf("heap policy: %s\n", kept ? "freed heap kept for reuse" : "C library default");
  describe();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::map<std::string, double>& times = of == RatioOf::kMedian ? reporter.medians : reporter.times;
  for (const Ratio& r : ratios) {
    auto a = times.find(r.numerator);
    auto b = times.find(r.denominator);
    if (a == times.end() || b == times.end()) continue;
    std::printf("%-44s %6.2f  (target %s)\n", r.what, a->second / b->second, r.target);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace tarnu::bench
