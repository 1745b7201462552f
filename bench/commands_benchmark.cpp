// load_snapshot and save_snapshot through the dispatcher against the
// store's read_snapshot and write_snapshot plus the JSON work the command
// adds (reading its argument, writing its result), on a vault of 50,000
// records. Each pair runs in this process, and the ratio of the medians of
// their CPU times is printed after the table (target at most 1.20).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "commands/command_host.hpp"
#include "json/writer.hpp"
#include "platform/memory.hpp"
#include "vault/snapshot.hpp"

namespace tarnu::bench {
namespace {

using vault::Snapshot;

constexpr store::KdfParams kBenchKdf{8192, 1, 1};  // the key derivation is not what is measured

domain::Field field(const std::string& entity_id, const char* key, json::Value value) {
  domain::Field f;
  f.id = entity_id + "-" + key;
  f.entity_id = entity_id;
  f.key = key;
  f.value_type = "text";
  f.value = std::move(value);
  f.privacy = "PRIVATE";
  f.searchable = true;
  return f;
}

// 20,000 entities, 20,000 relations and 10,000 events.
Snapshot make_snapshot() {
  constexpr size_t kEntities = 20000, kRelations = 20000, kEvents = 10000;
  Snapshot s;
  for (size_t i = 0; i < kEntities; ++i) {
    domain::Entity e;
    e.id = "ent-" + std::to_string(i);
    e.name = "Service " + std::to_string(i);
    e.category = "Service";
    e.status = "ACTIVE";
    e.privacy = "PRIVATE";
    e.tags = {"work"};
    e.created_at = "2026-01-31T08:05:09+00:00";
    e.updated_at = "2026-01-31T08:05:09.123+00:00";
    e.fields.push_back(field(e.id, "login", json::Value("user" + std::to_string(i) + "@example.com")));
    s.entities.push_back(std::move(e));
  }
  for (size_t i = 0; i < kRelations; ++i) {
    const size_t from = i % kEntities, to = (from + 1) % kEntities;
    s.relations.push_back(domain::Relation{"rel-" + std::to_string(i), s.entities[from].id, "USES",
                                           s.entities[to].id, std::nullopt, "PRIVATE", "2026-01-31T08:05:09+00:00"});
  }
  for (size_t i = 0; i < kEvents; ++i) {
    s.events.push_back(domain::Event{"ev-" + std::to_string(i), s.entities[i % kEntities].id, "RENEWAL",
                                     "2027-08-01", std::nullopt, "yearly", "AUTO_RENEW", "UPCOMING",
                                     "renew the plan"});
  }
  return s;
}

// One vault in a temporary data directory, shared by all four cases.
struct Bench {
  Bench() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnu-bench-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    (void)commands::prepare_data_directory(state);
    Snapshot seed = make_snapshot();
    (void)state.vault->with([&](store::VaultSession& s) -> Result<bool> {
      if (!s.create_vault("benchmark password").ok()) std::abort();
      Result<Snapshot> saved = s.write_snapshot(std::move(seed), {});
      if (!saved.ok()) {
        std::fprintf(stderr, "seed save: %s\n", saved.error().c_str());
        std::abort();
      }
      return true;
    });
  }
  ~Bench() { std::filesystem::remove_all(dir); }

  // The save_snapshot arguments for the vault as stored now.
  json::Value save_args() {
    Snapshot current = *state.vault->with([](store::VaultSession& s) { return s.read_snapshot(); });
    json::Object args;
    args.insert("snapshot", json::record_to_value(current));
    return json::Value(std::move(args));
  }

  std::string dir;
  commands::AppState state{kBenchKdf};
  std::unique_ptr<commands::WebState> web = commands::new_web_state();
  commands::CommandHost host{state, *web, commands::Ports{}, commands::CommandSettings{}};
};

Bench& bench() {
  static Bench b;
  return b;
}

void BM_DispatchLoadSnapshot(benchmark::State& st) {
  for (auto _ : st) {
    commands::Answer a = bench().host.call("load_snapshot", commands::CommandArgs(json::Value(json::Object())));
    if (!a.ok()) st.SkipWithError(a.error().c_str());
    benchmark::DoNotOptimize(a);
  }
}

void BM_StoreReadSnapshot(benchmark::State& st) {
  for (auto _ : st) {
    Result<std::string> text = bench().state.vault->with([](store::VaultSession& s) -> Result<std::string> {
      Result<Snapshot> snapshot = s.read_snapshot();
      if (!snapshot.ok()) return snapshot.take_error();
      std::string out;
      json::write_record(out, *snapshot);
      return out;
    });
    benchmark::DoNotOptimize(text);
  }
}

void BM_DispatchSaveSnapshot(benchmark::State& st) {
  for (auto _ : st) {
    st.PauseTiming();
    json::Value args = bench().save_args();
    st.ResumeTiming();
    commands::Answer a = bench().host.call("save_snapshot", commands::CommandArgs(std::move(args)));
    if (!a.ok()) st.SkipWithError(a.error().c_str());
    benchmark::DoNotOptimize(a);
  }
}

void BM_StoreWriteSnapshot(benchmark::State& st) {
  for (auto _ : st) {
    st.PauseTiming();
    json::Value args = bench().save_args();
    st.ResumeTiming();
    Result<Snapshot> next = json::record_from_value<vault::Snapshot>(std::move(*args.as_object().find("snapshot")));
    Result<std::string> text = bench().state.vault->with([&](store::VaultSession& s) -> Result<std::string> {
      Result<Snapshot> saved = s.write_snapshot(std::move(*next), {});
      if (!saved.ok()) return saved.take_error();
      std::string out;
      json::write_record(out, *saved);
      return out;
    });
    if (!text.ok()) st.SkipWithError(text.error().c_str());
    benchmark::DoNotOptimize(text);
  }
}

BENCHMARK(BM_DispatchLoadSnapshot)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(7);
BENCHMARK(BM_StoreReadSnapshot)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(7);
BENCHMARK(BM_DispatchSaveSnapshot)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(7);
BENCHMARK(BM_StoreWriteSnapshot)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(7);

// Keeps every repetition's CPU time per benchmark for the medians.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        times[run.run_name.function_name].push_back(run.GetAdjustedCPUTime());
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double median(const std::string& name) {
    std::vector<double> v = times[name];
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  std::map<std::string, std::vector<double>> times;
};

}  // namespace
}  // namespace tarnu::bench

int main(int argc, char** argv) {
  tarnu::platform::keep_freed_heap();
  // The repetitions of the four cases are interleaved at random, so that
  // the machine's load and the heap's shape weigh on each pair alike.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.push_back(interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  // One load and one save before any measurement, to shape the heap.
  (void)tarnu::bench::bench().host.call("load_snapshot",
                                        tarnu::commands::CommandArgs(tarnu::json::Value(tarnu::json::Object())));
  (void)tarnu::bench::bench().host.call("save_snapshot",
                                        tarnu::commands::CommandArgs(tarnu::bench::bench().save_args()));
  std::printf("vault of 50,000 records (20,000 entities, 20,000 relations, 10,000 events)\n");
  tarnu::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::pair<const char*, const char*> pairs[] = {
      {"BM_DispatchLoadSnapshot", "BM_StoreReadSnapshot"},
      {"BM_DispatchSaveSnapshot", "BM_StoreWriteSnapshot"},
  };
  for (const auto& [command, reference] : pairs) {
    double a = reporter.median(command), b = reporter.median(reference);
    if (a > 0 && b > 0) std::printf("%-24s / %-22s %5.2f  (target at most 1.20)\n", command, reference, a / b);
  }
  benchmark::Shutdown();
  return 0;
}
