// load_snapshot and save_snapshot through the dispatcher against the
// store's own calls plus the JSON work the command adds (reading its
// argument, writing its result), on a vault of 50,000 records, each pair on
// the same cache:
// - load_snapshot while the session keeps the vault (its compact text, kept
//   since the first load) against snapshot_text, which answers that text;
// - load_snapshot after another connection committed (the vault read,
//   verified, decrypted, parsed, validated, kept and written) against
//   read_snapshot and write_record after the same commit;
// - save_snapshot against write_snapshot and write_record.
// Ratios of medians of CPU time over 15 interleaved repetitions, with their
// spread, after the table (target at most 1.20).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "commands/command_host.hpp"
#include "commit_beside.hpp"
#include "json/writer.hpp"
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
  const size_t kEntities = tarnu::bench::scaled(20000), kRelations = tarnu::bench::scaled(20000),
               kEvents = tarnu::bench::scaled(10000);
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

commands::Answer dispatch_load() {
  return bench().host.call("load_snapshot", commands::CommandArgs(json::Value(json::Object())));
}

void BM_DispatchLoadSnapshot(benchmark::State& st) {
  (void)dispatch_load();
  for (auto _ : st) {
    commands::Answer a = dispatch_load();
    if (!a.ok()) st.SkipWithError(a.error().c_str());
    benchmark::DoNotOptimize(a);
  }
}

void BM_StoreSnapshotText(benchmark::State& st) {
  (void)dispatch_load();
  for (auto _ : st) {
    Result<std::string> text =
        bench().state.vault->with([](store::VaultSession& s) -> Result<std::string> { return s.snapshot_text(); });
    if (!text.ok()) st.SkipWithError(text.error().c_str());
    benchmark::DoNotOptimize(text);
  }
}

// The database committed to by another connection, outside the time.
void commit_beside_paused(benchmark::State& st) {
  st.PauseTiming();
  const Result<std::string> path =
      bench().state.vault->with([](store::VaultSession& s) -> Result<std::string> { return s.db_path(); });
  const bool committed = path.ok() && commit_beside(*path);
  st.ResumeTiming();
  if (!committed) st.SkipWithError("the commit beside did not show");
}

void BM_DispatchLoadChanged(benchmark::State& st) {
  for (auto _ : st) {
    commit_beside_paused(st);
    commands::Answer a = dispatch_load();
    if (!a.ok()) st.SkipWithError(a.error().c_str());
    benchmark::DoNotOptimize(a);
  }
}

Result<std::string> store_read_and_write() {
  return bench().state.vault->with([](store::VaultSession& s) -> Result<std::string> {
    Result<Snapshot> snapshot = s.read_snapshot();
    if (!snapshot.ok()) return snapshot.take_error();
    std::string out;
    json::write_record(out, *snapshot);
    return out;
  });
}

void BM_StoreReadChanged(benchmark::State& st) {
  for (auto _ : st) {
    commit_beside_paused(st);
    Result<std::string> text = store_read_and_write();
    if (!text.ok()) st.SkipWithError(text.error().c_str());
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

BENCHMARK(BM_DispatchLoadSnapshot)->Unit(benchmark::kMillisecond)->Iterations(tarnu::bench::times(3));
BENCHMARK(BM_StoreSnapshotText)->Unit(benchmark::kMillisecond)->Iterations(tarnu::bench::times(3));
BENCHMARK(BM_DispatchLoadChanged)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnu::bench::times(3))
    ->MeasureProcessCPUTime();
BENCHMARK(BM_StoreReadChanged)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnu::bench::times(3))
    ->MeasureProcessCPUTime();
BENCHMARK(BM_DispatchSaveSnapshot)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnu::bench::times(3))
    ->MeasureProcessCPUTime();
BENCHMARK(BM_StoreWriteSnapshot)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnu::bench::times(3))
    ->MeasureProcessCPUTime();

}  // namespace
}  // namespace tarnu::bench

int main(int argc, char** argv) {
  using namespace tarnu;
  return bench::run_with_ratios(
      argc, argv,
      [] {
        // One load and one save before any measurement, to shape the heap.
        (void)bench::dispatch_load();
        (void)bench::bench().host.call("save_snapshot", commands::CommandArgs(bench::bench().save_args()));
        std::printf("vault of 50,000 records (20,000 entities, 20,000 relations, 10,000 events)\n");
      },
      {{"load_snapshot, kept / snapshot_text", "BM_DispatchLoadSnapshot", "BM_StoreSnapshotText", "at most 1.20"},
       {"load_snapshot, changed beside / read and write", "BM_DispatchLoadChanged", "BM_StoreReadChanged",
        "at most 1.20"},
       {"save_snapshot / write_snapshot and write", "BM_DispatchSaveSnapshot", "BM_StoreWriteSnapshot",
        "at most 1.20"}});
}
