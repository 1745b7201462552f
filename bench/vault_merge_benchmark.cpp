// The import merge and the redacted export on generated vaults.
//
// Import: two vaults of 66,000 transactions each at full size (16,500 at
// 25%), half of them shared, so that their union of 99,000 fits the ledger's
// capacity; both hold the same graph at the same share of the graph's
// capacity, so every graph record is looked up and compared. The merge must
// grow linearly: the 100% case at most 5x the 25% case.
// Export: the redacted export of a vault at full capacity, from the vault to
// the synced file, against one indented write of that vault: at most 2x;
// and each export, unmasked and masked, against the same steps on a copy of
// its own redacted copy (copied, written indented, quoted, written to a
// synced file): what the redaction itself adds.
// Each ratio is taken from the medians of CPU time of repeated runs in this
// one process, the repetitions of every benchmark in random interleaving;
// the import's growth also from interleaved rounds of both sizes.
// With --check, every benchmark runs once at a twenty-fifth of these sizes
// (the import at 1% and 4%, the export at 4%), nothing measured.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "generated_vault.hpp"
#include "json/writer.hpp"
#include "platform/memory.hpp"
#include "store/tarnu_file.hpp"
#include "vault/import_merge.hpp"
#include "vault/redacted_export.hpp"

namespace {

using namespace tarnu;
using vault::Snapshot;

struct ImportPair {
  Snapshot current, imported;
};

// Transactions 0 .. 2n/3 in the current vault, n/3 .. n in the imported one.
ImportPair make_pair(size_t percent) {
  Snapshot all = bench::make_snapshot(percent);
  const size_t each = 66000 * percent / 100, shared = each / 2, total = 2 * each - shared;
  all.transactions.resize(total);
  ImportPair p{all, all};
  p.current.transactions.assign(all.transactions.begin(), all.transactions.begin() + each);
  p.imported.transactions.assign(all.transactions.begin() + (each - shared), all.transactions.end());
  return p;
}

const ImportPair& pair_at(size_t percent) {
  static const std::map<size_t, ImportPair> made = [] {
    std::map<size_t, ImportPair> pairs;
    for (size_t p : {25, 100}) pairs.emplace(p, make_pair(tarnu::bench::capacity_percent(p)));
    return pairs;
  }();
  return made.at(percent);
}

const Snapshot& full_vault() {
  static const Snapshot vault = bench::make_snapshot(tarnu::bench::capacity_percent(100));
  return vault;
}

void BM_ImportMerge(benchmark::State& state) {
  const ImportPair& p = pair_at(static_cast<size_t>(state.range(0)));
  Result<Snapshot> first = vault::merge_import_snapshot(p.current, p.imported);
  if (!first) {
    state.SkipWithError(("generated import refused: " + first.error()).c_str());
    return;
  }
  state.counters["transactions"] = static_cast<double>(first->transactions.size());
  // The import command hands over the vault it has just read, so the copy
  // made here for each run is not part of the merge; nor is dropping the
  // merged vault, which the command saves first.
  for (auto _ : state) {
    state.PauseTiming();
    Snapshot current = p.current;
    state.ResumeTiming();
    Result<Snapshot> merged = vault::merge_import_snapshot(std::move(current), p.imported);
    benchmark::DoNotOptimize(merged);
    state.PauseTiming();
    merged = fail("");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImportMerge)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond)->Repetitions(tarnu::bench::times(7));

// The growth: rounds that merge the 25% and the 100% pair in turn, so that
// both sizes meet the same moments of a shared machine; the ratio is taken
// from the median CPU time of each size.
double g_growth = 0.0;
void BM_ImportMergeGrowth(benchmark::State& state) {
  const int kRounds = bench::times(9);
  std::map<size_t, std::vector<double>> times;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (size_t percent : {25, 100}) {
        const ImportPair& p = pair_at(percent);
        Snapshot current = p.current;
        const double start = bench::thread_cpu_seconds();
        Result<Snapshot> merged = vault::merge_import_snapshot(std::move(current), p.imported);
        benchmark::DoNotOptimize(merged);
        times[percent].push_back(bench::thread_cpu_seconds() - start);
        merged = fail("");  // the merged vault goes outside the timed part as well
      }
    }
  }
  g_growth = bench::median(times[100]) / bench::median(times[25]);
  state.counters["ms_25"] = bench::median(times[25]) * 1e3;
  state.counters["ms_100"] = bench::median(times[100]) * 1e3;
  state.counters["ratio_100_25"] = g_growth;
}
BENCHMARK(BM_ImportMergeGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);

