// Shared by the benchmark programs: runs the registered benchmarks, keeps
// every run's CPU time per iteration (CPU time is steadier on a shared
// machine; one timed by the wall clock alone keeps its wall-clock time),
// and prints the ratios the code is held to after the table, each the
// ratio of the two benchmarks' medians over all their runs (every
// repetition), against its target. The growth benchmarks time single calls
// with thread_cpu_seconds and summarise them with median().
//
// The programs run under the application's heap policy
// (platform::keep_freed_heap). TARNU_BENCH_DEFAULT_HEAP=1 runs them under the
// C library's default policy instead, for comparison.
//
// With --check on its command line a program runs every check its measures
// make once, on a small input, and measures nothing (no repetitions, no
// ratios): the tests run it so, and a check that would stop the benchmark
// (an abort, an exit or a benchmark skipped with an error) fails them.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/memory.hpp"

namespace tarnu::bench {

// Whether the program runs for its checks alone (--check). Read from the
// process's own command line, so that the benchmarks' registrations, made
// before main, can ask it too.
inline bool check_only() {
  static const bool on = [] {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at = 0; at < line.size();) {
      const size_t end = std::min(line.find('\0', at), line.size());
      if (line.compare(at, end - at, "--check") == 0) return true;
      at = end + 1;
    }
    return false;
  }();
  return on;
}

// A size: `n` when measuring, a hundredth of it (at least `at_least`) under
// --check.
inline size_t scaled(size_t n, size_t at_least = 1) { return check_only() ? std::max(at_least, n / 100) : n; }

// A vault's share of the capacity limits, in percent: `percent` when
// measuring, a 25th of it under --check (25% becomes 1%, 100% becomes 4%).
inline size_t capacity_percent(size_t percent) { return check_only() ? percent / 25 : percent; }

// A count of iterations or repetitions: `n` when measuring, 1 under --check.
inline int times(int n) { return check_only() ? 1 : n; }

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
      if (run.error_occurred) ++stopped;
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      // A benchmark timed by the wall clock alone (UseRealTime without
      // MeasureProcessCPUTime: its work runs in other processes) is kept by it.
      const bool wall = run.run_name.time_type == "real_time";
      const double sample = wall ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
      std::string name = run.run_name.function_name;
      times[name].push_back(sample);
      by_wall[name] = wall;
      if (!run.run_name.args.empty()) {
        name += "/" + run.run_name.args;
        times[name].push_back(sample);
        by_wall[name] = wall;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // By function name (every argument's runs together), and by the name
  // with its arguments ("BM_StoreLoad/50000") for a benchmark that has them.
  std::map<std::string, std::vector<double>> times;
  std::map<std::string, bool> by_wall;  // timed by the wall clock, not CPU time
  size_t stopped = 0;                   // runs skipped with an error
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

// Under --check, for a program with its own main: runs every benchmark one
// iteration once and answers the program's status, 1 when one was skipped
// with an error or none ran.
inline int run_checks(int argc, char** argv) {
  std::string repetitions = "--benchmark_repetitions=1";
  std::string min_time = "--benchmark_min_time=0";
  std::vector<char*> args{argv[0], repetitions.data(), min_time.data()};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") != 0) args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (reporter.stopped > 0 || reporter.times.empty()) {
    std::fprintf(stderr, "%zu benchmark(s) stopped by a failed check, %zu ran\n", reporter.stopped,
                 reporter.times.size());
    return 1;
  }
  std::printf("every check passed\n");
  return 0;
}

// The benchmark program's main: `describe` prints what is measured. Every
// benchmark runs 15 repetitions in random interleaving unless it sets its
// own count or the command line says otherwise: one slow sample on a shared
// machine then moves no ratio, and a change in the machine's load falls on
// both sides of a ratio alike. Each ratio is printed with the spread of its
// two sides; `after`, when given, then prints what else the program shows
// of the samples.
//
// Under --check every benchmark runs one iteration once, and the program
// fails when one was skipped with an error or none ran.
template <class Describe>
int run_with_ratios(int argc, char** argv, Describe describe, const std::vector<Ratio>& ratios,
                    const std::function<void(RatioReporter& samples)>& after = {}) {
  const char* default_heap = std::getenv("TARNU_BENCH_DEFAULT_HEAP");
  const bool kept = !(default_heap && std::strcmp(default_heap, "1") == 0);
  if (kept) platform::keep_freed_heap();
  if (check_only()) {
    std::printf("heap policy: %s\n", kept ? "freed heap kept for reuse" : "C library default");
    describe();
    return run_checks(argc, argv);
  }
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
    const bool wall = reporter.by_wall[r.numerator] || reporter.by_wall[r.denominator];
    std::printf(
        "%-44s %6.2f  (target %s; medians of %s time over %zu and %zu samples, spread +-%.0f%% and +-%.0f%%)\n",
        r.what, median(a->second) / median(b->second), r.target, wall ? "wall-clock" : "CPU", a->second.size(),
        b->second.size(), 100 * relative_spread(a->second), 100 * relative_spread(b->second));
  }
  if (after) after(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace tarnu::bench
