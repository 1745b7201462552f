// The three-way merge of sync on generated vaults at 25% and 100% of every
// capacity limit, with a tenth of the entities changed on each side (other
// entities on each): it must grow linearly (100% at most 5x 25%) and cost
// at most 2x its floor, the same vault's three record_to_value, one
// record_from_value<Snapshot> and one validate_snapshot. Medians of CPU time. The
// peak heap of one merge is printed beside the floor's: the merge moves
// the records of its inputs rather than copying them. Every allocation is
// counted (operator new and delete are replaced here).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>

#include "bench_support.hpp"
#include "heap_counter.hpp"
#include "generated_vault.hpp"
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
    for (size_t p : {25, 100}) triples.emplace(p, make_triple(p));
    return triples;
  }();
  return made.at(percent);
}

// Copies for one run, made outside the timed part: the run takes them over.
Triple copy_of(const Triple& t) { return Triple{t.base, t.local, t.remote}; }

void BM_SyncMerge(benchmark::State& state) {
  const Triple& t = triple_at(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    Triple run = copy_of(t);
    state.ResumeTiming();
    Result<sync::MergeOutcome> out =
        sync::merge_sync_snapshots(std::move(run.base), std::move(run.local), std::move(run.remote), std::nullopt);
    if (!out.ok()) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out);
    state.PauseTiming();
    out = fail("");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SyncMerge)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The floor: the three vaults as values, one read back, and its validation.
void BM_SyncMergeFloor(benchmark::State& state) {
  const Triple& t = triple_at(100);
  for (auto _ : state) {
    json::Value b = json::record_to_value(t.base);
    json::Value l = json::record_to_value(t.local);
    json::Value r = json::record_to_value(t.remote);
    Result<Snapshot> back = json::record_from_value<vault::Snapshot>(std::move(l));
    Result<void> valid = vault::validate_snapshot(*back);
    benchmark::DoNotOptimize(valid);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(r);
    state.PauseTiming();
    b = json::Value();
    r = json::Value();
    back = fail("");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SyncMergeFloor)->Unit(benchmark::kMillisecond)->Repetitions(5);

void print_ratio(const bench::MedianReporter& r, const char* what, const char* a, const char* b,
                 const char* target) {
  auto x = r.medians.find(a), y = r.medians.find(b);
  if (x == r.medians.end() || y == r.medians.end()) return;
  std::printf("%-40s %6.2f  (target %s)\n", what, x->second / y->second, target);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf(
      "sync merge of base, local and remote vaults, a tenth of the entities changed on each side,\n"
      "at 25%% and 100%% of capacity, against three record_to_value, one record_from_value and\n"
      "one validate_snapshot of the full vault (medians of CPU time)\n");
  const Triple& full = triple_at(100);
  (void)triple_at(25);
  size_t merge_peak = 0, floor_peak = 0;
  {
    Triple run = copy_of(full);
    merge_peak = bench::heap_peak_of([&] {
      Result<sync::MergeOutcome> out =
          sync::merge_sync_snapshots(std::move(run.base), std::move(run.local), std::move(run.remote), std::nullopt);
      benchmark::DoNotOptimize(out);
    });
  }
  floor_peak = bench::heap_peak_of([&] {
    json::Value b = json::record_to_value(full.base);
    json::Value l = json::record_to_value(full.local);
    json::Value r = json::record_to_value(full.remote);
    Result<Snapshot> back = json::record_from_value<vault::Snapshot>(std::move(l));
    benchmark::DoNotOptimize(vault::validate_snapshot(*back));
  });
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratio(reporter, "merge 100% / 25%", "BM_SyncMerge/100", "BM_SyncMerge/25", "<= 5");
  print_ratio(reporter, "merge 100% / floor", "BM_SyncMerge/100", "BM_SyncMergeFloor", "<= 2");
  std::printf("%-40s %6.1f MiB (its three inputs taken over)\n", "peak heap of one merge, 100%",
              static_cast<double>(merge_peak) / (1 << 20));
  std::printf("%-40s %6.1f MiB\n", "peak heap of the floor, 100%", static_cast<double>(floor_peak) / (1 << 20));
  benchmark::Shutdown();
  return 0;
}
