// validate_ledger on generated ledgers of 25%, 50% and 100% of the
// transaction capacity (2 to 4 legs each, a few hundred accounts, trades,
// reversals and project references). The growth benchmark times the 25%
// and 100% ledgers in the same run and reports the ratio of their median
// CPU times: linear growth is a ratio near 4, the target at most 5, and the
// full ledger must validate well inside half a second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "domain/graph_records.hpp"
#include "ledger/validation.hpp"

#include "bench_support.hpp"

namespace {

using namespace tarnu;
using namespace tarnu::ledger;

constexpr size_t kAccountsPerKind = 60;

Account account(std::string id, std::string kind, std::optional<std::string> asset) {
  Account a;
  a.id = std::move(id);
  a.name = "Account " + a.id;
  a.kind = std::move(kind);
  a.asset = std::move(asset);
  a.privacy = "PRIVATE";
  return a;
}

Leg leg(std::string account_id, std::string amount, std::string asset) {
  Leg l;
  l.account_id = std::move(account_id);
  l.money = Money{std::move(amount), std::move(asset)};
  return l;
}

std::string date_of(size_t i) {
  char text[11];
  std::snprintf(text, sizeof text, "20%02zu-%02zu-%02zu", 10 + i % 15, 1 + i % 12, 1 + i % 28);
  return text;
}

struct Ledger {
  std::vector<Account> accounts;
  std::vector<Transaction> transactions;
  std::vector<Allocation> rules;
  std::vector<json::Value> finance, opaque;
  std::vector<domain::Entity> entities;
  LedgerParts parts() const { return {accounts, transactions, rules, finance, opaque, entities}; }
};

Ledger make_ledger(size_t count) {
  Ledger l;
  for (size_t p = 0; p < 50; ++p) {
    domain::Entity e;
    e.id = "project-" + std::to_string(p);
    e.category = "Project";
    l.entities.push_back(e);
  }
  const char* kinds[] = {"ASSET", "LIABILITY", "INCOME", "EXPENSE", "EQUITY"};
  for (const char* kind : kinds) {
    for (size_t i = 0; i < kAccountsPerKind; ++i) {
      l.accounts.push_back(account(std::string(kind) + "-" + std::to_string(i), kind, "CNY"));
    }
  }
  for (size_t i = 0; i < 20; ++i) {
    l.accounts.push_back(account("btc-" + std::to_string(i), "ASSET", "BTC"));
    l.accounts.push_back(account("usd-" + std::to_string(i), "ASSET", "USD"));
  }
  l.accounts.push_back(account("clearing", "EQUITY", std::nullopt));

  l.transactions.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const std::string id = "tx-" + std::to_string(i);
    const std::string n = std::to_string(i % kAccountsPerKind);
    const std::string amount = std::to_string(1 + i % 9000) + "." + std::to_string(10 + i % 90);
    Transaction t;
    t.id = id;
    t.idempotency_key = "key-" + id;
    t.occurred_at = date_of(i);
    t.created_at = t.occurred_at + "T08:00:00+08:00";
    t.privacy = "PRIVATE";
    switch (i % 10) {
      case 0:
      case 1:
      case 2:
        t.kind = "SPEND";
        t.legs = {leg("ASSET-" + n, "-" + amount, "CNY"), leg("EXPENSE-" + n, amount, "CNY")};
        t.legs[1].project_id = "project-" + std::to_string(i % 50);
        t.note = "groceries and things";
        break;
      case 3:
      case 4:
        t.kind = "INCOME";
        t.legs = {leg("ASSET-" + n, amount, "CNY"), leg("INCOME-" + n, "-" + amount, "CNY")};
        break;
      case 5:
        t.kind = "TRANSFER";
        t.legs = {leg("ASSET-" + n, "-" + amount, "CNY"), leg("LIABILITY-" + n, amount, "CNY")};
        break;
      case 6:
        t.kind = "ADJUST";
        t.legs = {leg("ASSET-" + n, amount, "CNY"), leg("EQUITY-" + n, "-" + amount, "CNY"),
                  leg("EXPENSE-" + n, "0.50", "CNY"), leg("INCOME-" + n, "-0.50", "CNY")};
        break;
      case 7:
      case 8: {
        const std::string k = std::to_string(i % 20);
        t.kind = "TRADE";
        t.legs = {leg("btc-" + k, "0.00100000", "BTC"), leg("clearing", "-0.00100000", "BTC"),
                  leg("usd-" + k, "-" + amount, "USD"), leg("clearing", amount, "USD")};
        break;
      }
      default: {
        // A reversal of the SPEND just before it (same day).
        const Transaction& spent = l.transactions[i - 1 - (i % 10 - 2)];
        t.kind = spent.kind;
        t.occurred_at = spent.occurred_at;
        t.reversal_of = spent.id;
        t.legs = spent.legs;
        for (Leg& g : t.legs) {
          g.money.amount = g.money.amount[0] == '-' ? g.money.amount.substr(1) : "-" + g.money.amount;
        }
        break;
      }
    }
    l.transactions.push_back(std::move(t));
  }
  return l;
}

