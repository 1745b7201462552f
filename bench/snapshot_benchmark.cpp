// The whole-snapshot case: a generated vault of about 10 MB (entities with
// fields and sources of truth, relations, events, ledger accounts,
// transactions, allocation rules, captures, proposals with undo data, AI
// settings) read as a typed Snapshot from text and written compactly,
// against RapidJSON's DOM parse and Writer on the same text in one run.
// Prints the ratios the snapshot form is held to: typed read <= 1.5x
// RapidJSON parse, compact write <= 1.5x RapidJSON Writer.
//
// Its own program (it has its own main and ratio table), built beside
// tarnu_bench.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "rapidjson_reference.hpp"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "vault/snapshot.hpp"

namespace {

using namespace tarnu;

// Fills one vault::Snapshot from plain counting loops, writes it once as compact JSON, and times
// the codec and RapidJSON on that text. Ids are a prefix and a counter, such as "ent-17", so a
// later list can refer to an item of an earlier one by computing its number. Both the snapshot and
// its text are built at first use and kept, the text from the snapshot, so the benchmarks share
// one input. Nothing is random, so the text stays the same from run to run.
std::string n(const char* prefix, int i) { return prefix + std::to_string(i); }

// Depends on i alone: the undo data below calls it again and gets entities equal to those in the
// main list. Every third entity, from 0 on, leaves its optional text empty.
domain::Entity make_entity(int i) {
  const std::string id = n("ent-", i);
  domain::Entity e{id,
                   n("Service ", i),
                   i % 3 ? std::optional<std::string>("service") : std::nullopt,
                   "infra",
                   "ACTIVE",
                   "PRIVATE",
                   {"prod", "eu"},
                   {},
                   "2024-01-02T03:04:05+00:00",
                   "2024-01-02T03:04:05.123+00:00"};
  for (int f = 0; f < 3; ++f) {
    json::Value value = f == 0   ? json::Value(n("user", i) + "@example.org")
                        : f == 1 ? json::Value(uint64_t(i) * 31)
                                 : json::Value(i * 0.25);
    std::optional<domain::SourceOfTruth> source;
    // Only the first field has a source, so both states of the optional are written and read.
    if (f == 0) source = domain::SourceOfTruth{"EXTERNAL", "vault", std::nullopt};
    // The field id extends the entity's, as in "ent-8-f0", which keeps it unique across the vault.
    e.fields.push_back(
        domain::Field{id + n("-f", f), id, n("k", f), "text", std::move(value), "PRIVATE", f == 0, source});
  }
  return e;
}

// The counts set the size of the text and the mix of record types in it. Changing one shifts the
// weight between them, so new figures no longer compare with earlier ones.
vault::Snapshot make_snapshot() {
  vault::Snapshot s;
  s.revision = 123456;
  constexpr int kEntities = 8'000;
  for (int i = 0; i < kEntities; ++i) s.entities.push_back(make_entity(i));
  for (int i = 0; i < 6'000; ++i) {
    // The target is spread over the list by a step of 7: relation 1200 points to 8401 % 8000 =
    // 401. No entity is related to itself, because 6i + 1 is odd and cannot be a multiple of 8000.
    s.relations.push_back(domain::Relation{
        n("rel-", i), n("ent-", i % kEntities), "DEPENDS_ON", n("ent-", (i * 7 + 1) % kEntities),
        i % 2 ? std::optional<std::string>("via api") : std::nullopt, "PRIVATE", "2024-02-03T04:05:06+00:00"});
  }
  for (int i = 0; i < 6'000; ++i) {
    // The last text is not ASCII, so the codec and RapidJSON also handle multi-byte UTF-8. Odd
    // events fill the optional unit and even ones leave it out.
    s.events.push_back(domain::Event{n("evt-", i), n("ent-", i % kEntities), "RENEWAL", "2025-12-31",
                                     i % 2 ? std::optional<std::string>("DAY") : std::nullopt, "YEARLY",
                                     std::nullopt, "OPEN", "续费提醒"});
  }
  for (int i = 0; i < 500; ++i) {
    s.ledger_accounts.push_back(ledger::Account{n("acc-", i), n("Account ", i), "asset", "CNY", std::nullopt,
                                                std::nullopt, std::nullopt, "PRIVATE"});
  }
  for (int i = 0; i < 2'000; ++i) {
    ledger::Transaction t;
    t.id = n("txn-", i);
    t.occurred_at = "2025-03-01";
    t.kind = "expense";
    // The two legs cancel out, 120.50 against -120.50. Amounts are strings, so they are read and
    // written as text without rounding.
    t.legs = {ledger::Leg{n("acc-", i % 1000), ledger::Money{"120.50", "CNY"}, std::nullopt, std::nullopt},
              ledger::Leg{n("acc-", (i + 1) % 1000), ledger::Money{"-120.50", "CNY"}, std::nullopt, std::nullopt}};
    t.payee = "Hetzner";
    // There are as many captures as transactions, so each of these ids exists in the list built
    // below.
    t.source.capture_id = n("cap-", i);
    t.idempotency_key = n("key-", i);
    t.created_at = "2025-03-01T08:00:00+00:00";
    t.privacy = "PRIVATE";
    s.transactions.push_back(std::move(t));
  }
  for (int i = 0; i < 250; ++i) {
    // The shares add up to 1, and both 0.75 and 0.25 are exact in binary.
    s.allocation_rules.push_back(ledger::Allocation{
        n("alloc-", i), n("ent-", i), "2025-01-01", std::nullopt, {{"proj-a", 0.75}, {"proj-b", 0.25}}});
  }
  for (int i = 0; i < 2'000; ++i) {
    s.captures.push_back(capture::Capture{n("cap-", i), n("web-1 续费 120.50 元 #", i), "text",
                                          "2025-03-01T08:00:00+00:00", "CONFIRMED"});
  }
  for (int i = 0; i < 500; ++i) {
    // Proposals are the most deeply nested records here. With i below 500, the capture, entity and
    // transaction they name all exist in the longer lists.
    capture::ProposalRecord p;
    p.id = n("prop-", i);
    p.capture_id = n("cap-", i);
    p.status = "CONFIRMED";
    p.content.numbers_reviewed = true;
    capture::ProposedEntity pe;
    pe.id = n("ent-", i);
    pe.name = n("Service ", i);
    pe.type = "service";
    pe.status = "ACTIVE";
    pe.attributes.insert("plan", json::Value("pro"));
    pe.evidence = "renewal";
    p.content.entities_to_update.push_back(pe);
    p.provider = "local";
    p.created_at = "2025-03-01T08:00:01+00:00";
    p.entity_ids = {n("ent-", i)};
    p.base_revision = uint64_t(i);
    capture::ProposalUndo undo;
    undo.transaction_ids = {n("txn-", i)};
    // One past the base revision: proposal 4 starts from revision 4 and is applied as revision 5.
    undo.applied_revision = uint64_t(i) + 1;
    // Whole entities with their fields go on both sides of the undo, so the 500 proposals add
    // 1,000 more entities to the text.
    undo.before.entities = {make_entity(i)};
    undo.after.entities = {make_entity(i)};
    p.undo = std::move(undo);
    s.proposals.push_back(std::move(p));
  }
  // These records are free-form JSON values rather than typed ones, such as {"n":17}, so the
  // generic value path is used inside the typed read as well.
  for (int i = 0; i < 200; ++i) s.finance_records.push_back(json::Value(json::Object::from_members({{"n", i}})));
  s.ai_config = ai::default_ai_config();
  return s;
}

// Returned by reference to a static: the write benchmark works on this very object and must not
// change it.
const vault::Snapshot& snapshot() {
  static const vault::Snapshot s = make_snapshot();
  return s;
}

// The first call builds the snapshot as well; the benchmarks make it before their loops, so
// neither step is timed.
const std::string& document() {
  static const std::string text = [] {
    std::string out;
    json::write_record(out, snapshot());
    return out;
  }();
  return text;
}

void BM_SnapshotTypedRead(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    // read_record is passed by address as the function that reads the document's single top-level
    // value.
    Result<vault::Snapshot> s = json::read_document<vault::Snapshot>(text, &json::read_record<vault::Snapshot>);
    if (!s.ok()) state.SkipWithError(s.error().c_str());
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_SnapshotRapidJsonParse(benchmark::State& state) { tarnu::bench::rapidjson_parse(state, document()); }

void BM_SnapshotCompactWrite(benchmark::State& state) {
  const vault::Snapshot& s = snapshot();
  size_t size = 0;
  for (auto _ : state) {
    // Starts empty each pass, so growing the string to its full length is part of the write's
    // time.
    std::string out;
    json::write_record(out, s);
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void BM_SnapshotRapidJsonWrite(benchmark::State& state) { tarnu::bench::rapidjson_write(state, document()); }

// main's table finds these benchmarks by name, so a renamed function needs its string changed
// there too.
BENCHMARK(BM_SnapshotTypedRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotRapidJsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotCompactWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotRapidJsonWrite)->Unit(benchmark::kMillisecond);

}  // namespace

// The printed size tells whether the generated text is still near its intended length after a
// change to the loops. In both rows the codec's time is divided by RapidJSON's, so smaller is
// better.
int main(int argc, char** argv) {
  return tarnu::bench::run_with_ratios(
      argc, argv, [] { std::printf("snapshot: %zu bytes of compact JSON\n", document().size()); },
      {{"snapshot typed read / RapidJSON parse", "BM_SnapshotTypedRead", "BM_SnapshotRapidJsonParse", "<= 1.5"},
       {"snapshot compact write / RapidJSON Writer", "BM_SnapshotCompactWrite", "BM_SnapshotRapidJsonWrite",
        "<= 1.5"}});
}
