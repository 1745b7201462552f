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

namespace {

using namespace tarnu;
using vault::Snapshot;

json::Value money(std::string amount, std::string asset) {
  json::Object o;
  o.insert("amount", json::Value(std::move(amount)));
  o.insert("asset", json::Value(std::move(asset)));
  return json::Value(std::move(o));
}

domain::Field field(const std::string& entity_id, const char* key, const char* type, json::Value value) {
  domain::Field f;
  f.id = entity_id + "-" + key;
  f.entity_id = entity_id;
  f.key = key;
  f.value_type = type;
  f.value = std::move(value);
  f.privacy = "PRIVATE";
  f.searchable = true;
  return f;
}

ledger::Account account(std::string id, std::string kind) {
  ledger::Account a;
  a.id = std::move(id);
  a.name = "Account " + a.id;
  a.kind = std::move(kind);
  a.asset = "CNY";
  a.privacy = "PRIVATE";
  return a;
}

ledger::Transaction transaction(size_t i) {
  ledger::Transaction t;
  t.id = "tx-" + std::to_string(i);
  t.occurred_at = "2025-" + std::string(i % 12 < 9 ? "0" : "") + std::to_string(1 + i % 12) + "-15";
  const bool income = i % 2 == 0;
  t.kind = income ? "INCOME" : "SPEND";
  const std::string amount = std::to_string(1 + i % 500) + ".25";
  if (income) {
    t.legs = {{"cash", {amount, "CNY"}, std::nullopt, std::nullopt},
              {"salary", {"-" + amount, "CNY"}, std::nullopt, std::nullopt}};
  } else {
    t.legs = {{"cash", {"-" + amount, "CNY"}, std::nullopt, std::nullopt},
              {"food", {amount, "CNY"}, std::nullopt, std::nullopt}};
    t.payee = "Shop " + std::to_string(i % 97);
  }
  t.idempotency_key = "key-" + t.id;
  t.created_at = "2025-12-31T10:00:00+00:00";
  t.privacy = "PRIVATE";
  return t;
}

// A valid vault at `percent` of every capacity limit.
Snapshot make_snapshot(size_t percent) {
  const size_t entities = vault::kMaxEntities * percent / 100;
  const size_t relations = vault::kMaxRelations * percent / 100;
  const size_t events = vault::kMaxEvents * percent / 100;
  const size_t transactions = ledger::kMaxTransactions * percent / 100;

  Snapshot s;
  s.entities.reserve(entities);
  for (size_t i = 0; i < entities; ++i) {
    domain::Entity e;
    e.id = "ent-" + std::to_string(i);
    e.name = "Service " + std::to_string(i);
    e.category = "Service";
    e.status = "ACTIVE";
    e.privacy = "PRIVATE";
    e.tags = {"work", "billing"};
    e.created_at = "2026-01-31T08:05:09+00:00";
    e.updated_at = "2026-01-31T08:05:09.123+00:00";
    e.fields.push_back(field(e.id, "login", "text", json::Value("user" + std::to_string(i) + "@example.com")));
    e.fields.push_back(field(e.id, "console", "url", json::Value("https://console.example.com/p/" + std::to_string(i))));
    e.fields.push_back(field(e.id, "price", "money", money(std::to_string(i % 1000) + ".99", "USD")));
    s.entities.push_back(std::move(e));
  }
  // Each relation links entity s to s + 1 + i / n: distinct links while
  // i / n stays below n - 1, which holds for every size here.
  s.relations.reserve(relations);
  for (size_t i = 0; i < relations; ++i) {
    const size_t from = i % entities, to = (from + 1 + i / entities) % entities;
    s.relations.push_back(domain::Relation{"rel-" + std::to_string(i), s.entities[from].id,
                                           i % 3 == 0 ? "USES" : "DEPENDS_ON", s.entities[to].id,
                                           std::nullopt, "PRIVATE", "2026-01-31T08:05:09+00:00"});
  }
  s.events.reserve(events);
  for (size_t i = 0; i < events; ++i) {
    domain::Event ev{"ev-" + std::to_string(i), s.entities[i % entities].id, "RENEWAL", "2027-08-01",
                     std::nullopt, "yearly", "AUTO_RENEW", "UPCOMING", "renew the plan"};
    if (i % 4 == 0) {
      ev.due_at = "2027-08";
      ev.due_precision = "month";
    }
    s.events.push_back(std::move(ev));
  }
  s.ledger_accounts = {account("cash", "ASSET"), account("salary", "INCOME"), account("food", "EXPENSE")};
  s.transactions.reserve(transactions);
  for (size_t i = 0; i < transactions; ++i) s.transactions.push_back(transaction(i));
  return s;
}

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
  constexpr int kRounds = 15;
  std::map<size_t, std::vector<double>> samples;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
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
    Result<void> r = ledger::validate_ledger(s);
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_ValidateGraphPart)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateLedgerPart)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond);

void print_summary() {
  const auto& t = samples_at();
  if (!t.count(25) || !t.count(50) || !t.count(100)) return;
  const double q = bench::median(t.at(25)), h = bench::median(t.at(50)), f = bench::median(t.at(100));
  std::printf("snapshot validation, medians of CPU time over %zu calls per size: 25%% %.1f ms, 50%% %.1f ms, "
              "100%% %.1f ms (target < 500 ms)\n",
              t.at(100).size(), q * 1e3, h * 1e3, f * 1e3);
  std::printf("snapshot validation 100%% / 25%%: %.2f (target <= 5)\n", f / q);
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
