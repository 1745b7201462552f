// Ledger read benchmark: 10,000 transactions of 2 to 4 legs written as one
// compact JSON array, read into typed records by the ledger's transaction
// list reader and, in the same run, parsed by RapidJSON's DOM as the
// reference. Prints the ratio (target: our read at most 1.5x RapidJSON).
#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "rapidjson_reference.hpp"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "ledger/transaction.hpp"

namespace {

using tarnu::Result;
using namespace tarnu::ledger;

using TransactionList = tarnu::json::ListOf<tarnu::json::RecordOf<Transaction>>;

// Every field is derived from the index alone, so each run builds the same 10,000 records and
// figures can be compared between runs.
std::vector<Transaction> make_transactions() {
  std::vector<Transaction> list;
  list.reserve(10000);
  for (int i = 0; i < 10000; ++i) {
    const std::string id = "tx-" + std::to_string(i);
    Transaction t{id,           "2026-01-" + std::to_string(1 + i % 28),
                  "DAY",        "EXPENSE",
                  {},           std::nullopt,
                  std::nullopt, std::nullopt,
                  Source{},     "idem-" + id,
                  std::nullopt, "2026-02-01T10:00:00Z",
                  "PRIVATE"};
    // The divisors 3, 5, 7 and 2 share no factor, so the optional fields come in every combination
    // of present and absent: transaction 0 has all four, transaction 1 none, transaction 6 a payee
    // and a capture id.
    if (i % 3 == 0) t.payee = "Shop " + std::to_string(i % 97);
    if (i % 5 == 0) t.note = "monthly groceries";
    if (i % 7 == 0) t.refs = Refs{"order-" + std::to_string(i), std::nullopt};
    if (i % 2 == 0) t.source.capture_id = "capture-" + std::to_string(i);
    // The leg count cycles through 2, 3 and 4, which gives 29,999 legs over the whole list.
    const int legs = 2 + i % 3;
    for (int l = 0; l < legs; ++l) {
      const bool last = l == legs - 1;
      Leg leg{"acct-" + std::to_string((i + l) % 40),
              {last ? "-" + std::to_string(12 * (legs - 1)) + ".50" : "12.50", "USD"},
              std::nullopt,
              std::nullopt};
      // With at least two legs in each transaction, exactly one leg of each carries a project id.
      if (l == 1) leg.project_id = "project-" + std::to_string(i % 11);
      t.legs.push_back(std::move(leg));
    }
    list.push_back(std::move(t));
  }
  return list;
}

// The text is built once, on the first call, and kept until the program ends. Both benchmarks and
// the size line in main share it, and both fetch it before their timing loops start, so generating
// and writing it isn't measured.
const std::string& document() {
  static const std::string text = [] {
    const std::vector<Transaction> list = make_transactions();
    std::string out;
    tarnu::json::CompactWriter w(out);
    w.begin_array();
    for (const Transaction& t : list) {
      w.element();
      tarnu::json::write_record(w, t);
    }
    w.end_array();
    return out;
  }();
  return text;
}

void BM_LedgerTypedRead(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    // The vector is built and destroyed within the iteration, so freeing the records counts too,
    // just as rapidjson_parse frees its Document each time round.
    Result<std::vector<Transaction>> list =
        tarnu::json::read_document<std::vector<Transaction>>(text, &tarnu::json::read_kind<TransactionList>);
    if (!list.ok()) state.SkipWithError(list.error().c_str());
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_LedgerRapidJsonParse(benchmark::State& state) { tarnu::bench::rapidjson_parse(state, document()); }

BENCHMARK(BM_LedgerTypedRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LedgerRapidJsonParse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The two names must match the functions registered above; a rename has to reach this row as
  // well.
  return tarnu::bench::run_with_ratios(
      argc, argv,
      [] { std::printf("document: 10000 transactions, %zu bytes of compact JSON\n", document().size()); },
      {{"ledger typed read / RapidJSON parse", "BM_LedgerTypedRead", "BM_LedgerRapidJsonParse", "<= 1.5"}});
}
