// The three-way merge of sync on generated vaults at 25% and 100% of every
// capacity limit, with a tenth of the entities changed on each side (other
// entities on each): it must grow linearly (100% at most 5x 25%) and cost
// at most 2x its floor, the same vault's three record_to_value, one
// record_from_value<Snapshot> and one validate_snapshot. The floor is
// measured at both sizes too, so that its own growth is seen beside the
// merge's. Every case runs 15 repetitions of one call in random
// interleaving, so a change in the machine's load falls on both sides of a
// ratio alike; ratios are of medians of CPU time, printed with the spread
// of both sides. Each case also counts the page faults of its calls (the
// fresh pages a call touches) and the peak heap of one call at each size.
// The merge's growth and its cost against the floor are also taken from
// rounds of their parts back to back.
//
// The program runs under the application's heap policy
// (platform::keep_freed_heap); TARNU_BENCH_DEFAULT_HEAP=1 runs it under the
// C library's default policy instead. Every allocation is counted
// (operator new and delete are replaced here).
// With --check, every case runs once at 1% and 4% of capacity in place of
// 25% and 100%, and nothing is measured.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "generated_vault.hpp"
#include "heap_counter.hpp"
#include "sync/sync_merge.hpp"
#include "vault/validation.hpp"

namespace {

using namespace tarnu;
using vault::Snapshot;

struct Triple {
  Snapshot base, local, remote;
};

// Local renames every tenth entity from 0, remote every tenth from 5.
Triple make_triple(size_t percent) {
  Triple t;
  t.base = bench::make_snapshot(percent);
  t.local = t.base;
  t.remote = t.base;
  for (size_t i = 0; i < t.base.entities.size(); i += 10) t.local.entities[i].name += " (here)";
  for (size_t i = 5; i < t.base.entities.size(); i += 10) t.remote.entities[i].name += " (there)";
  return t;
}

const Triple& triple_at(size_t percent) {
  static const std::map<size_t, Triple> made = [] {
    std::map<size_t, Triple> triples;
    for (size_t p : {25, 100}) triples.emplace(p, make_triple(tarnu::bench::capacity_percent(p)));
    return triples;
  }();
  return made.at(percent);
}

// Copies for one run, made outside the timed part: the run takes them over.
Triple copy_of(const Triple& t) { return Triple{t.base, t.local, t.remote}; }

// The minor page faults of this thread so far: each is a fresh page.
long page_faults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// What one merge call does, on inputs it takes over.
Result<sync::MergeOutcome> merge(Triple run) {
  return sync::merge_sync_snapshots(std::move(run.base), std::move(run.local), std::move(run.remote), std::nullopt);
}

// The floor: the three vaults as values, one read back, and its validation.
struct FloorOutcome {
  json::Value b, r;
  Result<Snapshot> back = fail("");
  Result<void> valid;
};
FloorOutcome floor_of(const Triple& t) {
  FloorOutcome out;
  out.b = json::record_to_value(t.base);
  json::Value l = json::record_to_value(t.local);
  out.r = json::record_to_value(t.remote);
  out.back = json::record_from_value<vault::Snapshot>(std::move(l));
  out.valid = vault::validate_snapshot(*out.back);
  return out;
}

void BM_SyncMerge(benchmark::State& state, size_t percent) {
  const Triple& t = triple_at(percent);
  long faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Triple run = copy_of(t);
    const long before = page_faults();
    state.ResumeTiming();
    Result<sync::MergeOutcome> out = merge(std::move(run));
    state.PauseTiming();
    faults += page_faults() - before;
    if (!out.ok()) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out);
    out = fail("");
    state.ResumeTiming();
  }
  state.counters["faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}

void BM_SyncMergeFloor(benchmark::State& state, size_t percent) {
  const Triple& t = triple_at(percent);
  long faults = 0;
  for (auto _ : state) {
    const long before = page_faults();
    FloorOutcome out = floor_of(t);
    benchmark::DoNotOptimize(out);
    state.PauseTiming();
    faults += page_faults() - before;
    out = FloorOutcome{};
    state.ResumeTiming();
  }
  state.counters["faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}

// Rounds that merge the 25% and the 100% triple and run the floor at 100%
// back to back (in a new order each round), so that every part of a round
// meets the same moment of a shared machine: the median and spread of the
// rounds' growth (merge 100% / 25%) and cost (merge 100% / floor 100%).
struct Paired {
  double median = 0, spread = 0;
};
struct PairedRounds {
  Paired growth, cost;
  size_t rounds = 0;
};
PairedRounds paired_rounds() {
  constexpr int kRounds = 15;
  std::vector<double> growth, cost;
  std::vector<int> order = {0, 1, 2};  // merge 25%, merge 100%, floor 100%
  for (int round = 0; round < kRounds; ++round) {
    std::rotate(order.begin(), order.begin() + 1, order.end());
    if (round % 2 == 1) std::swap(order[0], order[1]);
    double seconds[3] = {};
    for (int part : order) {
      if (part == 2) {
        const double start = bench::thread_cpu_seconds();
        FloorOutcome out = floor_of(triple_at(100));
        seconds[part] = bench::thread_cpu_seconds() - start;
        benchmark::DoNotOptimize(out);
        continue;
      }
      Triple run = copy_of(triple_at(part == 0 ? 25 : 100));
      const double start = bench::thread_cpu_seconds();
      Result<sync::MergeOutcome> out = merge(std::move(run));
      seconds[part] = bench::thread_cpu_seconds() - start;
      benchmark::DoNotOptimize(out);
    }
    growth.push_back(seconds[1] / seconds[0]);
    cost.push_back(seconds[1] / seconds[2]);
  }
  return {{bench::median(growth), bench::relative_spread(growth)},
          {bench::median(cost), bench::relative_spread(cost)},
          growth.size()};
}

// Every repetition's CPU time and faults per call, by benchmark name.
class SampleReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      times[run.run_name.function_name].push_back(run.GetAdjustedCPUTime());
      auto counted = run.counters.find("faults");
      if (counted != run.counters.end()) faults[run.run_name.function_name].push_back(counted->second);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::vector<double>> times;
  std::map<std::string, std::vector<double>> faults;
};

void print_case(const SampleReporter& r, const char* name) {
  auto t = r.times.find(name);
  auto f = r.faults.find(name);
  if (t == r.times.end() || f == r.faults.end()) return;
  std::printf("%-24s %9.1f ms +-%2.0f%%  %9.0f page faults per call\n", name, bench::median(t->second),
              100 * bench::relative_spread(t->second), bench::median(f->second));
}

void print_ratio(const SampleReporter& r, const char* what, const char* a, const char* b, const char* target) {
  auto x = r.times.find(a), y = r.times.find(b);
  if (x == r.times.end() || y == r.times.end()) return;
  std::printf("%-32s %6.2f  (target %s; spread +-%.0f%% and +-%.0f%%)\n", what,
              bench::median(x->second) / bench::median(y->second), target, 100 * bench::relative_spread(x->second),
              100 * bench::relative_spread(y->second));
}

}  // namespace

int main(int argc, char** argv) {
  const char* default_heap = std::getenv("TARNU_BENCH_DEFAULT_HEAP");
  const bool kept = !(default_heap && std::strcmp(default_heap, "1") == 0);
  if (kept) platform::keep_freed_heap();
  const auto register_cases = [] {
    for (size_t percent : {25, 100}) {
      const std::string suffix = std::to_string(percent);
      for (auto [name, body] :
           {std::pair{"BM_SyncMerge", &BM_SyncMerge}, std::pair{"BM_SyncMergeFloor", &BM_SyncMergeFloor}}) {
        benchmark::RegisterBenchmark((name + suffix).c_str(), body, percent)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(bench::times(15));
      }
    }
  };
  if (bench::check_only()) {
    register_cases();
    return bench::run_checks(argc, argv);
  }
  std::string interleaved = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args{argv[0], interleaved.data()};
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  std::printf(
      "sync merge of base, local and remote vaults, a tenth of the entities changed on each side,\n"
      "at 25%% and 100%% of capacity, against its floor at the same size: three record_to_value,\n"
      "one record_from_value and one validate_snapshot (medians of CPU time; heap policy: %s)\n",
      kept ? "freed heap kept for reuse" : "C library default");
  std::map<size_t, size_t> merge_peak, floor_peak;
  for (size_t percent : {25, 100}) {
    const Triple& t = triple_at(percent);
    Triple run = copy_of(t);
    merge_peak[percent] = bench::heap_peak_of([&] { benchmark::DoNotOptimize(merge(std::move(run))); });
    floor_peak[percent] = bench::heap_peak_of([&] { benchmark::DoNotOptimize(floor_of(t)); });
  }
  register_cases();
  SampleReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* name : {"BM_SyncMerge25", "BM_SyncMerge100", "BM_SyncMergeFloor25", "BM_SyncMergeFloor100"}) {
    print_case(reporter, name);
  }
  print_ratio(reporter, "merge 100% / 25%", "BM_SyncMerge100", "BM_SyncMerge25", "<= 5");
  const PairedRounds paired = paired_rounds();
  std::printf("%-32s %6.2f  (target <= 5; median of %zu rounds' ratios, spread +-%.0f%%)\n",
              "merge 100% / 25%, paired rounds", paired.growth.median, paired.rounds, 100 * paired.growth.spread);
  print_ratio(reporter, "floor 100% / 25%", "BM_SyncMergeFloor100", "BM_SyncMergeFloor25", "none, for reading");
  print_ratio(reporter, "merge 100% / floor 100%", "BM_SyncMerge100", "BM_SyncMergeFloor100", "<= 2");
  std::printf("%-32s %6.2f  (target <= 2; median of %zu rounds' ratios, spread +-%.0f%%)\n",
              "merge 100% / floor, paired", paired.cost.median, paired.rounds, 100 * paired.cost.spread);
  print_ratio(reporter, "merge 25% / floor 25%", "BM_SyncMerge25", "BM_SyncMergeFloor25", "<= 2");
  for (size_t percent : {25, 100}) {
    std::printf("peak heap at %3zu%%: one merge %7.1f MiB (its three inputs taken over), its floor %7.1f MiB\n",
                percent, static_cast<double>(merge_peak[percent]) / (1 << 20),
                static_cast<double>(floor_peak[percent]) / (1 << 20));
  }
  benchmark::Shutdown();
  return 0;
}
