// Whole-vault validation on generated vaults at 25%, 50% and 100% of the
// capacity limits (20,000 entities with three fields each, 100,000
// relations, 100,000 events, and a ledger of 100,000 transactions). The
// validation runs on every load and save, so it must stay linear. The
// table gives the time at each size; the summary after it holds the
// targets (full capacity under 0.5 s, 100% at most 4.5x the 25% time),
// taken from the growth benchmark's interleaved rounds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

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
const Snapshot& snapshot_at(size_t percent) {
  static const std::map<size_t, Snapshot> made = [] {
    std::map<size_t, Snapshot> vaults;
    for (size_t p : {25, 50, 100}) vaults.emplace(p, make_snapshot(p));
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

// Seconds per validation at each size, from the growth benchmark, for the
// summary.
std::map<size_t, double>& seconds_at() {
  static std::map<size_t, double> seconds;
  return seconds;
}

// The growth: rounds that validate the 25%, 50% and 100% vaults in turn,
// keeping the fastest run of each size. Taking the sizes in turn exposes
// all three to the same moments of a shared machine (which only ever makes
// a run slower), so their ratio does not depend on when each size ran.
void BM_ValidateSnapshotGrowth(benchmark::State& state) {
  constexpr int kRounds = 15;
  std::map<size_t, double> fastest;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (size_t percent : {25, 50, 100}) {
        const Snapshot& s = snapshot_at(percent);
        const auto start = std::chrono::steady_clock::now();
        Result<void> r = vault::validate_snapshot(s);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(r);
        auto [held, first] = fastest.try_emplace(percent, took.count());
        if (!first && took.count() < held->second) held->second = took.count();
      }
    }
  }
  seconds_at() = fastest;
  state.counters["ms_25"] = fastest[25] * 1e3;
  state.counters["ms_100"] = fastest[100] * 1e3;
  state.counters["ratio_100_25"] = fastest[100] / fastest[25];
}

BENCHMARK(BM_ValidateSnapshotGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);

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
  const auto& t = seconds_at();
  if (!t.count(25) || !t.count(50) || !t.count(100)) return;
  std::printf("snapshot validation: 25%% %.1f ms, 50%% %.1f ms, 100%% %.1f ms (target < 500 ms)\n",
              t.at(25) * 1e3, t.at(50) * 1e3, t.at(100) * 1e3);
  std::printf("snapshot validation 100%% / 25%%: %.2f (target <= 4.5)\n", t.at(100) / t.at(25));
}

}  // namespace

int main(int argc, char** argv) {
  const int status = tarnu::bench::run_with_ratios(
      argc, argv,
      [] {
        std::printf("validate_snapshot on generated vaults at 25%%, 50%% and 100%% of the capacity limits\n");
      },
      {});
  print_summary();
  return status;
}