// Writes the whole text to a new file and syncs it, as saving an export
// does.
void write_synced(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) std::abort();
    text.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd) != 0) std::abort();
  ::close(fd);
}

// What the export does from the vault to the file on disk: the redacted
// copy, its indented file document, the command's answer quoting it, and
// the page's save of that text to a synced file.
void BM_RedactedExport(benchmark::State& state) {
  const Snapshot& s = full_vault();
  const std::string path = (std::filesystem::temp_directory_path() / "tarnu-redacted-export-bench.json").string();
  for (auto _ : state) {
    store::TarnuFile file{std::string(store::kTarnuFileFormat), store::kTarnuFileVersion,
                          vault::build_redacted_export(s, state.range(0) != 0)};
    std::string answer;
    json::append_string(answer, store::write_tarnu_file_json_pretty(file));
    write_synced(path, std::string_view(answer).substr(1, answer.size() - 2));
    benchmark::DoNotOptimize(answer);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_RedactedExport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(tarnu::bench::times(7));

void BM_IndentedWrite(benchmark::State& state) {
  const Snapshot& s = full_vault();
  for (auto _ : state) {
    std::string text;
    json::PrettyWriter w(text);
    json::write_record(w, s);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_IndentedWrite)->Unit(benchmark::kMillisecond)->Repetitions(tarnu::bench::times(7));

// The reference of each export (argument 1: masked) does the export's work
// on the document it writes, short of the redaction itself: a copy of its
// redacted copy (made beforehand) as the export builds its copy from the
// vault, its indented file document, the answer quoting it and the synced
// write of that text. The masked document is several times smaller than
// the vault, the unmasked one about its size.
const Snapshot& redacted_copy(bool masked) {
  static const Snapshot copies[2] = {vault::build_redacted_export(full_vault(), false),
                                     vault::build_redacted_export(full_vault(), true)};
  return copies[masked ? 1 : 0];
}

void BM_RedactedCopyExported(benchmark::State& state) {
  const Snapshot& redacted = redacted_copy(state.range(0) != 0);
  const std::string path =
      (std::filesystem::temp_directory_path() / "tarnu-redacted-export-reference-bench.json").string();
  for (auto _ : state) {
    store::TarnuFile file{std::string(store::kTarnuFileFormat), store::kTarnuFileVersion, redacted};
    std::string text;
    {
      json::PrettyWriter w(text);
      json::write_record(w, file);
    }
    std::string answer;
    json::append_string(answer, text);
    write_synced(path, std::string_view(answer).substr(1, answer.size() - 2));
    benchmark::DoNotOptimize(answer);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_RedactedCopyExported)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(tarnu::bench::times(7));

void print_ratio(const tarnu::bench::MedianReporter& r, const char* what, const char* a, const char* b,
                 const char* target) {
  auto x = r.medians.find(a), y = r.medians.find(b);
  if (x == r.medians.end() || y == r.medians.end()) return;
  std::printf("%-48s %6.2f  (target %s)\n", what, x->second / y->second, target);
}

}  // namespace

int main(int argc, char** argv) {
  platform::keep_freed_heap();
  std::string interleaved = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args{argv[0], interleaved.data()};
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  if (tarnu::bench::check_only()) {
    (void)pair_at(25);
    (void)redacted_copy(false);
    return tarnu::bench::run_checks(argc, argv);
  }
  benchmark::Initialize(&count, args.data());
  std::printf(
      "import merge of two vaults of 66,000 transactions (half shared) at 25%% and 100%%;\n"
      "redacted export of a full vault against one indented write of it (medians of CPU time)\n");
  // Make every vault before any run, so that no run pays for them.
  (void)pair_at(25);
  (void)redacted_copy(false);
  tarnu::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratio(reporter, "import merge 100% / 25%, table", "BM_ImportMerge/100", "BM_ImportMerge/25", "<= 5");
  if (g_growth > 0)
    std::printf("%-48s %6.2f  (target <= 5)\n", "import merge 100% / 25%, interleaved rounds", g_growth);
  print_ratio(reporter, "redacted export / indented write", "BM_RedactedExport/0", "BM_IndentedWrite", "<= 2");
  print_ratio(reporter, "redacted export, unmasked / its copy exported", "BM_RedactedExport/0",
              "BM_RedactedCopyExported/0", "<= 2");
  print_ratio(reporter, "redacted export, masked / its copy exported", "BM_RedactedExport/1",
              "BM_RedactedCopyExported/1", "<= 2");
  benchmark::Shutdown();
  return 0;
}
