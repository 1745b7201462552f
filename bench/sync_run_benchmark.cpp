// A sync run on the largest generated vault the store accepts, against the
// tests' fake sync server on loopback (run in a child process, so its
// copies of the file count neither in this process's heap nor its time).
//
// A run in which nothing changed must leave the database and the remote
// file untouched (asserted) and take at most 1.2x the sum of its own steps,
// wall and CPU, each step measured alone on the inputs the run has at that
// point: load_sync_state, read_snapshot, the normalising of L and R, the
// fetch with its client, open_sync_backup, the copies of L and R kept
// for the decision, the merge, its two comparisons (M against R and M
// against L, by records as the run compares) and save_sync_state. The run
// and every step are timed once per round in a random order, over several rounds; each is printed with the median
// and spread of its wall time, CPU time and page faults, and the ratios are
// of medians.
//
// A run that brings changes (a tenth of the entities renamed on each side)
// is measured for its peak heap, against the three snapshots and their JSON
// values held together; at most 2x, both printed. Every allocation is
// counted (operator new and delete are replaced here).
//
// With --check, every check the measures make runs once on a vault at 1%
// of the limits, and nothing is measured: the tests run it so, and a
// check that would stop the benchmark fails them.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <random>
#include <sstream>
#include <vector>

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
// program), so main ends the server itself when the measures are done; the
// kernel kills it as well when the benchmark exits early, however it exits.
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
  // Ends the server and waits for it; a second call does nothing.
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~ServerProcess() { stop(); }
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

  // `largest`: the largest generated share of the capacity limits that
  // the store saves; otherwise 1%.
  explicit Bench(bool largest)
      : dir(make_dir()), session(dir + "/tarnu.sqlite", kCheapKdf), target("server", server.url, "", kToken, true) {
    if (!session.create_vault("bench password here").ok()) give_up("create_vault");
    percent = largest ? 100 : 1;
    while (percent > 0 && !session.write_snapshot(bench::make_snapshot(percent), {}).ok()) {
      percent = largest && percent > 5 ? percent - 5 : 0;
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

Bench& bench_state(bool largest) {
  static Bench* made = new Bench(largest);
  return *made;
}

// The minor page faults of this thread so far: each is a fresh page.
long page_faults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// One timed call: wall and CPU seconds, and its page faults.
struct Sample {
  double wall = 0, cpu = 0, faults = 0;
};

// Times `body` alone; what it returns is dropped outside the timed part.
template <class Body>
Sample timed(Body&& body) {
  const long faults = page_faults();
  const double cpu = bench::thread_cpu_seconds();
  const auto wall = std::chrono::steady_clock::now();
  auto out = body();
  Sample s{std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(),
           bench::thread_cpu_seconds() - cpu, static_cast<double>(page_faults() - faults)};
  benchmark::DoNotOptimize(out);
  return s;
}

template <class T>
void check(const Result<T>& r, const char* what) {
  if (!r.ok()) give_up(std::string(what) + ": " + r.error());
}

// The run without changes, and each of its steps on the inputs the run
// has at that point. Inputs a step takes over are copied outside its
// timed part.
struct Case {
  const char* name;
  std::function<Sample(Bench&)> time;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"run without changes",
       [](Bench& b) {
         return timed([&] {
           Result<sync::SyncStatus> ran = sync::run_sync(b.session, std::nullopt);
           check(ran, "run");
           return ran;
         });
       }},
      {"load_sync_state", [](Bench& b) { return timed([&] { return sync::load_sync_state(b.session); }); }},
      {"read_snapshot", [](Bench& b) { return timed([&] { return b.session.read_snapshot(); }); }},
      {"normalise L and R",
       [](Bench& b) {
         Snapshot l = b.local, r = b.remote;
         return timed([&] {
           return std::pair{sync::normalise_sync_snapshot(std::move(l)),
                            sync::normalise_sync_snapshot(std::move(r))};
         });
       }},
      {"fetch (with its client)", [](Bench& b) { return timed([&] { return b.fetch(); }); }},
      {"open_sync_backup",
       [](Bench& b) { return timed([&] { return store::open_sync_backup(b.session, b.remote_text); }); }},
      {"copies of L and R", [](Bench& b) { return timed([&] {
                                             return std::pair{b.local, b.remote};
                                           }); }},
      {"merge",
       [](Bench& b) {
         Snapshot base = *b.state->baseline, l = b.local, r = b.remote;
         return timed([&] {
           Result<sync::MergeOutcome> out =
               sync::merge_sync_snapshots(std::move(base), std::move(l), std::move(r), std::nullopt);
           check(out, "merge");
           return out;
         });
       }},
      {"M ~ R, M ~ L",
       [](Bench& b) {
         return timed([&] {
           const bool upload = !sync::same_records(b.merged, b.remote);
           const bool write_local = !sync::same_records(b.merged, b.local);
           if (upload || write_local) give_up("the settled run would write");
           return upload;
         });
       }},
      {"save_sync_state",
       [](Bench& b) { return timed([&] { return sync::save_sync_state(b.session, *b.state); }); }},
  };
  return all;
}