// The ledgers' sizes: 25%, 50% and 100% of the capacity, a hundredth of
// each under --check.
const size_t kQuarter = tarnu::bench::scaled(kMaxTransactions / 4);
const size_t kHalf = tarnu::bench::scaled(kMaxTransactions / 2);
const size_t kFull = tarnu::bench::scaled(kMaxTransactions);

const Ledger& ledger_of(size_t count) {
  static const Ledger quarter = make_ledger(kQuarter);
  static const Ledger half = make_ledger(kHalf);
  static const Ledger full = make_ledger(kFull);
  return count == quarter.transactions.size() ? quarter : count == half.transactions.size() ? half : full;
}

void BM_ValidateLedger(benchmark::State& state) {
  const Ledger& l = ledger_of(static_cast<size_t>(state.range(0)));
  if (!validate_ledger(l.parts()).ok()) {
    state.SkipWithError(("generated ledger refused: " + validate_ledger(l.parts()).error()).c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(validate_ledger(l.parts()).ok());
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ValidateLedger)->Arg(kQuarter)->Arg(kHalf)->Arg(kFull)->Unit(benchmark::kMillisecond);

// CPU milliseconds of one validation.
double run_ms(const Ledger& l) {
  const double start = tarnu::bench::thread_cpu_seconds();
  benchmark::DoNotOptimize(validate_ledger(l.parts()).ok());
  return (tarnu::bench::thread_cpu_seconds() - start) * 1e3;
}

// Reports ms_25, ms_100 and their ratio (target: at most 5, ms_100 under
// 500), each the median CPU time of rounds that validate the two ledgers in
// turn, so that both meet the same moments of a shared machine; the summary
// line covers the calls of every repetition so far.
void BM_ValidateLedgerGrowth(benchmark::State& state) {
  const Ledger& quarter = ledger_of(kQuarter);
  const Ledger& full = ledger_of(kFull);
  static std::vector<double> quarters, fulls;
  std::vector<double> q, f;
  for (auto _ : state) {
    for (int round = 0; round < tarnu::bench::times(10); ++round) {
      q.push_back(run_ms(quarter));
      f.push_back(run_ms(full));
    }
  }
  quarters.insert(quarters.end(), q.begin(), q.end());
  fulls.insert(fulls.end(), f.begin(), f.end());
  state.counters["ms_25"] = tarnu::bench::median(q);
  state.counters["ms_100"] = tarnu::bench::median(f);
  state.counters["ratio_100_25"] = tarnu::bench::median(f) / tarnu::bench::median(q);
  if (tarnu::bench::check_only()) return;
  const double mq = tarnu::bench::median(quarters), mf = tarnu::bench::median(fulls);
  std::printf(
      "validate_ledger, medians of CPU time over %zu calls per size: 25%% %.1f ms, 100%% %.1f ms, "
      "ratio %.2f (target <= 5, 100%% < 500 ms)\n",
      fulls.size(), mq, mf, mf / mq);
}
BENCHMARK(BM_ValidateLedgerGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A chain of `count` accounts, each the parent of the one before it: every
// account's walk to the root meets the accounts already known to end, so
// the validation stays linear in the depth (a walk from scratch for each
// account would make it quadratic: 16x from 25% to 100%).
Ledger make_account_chain(size_t count) {
  Ledger l;
  for (size_t i = 0; i < count; ++i) {
    l.accounts.push_back(account("a" + std::to_string(i), "ASSET", std::nullopt));
    if (i + 1 < count) l.accounts.back().parent_id = "a" + std::to_string(i + 1);
  }
  return l;
}

void BM_ValidateDeepAccountChain(benchmark::State& state) {
  static const Ledger quarter = make_account_chain(tarnu::bench::scaled(kMaxLedgerAccounts / 4));
  static const Ledger full = make_account_chain(tarnu::bench::scaled(kMaxLedgerAccounts));
  static std::vector<double> quarters, fulls;
  for (auto _ : state) {
    for (int round = 0; round < tarnu::bench::times(10); ++round) {
      quarters.push_back(run_ms(quarter));
      fulls.push_back(run_ms(full));
    }
  }
  const double mq = tarnu::bench::median(quarters), mf = tarnu::bench::median(fulls);
  state.counters["ratio_100_25"] = mf / mq;
  if (tarnu::bench::check_only()) return;
  std::printf("validate_ledger on an account chain of %zu / %zu: %.2f ms / %.2f ms, ratio %.2f (target <= 5)\n",
              kMaxLedgerAccounts / 4, kMaxLedgerAccounts, mq, mf, mf / mq);
}
BENCHMARK(BM_ValidateDeepAccountChain)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
