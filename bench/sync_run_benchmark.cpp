// A sync run on the largest generated vault the store accepts, against the
// tests' fake sync server on loopback (run in a child process, so its
// copies of the file count neither in this process's heap nor its time).
//
// A run in which nothing changed must leave the database and the remote
// file untouched (asserted) and take at most 1.2x the sum of its own steps,
// each measured alone in the same run: load_sync_state, read_snapshot, the
// normalising of L and R, the fetch, open_sync_backup, the merge, the two
// comparisons (M against R, M against L, with their JSON values) and
// save_sync_state. Medians of wall time, each step printed.
//
// A run that brings changes (a tenth of the entities renamed on each side)
// is measured for its peak heap, against the three snapshots and their JSON
// values held together; at most 2x, both printed. Every allocation is
// counted (operator new and delete are replaced here).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <sstream>

#include "bench_support.hpp"
#include "heap_counter.hpp"
#include "generated_vault.hpp"
#include "store/backup.hpp"
#include "sync/fake_sync_server.hpp"
#include "sync/sync_merge.hpp"
#include "sync/sync_run.hpp"
#include "sync/sync_settings.hpp"
#include "sync/sync_snapshot.hpp"

namespace {

using namespace tarnu;
using vault::Snapshot;

constexpr const char* kToken = "bench-token";
constexpr store::KdfParams kCheapKdf{8192, 1, 1};

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "sync run benchmark: %s\n", why.c_str());
  std::exit(1);
}

// The fake server in a child process; its address comes back over a pipe.
// The benchmark's state is never destroyed (it lives to the end of the
// program), so the child ends with its parent: the kernel kills it when the
// benchmark exits, however it exits.
struct ServerProcess {
  pid_t pid = -1;
  std::string url;
  ServerProcess() {
    int fds[2];
    if (::pipe(fds) != 0) give_up("pipe");
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(2);
      sync::testing::FakeSyncServer<> server(kToken);
      if (!server.start()) ::_exit(2);
      const std::string address = server.url() + "\n";
      if (::write(fds[1], address.data(), address.size()) < 0) ::_exit(2);
      ::close(fds[1]);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    char buffer[256];
    ssize_t n = 0;
    while (url.find('\n') == std::string::npos && (n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
      url.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (url.empty()) give_up("the fake server did not start");
    url.pop_back();
  }
  ~ServerProcess() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

struct Bench {
  std::string dir;
  store::VaultSession session;
  ServerProcess server;
  sync::Config target;
  size_t percent = 100;
  // What the steps work on, in the settled state.
  std::optional<sync::State> state;
  Snapshot local, remote;
  std::string remote_text;
  Snapshot merged;

  Bench()
      : dir(make_dir()), session(dir + "/tarnu.sqlite", kCheapKdf), target("server", server.url, "", kToken, true) {
    if (!session.create_vault("bench password here").ok()) give_up("create_vault");
    // The largest generated share of the capacity limits that the store saves.
    for (; percent > 0; percent -= 5) {
      Snapshot s = bench::make_snapshot(percent);
      if (session.write_snapshot(std::move(s), {}).ok()) break;
    }
    if (percent == 0) give_up("no generated vault saves");
    if (!sync::configure_sync(session, target).ok()) give_up("configure_sync");
    // The first run uploads the vault in storage order, the second the
    // merge in key order; from then on nothing changes.
    for (int i = 0; i < 2; ++i) {
      Result<sync::SyncStatus> ran = sync::run_sync(session, std::nullopt);
      if (!ran.ok()) give_up("settling run: " + ran.error());
    }
    settle_inputs();
  }
  static std::string make_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnu-sync-bench-XXXXXX").string();
    return ::mkdtemp(pattern.data());
  }
  ~Bench() { std::filesystem::remove_all(dir); }

  std::optional<sync::RemoteFile> fetch() {
    Result<platform::HttpClient> client = sync::build_sync_http_client();
    Result<std::optional<sync::RemoteFile>> file = sync::fetch_remote_file(*client, target);
    if (!file.ok() || !file->has_value()) give_up("fetch");
    return std::move(*file);
  }
  void settle_inputs() {
    state = std::move(*sync::load_sync_state(session));
    local = sync::normalise_sync_snapshot(*session.read_snapshot());
    remote_text = fetch()->text;
    remote = sync::normalise_sync_snapshot(*store::open_sync_backup(session, remote_text));
    merged = sync::merge_sync_snapshots(*state->baseline, local, remote, std::nullopt)->merged;
  }
};

Bench& bench_state() {
  static Bench* made = new Bench();
  return *made;
}

template <class T>
void check(const Result<T>& r, benchmark::State& state) {
  if (!r.ok()) state.SkipWithError(r.error().c_str());
}

void BM_NoChangeRun(benchmark::State& state) {
  Bench& b = bench_state();
  for (auto _ : state) check(sync::run_sync(b.session, std::nullopt), state);
}

void BM_Step_LoadSyncState(benchmark::State& state) {
  Bench& b = bench_state();
  for (auto _ : state) check(sync::load_sync_state(b.session), state);
}

void BM_Step_ReadSnapshot(benchmark::State& state) {
  Bench& b = bench_state();
  for (auto _ : state) check(b.session.read_snapshot(), state);
}

void BM_Step_NormaliseLandR(benchmark::State& state) {
  Bench& b = bench_state();
  for (auto _ : state) {
    state.PauseTiming();
    Snapshot l = b.local, r = b.remote;
    state.ResumeTiming();
    Snapshot nl = sync::normalise_sync_snapshot(std::move(l));
    Snapshot nr = sync::normalise_sync_snapshot(std::move(r));
    benchmark::DoNotOptimize(nl);
    benchmark::DoNotOptimize(nr);
    state.PauseTiming();
    nl = Snapshot{};
    nr = Snapshot{};
    state.ResumeTiming();
  }
}

void BM_Step_Fetch(benchmark::State& state) {
  Bench& b = bench_state();
  for (auto _ : state) {
    std::optional<sync::RemoteFile> file = b.fetch();
    benchmark::DoNotOptimize(file);
  }
}

void BM_Step_OpenSyncBackup(benchmark::State& state) {
  Bench& b = bench_state();
  for (auto _ : state) check(store::open_sync_backup(b.session, b.remote_text), state);
}

void BM_Step_Merge(benchmark::State& state) {
  Bench& b = bench_state();
  for (auto _ : state) {
    state.PauseTiming();
    Snapshot base = *b.state->baseline, l = b.local, r = b.remote;
    state.ResumeTiming();
    Result<sync::MergeOutcome> out =
        sync::merge_sync_snapshots(std::move(base), std::move(l), std::move(r), std::nullopt);
    check(out, state);
    state.PauseTiming();
    out = fail("");
    state.ResumeTiming();
  }
}

void BM_Step_Comparisons(benchmark::State& state) {
  Bench& b = bench_state();
  for (auto _ : state) {
    const json::Value l = json::record_to_value(b.local);
    const json::Value r = json::record_to_value(b.remote);
    const json::Value m = json::record_to_value(b.merged);
    const bool upload = m != r;
    const bool write_local = !sync::same_records(m, l);
    if (upload || write_local) state.SkipWithError("the settled run would write");
  }
}

void BM_Step_SaveSyncState(benchmark::State& state) {
  Bench& b = bench_state();
  for (auto _ : state) check(sync::save_sync_state(b.session, *b.state), state);
}

BENCHMARK(BM_NoChangeRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_Step_LoadSyncState)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_Step_ReadSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
// The two steps whose inputs are copied outside the timed part run a fixed
// count: the copies cost more than the step.
BENCHMARK(BM_Step_NormaliseLandR)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5);
BENCHMARK(BM_Step_Fetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_Step_OpenSyncBackup)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_Step_Merge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_Step_Comparisons)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_Step_SaveSyncState)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// Medians of wall time by benchmark name.
class RealMedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