struct Spread {
  double median, spread;
};
Spread summary(const std::vector<double>& samples) {
  return {bench::median(samples), bench::relative_spread(samples)};
}

// Rounds of every case once each, in a fresh random order per round, so
// that a change in the machine's load falls on the run and its steps
// alike. The run's ratio to the sum of its steps is the ratio of the
// medians, wall and CPU, each side printed with its spread.
void measure_run_against_steps(Bench& b) {
  constexpr int kRounds = 11;
  const std::vector<Case>& all = cases();
  std::vector<std::vector<Sample>> samples(all.size());
  std::vector<size_t> order(all.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::mt19937 shuffle(20261217);
  for (int round = 0; round < kRounds; ++round) {
    std::shuffle(order.begin(), order.end(), shuffle);
    for (size_t i : order) samples[i].push_back(all[i].time(b));
  }
  auto column = [&](size_t i, double Sample::*part) {
    std::vector<double> out;
    for (const Sample& s : samples[i]) out.push_back(s.*part);
    return out;
  };
  std::printf("%-28s %12s %7s %12s %7s %12s   (medians of %d interleaved rounds)\n", "", "wall", "", "CPU", "",
              "page faults", kRounds);
  double step_wall = 0, step_cpu = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const Spread wall = summary(column(i, &Sample::wall)), cpu = summary(column(i, &Sample::cpu));
    std::printf("%-28s %9.2f ms +-%3.0f%% %9.2f ms +-%3.0f%% %12.0f\n", all[i].name, wall.median * 1e3,
                100 * wall.spread, cpu.median * 1e3, 100 * cpu.spread, bench::median(column(i, &Sample::faults)));
    if (i > 0) {
      step_wall += wall.median;
      step_cpu += cpu.median;
    }
  }
  const Spread run_wall = summary(column(0, &Sample::wall)), run_cpu = summary(column(0, &Sample::cpu));
  // The spread of the steps' side: that of the sum of the steps in each round.
  std::vector<double> sum_wall(kRounds, 0), sum_cpu(kRounds, 0);
  for (size_t i = 1; i < all.size(); ++i) {
    for (int round = 0; round < kRounds; ++round) {
      sum_wall[round] += samples[i][round].wall;
      sum_cpu[round] += samples[i][round].cpu;
    }
  }
  std::printf("%-28s %9.2f ms        %9.2f ms\n", "sum of the steps' medians", step_wall * 1e3, step_cpu * 1e3);
  std::printf("run / sum of its steps, wall %6.2f  (target <= 1.2; spread +-%.0f%% and +-%.0f%%)\n",
              run_wall.median / step_wall, 100 * run_wall.spread, 100 * bench::relative_spread(sum_wall));
  std::printf("run / sum of its steps, CPU  %6.2f  (target <= 1.2; spread +-%.0f%% and +-%.0f%%)\n",
              run_cpu.median / step_cpu, 100 * run_cpu.spread, 100 * bench::relative_spread(sum_cpu));
}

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

// Every case once, for its checks alone.
void check_run_and_steps(Bench& b) {
  for (const Case& c : cases()) c.time(b);
}

int main(int argc, char** argv) {
  platform::keep_freed_heap();
  const bool check_only = argc > 1 && std::string_view(argv[1]) == "--check";
  if (check_only) {
    argv[1] = argv[0];
    --argc;
    ++argv;
  }
  benchmark::Initialize(&argc, argv);
  Bench& b = bench_state(!check_only);
  std::printf("sync run on the generated vault at %zu%% of every capacity limit, fake server on loopback\n",
              b.percent);
  const std::string database = read_bytes(b.session.db_path());
  const std::string remote_tag = b.fetch()->etag;

  if (check_only) {
    check_run_and_steps(b);
  } else {
    measure_run_against_steps(b);
  }

  // A run that changed nothing wrote nothing, here or there.
  if (read_bytes(b.session.db_path()) != database) give_up("a run without changes wrote the database");
  if (b.fetch()->etag != remote_tag) give_up("a run without changes uploaded");
  std::printf("database and remote file untouched by the runs without changes\n");

  measure_changing_run(b);
  b.server.stop();
  benchmark::Shutdown();
  return 0;
}
