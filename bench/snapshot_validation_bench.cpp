// Whole-vault validation on generated vaults at 25%, 50% and 100% of the
// capacity limits (20,000 entities with three fields each, 100,000
// relations, 100,000 events, and a ledger of 100,000 transactions). The
// validation runs on every load and save, so it must stay linear. The
// table gives the time at each size; the summary after it holds the
// targets (full capacity under 0.5 s, 100% at most 5x the 25% time), taken
// from the medians of the growth benchmark's interleaved rounds over every
// repetition.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "vault/snapshot.hpp"
#include "vault/validation.hpp"
#include "ledger/validation.hpp"

#include "bench_support.hpp"
#include "generated_vault.hpp"

namespace {

using namespace tarnu;
using vault::Snapshot;
using bench::make_snapshot;

// The three vaults, all made at the first call, before any validation has
// shaped the heap, so that each lies in memory as a freshly read one would.
// Under --check they are 1%, 2% and 4% of the limits.
const Snapshot& snapshot_at(size_t percent) {
  static const std::map<size_t, Snapshot> made = [] {
    std::map<size_t, Snapshot> vaults;
    for (size_t p : {25, 50, 100}) vaults.emplace(p, bench::make_snapshot(bench::capacity_percent(p)));
    return vaults;
  }();
  return made.at(percent);
}

void BM_ValidateSnapshot(benchmark::State& state) {
  const Snapshot& s = snapshot_at(static_cast<size_t>(state.range(0)));
  if (Result<void> r = vault::validate_snapshot(s); !r) {
    state.SkipWithError(("generated vault refused: " + r.error()).c_str());
    return;
  }
  for (auto _ : state) {
    Result<void> r = vault::validate_snapshot(s);
    benchmark::DoNotOptimize(r);
  }
  state.counters["entities"] = static_cast<double>(s.entities.size());
}

BENCHMARK(BM_ValidateSnapshot)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

// CPU seconds of every validation the growth benchmark timed, by size, over
// all its repetitions, for the summary.
std::map<size_t, std::vector<double>>& samples_at() {
  static std::map<size_t, std::vector<double>> samples;
  return samples;
}

// The growth: rounds that validate the 25%, 50% and 100% vaults in turn,
// each call timed in CPU time. Taking the sizes in turn exposes all three
// to the same moments of a shared machine, so their ratio does not depend
// on when each size ran; the medians keep one slow or lucky call from
// deciding it.
void BM_ValidateSnapshotGrowth(benchmark::State& state) {
  const int rounds = bench::times(15);
  std::map<size_t, std::vector<double>> samples;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      for (size_t percent : {25, 50, 100}) {
        const Snapshot& s = snapshot_at(percent);
        const double start = bench::thread_cpu_seconds();
        Result<void> r = vault::validate_snapshot(s);
        samples[percent].push_back(bench::thread_cpu_seconds() - start);
        benchmark::DoNotOptimize(r);
      }
    }
  }
  for (auto& [percent, taken] : samples) {
    auto& all = samples_at()[percent];
    all.insert(all.end(), taken.begin(), taken.end());
  }
  state.counters["ms_25"] = bench::median(samples[25]) * 1e3;
  state.counters["ms_100"] = bench::median(samples[100]) * 1e3;
  state.counters["ratio_100_25"] = bench::median(samples[100]) / bench::median(samples[25]);
}

BENCHMARK(BM_ValidateSnapshotGrowth)->Iterations(tarnu::bench::times(1))->Unit(benchmark::kMillisecond);

// The two largest parts alone, to tell where time goes: the graph (entities
// with fields, relations, events) and the ledger.
void BM_ValidateGraphPart(benchmark::State& state) {
  const Snapshot& s = snapshot_at(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    Result<void> r = vault::validate_graph(s.entities, s.relations, s.events);
    benchmark::DoNotOptimize(r);
  }
}

void BM_ValidateLedgerPart(benchmark::State& state) {
  const Snapshot& s = snapshot_at(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    Result<void> r = ledger::validate_ledger(vault::ledger_parts(s));
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_ValidateGraphPart)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateLedgerPart)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond);

void print_summary() {
  const auto& t = samples_at();
  if (!t.count(25) || !t.count(50) || !t.count(100)) return;
  const double q = bench::median(t.at(25)), h = bench::median(t.at(50)), f = bench::median(t.at(100));
  std::printf(
      "snapshot validation, medians of CPU time over %zu calls per size: 25%% %.1f ms, 50%% %.1f ms, "
      "100%% %.1f ms (target < 500 ms)\n",
      t.at(100).size(), q * 1e3, h * 1e3, f * 1e3);
  std::printf("snapshot validation 100%% / 25%%: %.2f (target <= 5)\n", f / q);
}

}  // namespace

int main(int argc, char** argv) {
  const int status = tarnu::bench::run_with_ratios(
      argc, argv,
      [] {
        std::printf("validate_snapshot on generated vaults at %s of the capacity limits\n",
                    tarnu::bench::check_only() ? "1%, 2% and 4%" : "25%, 50% and 100%");
      },
      {});
  if (!tarnu::bench::check_only()) print_summary();
  return status;
}