// Renames every tenth entity from `first` on.
Snapshot renamed(Snapshot s, size_t first, const char* mark) {
  for (size_t i = first; i < s.entities.size(); i += 10) s.entities[i].name += mark;
  return s;
}

// The changing run's peak, against three snapshots and their values.
void measure_changing_run(Bench& b) {
  // There: another device's upload of the settled vault with its tenth renamed.
  const Snapshot there = renamed(*b.state->baseline, 5, " (there)");
  Result<std::string> document = store::build_sync_backup(b.session, there);
  if (!document.ok()) give_up("remote document");
  {
    Result<platform::HttpClient> client = sync::build_sync_http_client();
    if (!sync::upload_remote_file(*client, b.target, std::move(*document), b.fetch()->etag).ok()) {
      give_up("remote upload");
    }
  }
  // Here: this device's own tenth renamed.
  Snapshot here = *b.session.read_snapshot();
  here = renamed(std::move(here), 0, " (here)");
  if (!b.session.write_snapshot(std::move(here), {}).ok()) give_up("local edit");

  const size_t floor_peak = bench::heap_peak_of([&] {
    Snapshot base = *b.state->baseline, l = b.local, r = there;
    json::Value vb = json::record_to_value(base), vl = json::record_to_value(l), vr = json::record_to_value(r);
    benchmark::DoNotOptimize(vb);
    benchmark::DoNotOptimize(vl);
    benchmark::DoNotOptimize(vr);
  });
  Result<sync::SyncStatus> ran = fail("");
  const size_t run_peak = bench::heap_peak_of([&] { ran = sync::run_sync(b.session, std::nullopt); });
  if (!ran.ok()) give_up("changing run: " + ran.error());
  std::printf("%-52s %8.1f MiB\n", "peak heap of a changing run", static_cast<double>(run_peak) / (1 << 20));
  std::printf("%-52s %8.1f MiB\n", "peak heap of three snapshots and their JSON values",
              static_cast<double>(floor_peak) / (1 << 20));
  std::printf("%-52s %8.2f  (target <= 2)\n", "changing run / three snapshots and values",
              static_cast<double>(run_peak) / static_cast<double>(floor_peak));
}

}  // namespace

int main(int argc, char** argv) {
  platform::keep_freed_heap();
  benchmark::Initialize(&argc, argv);
  Bench& b = bench_state();
  std::printf("sync run on the generated vault at %zu%% of every capacity limit, fake server on loopback\n",
              b.percent);
  const std::string database = read_bytes(b.session.db_path());
  const std::string remote_tag = b.fetch()->etag;

  RealMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // A run that changed nothing wrote nothing, here or there.
  if (read_bytes(b.session.db_path()) != database) give_up("a run without changes wrote the database");
  if (b.fetch()->etag != remote_tag) give_up("a run without changes uploaded");
  std::printf("database and remote file untouched by the runs without changes\n");

  double steps = 0;
  for (const auto& [name, median] : reporter.medians) {
    if (name.rfind("BM_Step_", 0) != 0) continue;
    std::printf("  step %-40s %10.2f ms\n", name.c_str() + 8, median);
    steps += median;
  }
  const double run = reporter.medians["BM_NoChangeRun"];
  std::printf("%-52s %8.2f ms\n", "sum of the steps", steps);
  std::printf("%-52s %8.2f ms\n", "run without changes", run);
  if (steps > 0) std::printf("%-52s %8.2f  (target <= 1.2)\n", "run / sum of its steps", run / steps);

  measure_changing_run(b);
  benchmark::Shutdown();
  return 0;
}
