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

// For programs with repetitions and benchmarks of several arguments: the
// median aggregate of each benchmark's CPU time, by its full name with the
// arguments ("BM_ImportMerge/100").
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        std::string name = run.run_name.function_name;
        if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
        medians[name] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

// The spread of the samples around their median: half the distance
// between the first and third quartiles, as a share of the median.
inline double relative_spread(std::vector<double> samples) {
  if (samples.size() < 4) return 0;
  std::sort(samples.begin(), samples.end());
  const double q1 = samples[samples.size() / 4];
  const double q3 = samples[samples.size() * 3 / 4];
  const double mid = median(samples);
  return mid > 0 ? (q3 - q1) / 2 / mid : 0;
}

// The benchmark program's main: `describe` prints what is measured. Every
// benchmark runs 15 repetitions in random interleaving unless it sets its
// own count or the command line says otherwise: one slow sample on a shared
// machine then moves no ratio, and a change in the machine's load falls on
// both sides of a ratio alike. Each ratio is printed with the spread of its
// two sides.
template <class Describe>
int run_with_ratios(int argc, char** argv, Describe describe, const std::vector<Ratio>& ratios) {
  const char* default_heap = std::getenv("TARNU_BENCH_DEFAULT_HEAP");
  const bool kept = !(default_heap && std::strcmp(default_heap, "1") == 0);
  if (kept) platform::keep_freed_heap();
  std::string repetitions = "--benchmark_repetitions=15";
  std::string interleaved = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args{argv[0], repetitions.data(), interleaved.data()};
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  std::printf("heap policy: %s\n", kept ? "freed heap kept for reuse" : "C library default");
  describe();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Ratio& r : ratios) {
    auto a = reporter.times.find(r.numerator);
    auto b = reporter.times.find(r.denominator);
    if (a == reporter.times.end() || b == reporter.times.end()) continue;
    std::printf(
        "%-44s %6.2f  (target %s; medians of CPU time over %zu and %zu samples, spread +-%.0f%% and +-%.0f%%)\n",
        r.what, median(a->second) / median(b->second), r.target, a->second.size(), b->second.size(),
        100 * relative_spread(a->second), 100 * relative_spread(b->second));
  }
  benchmark::Shutdown();
  return 0;
}

template <class Describe>
int run_with_ratios(int argc, char** argv, Describe describe, std::initializer_list<Ratio> ratios) {
  return run_with_ratios(argc, argv, describe, std::vector<Ratio>(ratios));
}

}  // namespace tarnu::bench
