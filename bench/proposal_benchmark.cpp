// The proposal engine at full capacity: applying a proposal of 50 items (10
// creations, 10 updates, 15 relations, 13 events and two finance actions)
// to a generated vault that the proposal fills to 20,000 entities, 100,000
// relations, 100,000 events and 100,000 transactions, its validation
// included, and staging it
// (binding and the dry run). Each is held to at most 1.5 times the
// reference: one copy of that vault plus one validate_snapshot of it, run
// in the same process. Ratios compare medians of CPU time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "vault/application.hpp"
#include "vault/staging.hpp"
#include "vault/validation.hpp"

#include "bench_support.hpp"
#include "generated_vault.hpp"

namespace {

using namespace tarnu;
using vault::Snapshot;

const std::string kVersion = "2026-01-31T08:05:09.123+00:00";  // every generated entity's updatedAt

std::string raw_text() {
  std::string raw = "整理服务：";
  for (int i = 0; i < 10; ++i) raw += "新建 Backup " + std::to_string(i) + "，";
  for (int i = 0; i < 10; ++i) raw += "Service " + std::to_string(i) + " 换了登录，";
  raw += "Backup 依赖 Service，续费 Backup。午饭 88.25 元，冲正那笔旧账。";
  return raw;
}

capture::Proposal fifty_items() {
  capture::Proposal p;
  for (int i = 0; i < 10; ++i) {
    capture::ProposedEntity e;
    e.ref = "b" + std::to_string(i);
    e.name = "Backup " + std::to_string(i);
    e.type = "Server";
    e.status = "ACTIVE";
    e.evidence = "新建 Backup " + std::to_string(i);
    e.attributes =
        json::Object::from_members({{"ip", json::Value("10.0.0." + std::to_string(i))}, {"cores", json::Value(8)}});
    e.notes = "每周备份";
    p.entities_to_create.push_back(std::move(e));
  }
  for (int i = 0; i < 10; ++i) {
    capture::ProposedEntity e;
    e.id = "ent-" + std::to_string(i * 1000);
    e.expected_updated_at = kVersion;
    e.name = "Service " + std::to_string(i * 1000);
    e.type = "Service";
    e.status = "ACTIVE";
    e.evidence = "Service " + std::to_string(i) + " 换了登录";
    e.attributes = json::Object::from_members({{"login", json::Value("new" + std::to_string(i) + "@example.com")}});
    p.entities_to_update.push_back(std::move(e));
  }
  for (int i = 0; i < 15; ++i) {
    p.relations_to_create.push_back({"b" + std::to_string(i % 10), "ent-" + std::to_string(i * 997 + 5),
                                     "DEPENDS_ON", "", "Backup 依赖 Service"});
  }
  for (int i = 0; i < 13; ++i) {
    p.events_to_create.push_back({"b" + std::to_string(i % 10), "RENEWAL", "2027-0" + std::to_string(1 + i % 9),
                                  "month", "MANUAL", "", "续费 Backup"});
  }
  ledger::Transaction lunch = bench::transaction(200001);
  lunch.id = "tx-lunch";
  lunch.idempotency_key = "key-lunch";
  lunch.legs[0].money.amount = "-88.25";
  lunch.legs[1].money.amount = "88.25";
  p.finance_actions.push_back(ledger::LedgerAdd{lunch, "午饭 88.25 元"});
  p.finance_actions.push_back(ledger::LedgerReverse{"tx-7", "tx-rev", "key-rev", "2026-01-02"});
  return p;
}

// The vault full up to what the proposal adds (10 entities, 15
// relations, 13 events, 2 transactions), with the capture the proposal was
// made from, made once before any benchmark runs. Under --check the other
// records are a hundredth of that, the entities still every one the
// proposal names (up to ent-13963).
const Snapshot& full_vault() {
  static const Snapshot made = [] {
    Snapshot s = bench::make_vault(
        tarnu::bench::scaled(vault::kMaxEntities, 14000) - 10, tarnu::bench::scaled(vault::kMaxRelations, 100) - 15,
        tarnu::bench::scaled(vault::kMaxEvents, 100) - 13, tarnu::bench::scaled(ledger::kMaxTransactions, 100) - 2);
    s.captures.push_back({"cap-1", raw_text(), "text", "2026-03-01T10:00:00+00:00", "PENDING"});
    return s;
  }();
  return made;
}

void BM_CopyAndValidate(benchmark::State& state) {
  const Snapshot& s = full_vault();
  for (auto _ : state) {
    Snapshot copy = s;
    Result<void> r = vault::validate_snapshot(copy);
    benchmark::DoNotOptimize(r);
  }
}

void BM_ApplyProposal(benchmark::State& state) {
  const Snapshot& s = full_vault();
  const capture::Proposal p = fifty_items();
  if (Result<vault::AppliedProposal> r = vault::apply_proposal(s, s.captures[0], p); !r) {
    state.SkipWithError(("proposal refused: " + r.error()).c_str());
    return;
  }
  for (auto _ : state) {
    Result<vault::AppliedProposal> r = vault::apply_proposal(s, s.captures[0], p);
    benchmark::DoNotOptimize(r);
  }
}

void BM_StageProposal(benchmark::State& state) {
  const Snapshot& s = full_vault();
  const capture::Proposal p = fifty_items();
  for (auto _ : state) {
    capture::Proposal bound = p;
    Result<void> b = vault::bind_proposal_targets(s, bound);
    Result<vault::AppliedProposal> r = vault::apply_proposal(s, s.captures[0], bound);
    if (!b || !r) {
      state.SkipWithError("staging refused");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_CopyAndValidate)
    ->Repetitions(tarnu::bench::times(9))
    ->Iterations(tarnu::bench::times(2))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyProposal)
    ->Repetitions(tarnu::bench::times(9))
    ->Iterations(tarnu::bench::times(2))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageProposal)
    ->Repetitions(tarnu::bench::times(9))
    ->Iterations(tarnu::bench::times(2))
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return tarnu::bench::run_with_ratios(
      argc, argv,
      [] {
        full_vault();
        std::printf("a proposal of 50 items against a vault at full capacity (median CPU time)\n");
      },
      {{"apply / (copy + validate)", "BM_ApplyProposal", "BM_CopyAndValidate", "<= 1.5"},
       {"stage / (copy + validate)", "BM_StageProposal", "BM_CopyAndValidate", "<= 1.5"}});
}
