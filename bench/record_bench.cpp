// The record codec on a list of 20,000 entities with 5 fields each: typed
// read from text and compact write, against RapidJSON's DOM parse and Writer
// and nlohmann-json's parse of the same text, in one run. Prints the ratios
// the codec is held to: typed read <= 1.5x RapidJSON parse, nlohmann parse
// >= 2x typed read, compact write <= 1.5x RapidJSON Writer.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "rapidjson_reference.hpp"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/graph_records.hpp"

namespace {

using namespace tarnu;
using EntityList = json::ListOf<json::RecordOf<domain::Entity>>;

// The list's length: 200 under --check.
const int kEntities = static_cast<int>(tarnu::bench::scaled(20'000));

// Builds the list from the counter alone, with no randomness, so each run measures the same
// records. Entity 7 has id "e7" and fields "e7f0" to "e7f4", each naming "e7" as its owner.
std::vector<domain::Entity> make_entities() {
  std::vector<domain::Entity> list;
  list.reserve(kEntities);
  for (int i = 0; i < kEntities; ++i) {
    const std::string id = "e" + std::to_string(i);
    domain::Entity e{id,
                     "Service " + std::to_string(i),
                     std::nullopt,
                     "service",
                     "ACTIVE",
                     "PRIVATE",
                     {"web", "mail"},
                     {},
                     "2024-01-02T03:04:05+00:00",
                     "2024-01-02T03:04:05.123+00:00"};
    // The value's type changes with f, so a read passes through text, unsigned integer, floating
    // point and boolean values in each entity rather than one favoured path.
    for (int f = 0; f < 5; ++f) {
      json::Value value;
      switch (f) {
        case 0: value = json::Value("user" + std::to_string(i) + "@example.org"); break;
        // The cast comes before the multiplication, so the product is unsigned 64-bit and the
        // value is stored as an integer: entity 100 gets 3100.
        case 1: value = json::Value(uint64_t(i) * 31); break;
        // Quarters are exact in binary, so the number prints short and reads back equal: entity 3
        // gets 0.75.
        case 2: value = json::Value(i * 0.25); break;
        case 3: value = json::Value(f % 2 == 0); break;
        default: value = json::Value("https://example.org/a/" + std::to_string(i)); break;
      }
      std::optional<domain::SourceOfTruth> source;
      // One field in five carries a source, so the codec meets the optional both filled and empty.
      if (f == 4) source = domain::SourceOfTruth{"EXTERNAL", "vault", std::nullopt};
      // The value is moved because it is rebuilt on the next turn; id is copied because all five
      // fields need it.
      e.fields.push_back(domain::Field{id + "f" + std::to_string(f), id, "k" + std::to_string(f), "text",
                                       std::move(value), "PRIVATE", f == 0, source});
    }
    list.push_back(std::move(e));
  }
  return list;
}

// Built at the first call and kept until exit. Callers fetch it ahead of their timed loops, so the
// building stays outside the figures.
const std::vector<domain::Entity>& entities() {
  static const std::vector<domain::Entity> list = make_entities();
  return list;
}

// The codec's own compact output serves as the input of all the parsers, so they read identical
// bytes. It calls entities(), so the first call may build the list too.
const std::string& document() {
  static const std::string text = [] {
    std::string out;
    json::CompactWriter w(out);
    json::write_kind<EntityList>(w, entities());
    return out;
  }();
  return text;
}

void BM_TypedRead(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    // The lambda picks the list kind to read; the result holds either the records or an error
    // text. It is destroyed at the end of each pass, so freeing the records is part of the time.
    Result<std::vector<domain::Entity>> list = json::read_document<std::vector<domain::Entity>>(
        text, [](json::Reader& r) { return json::read_kind<EntityList>(r); });
    if (!list.ok()) state.SkipWithError(list.error().c_str());
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// The floor under the typed read: the same records built by copying them,
// with every allocation and string copy the read makes and no text read.
void BM_RecordCopy(benchmark::State& state) {
  const std::vector<domain::Entity>& list = entities();
  for (auto _ : state) {
    // Freed at the end of each pass, as the read's list is, so both figures include the release of
    // the memory.
    std::vector<domain::Entity> copy = list;
    benchmark::DoNotOptimize(copy);
  }
}

// Reads the same text into generic values instead of records, which separates the cost of parsing
// from the cost of the typed form.
void BM_ValueTreeParse(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    Result<json::Value> v = json::parse_value(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_RapidJsonParse(benchmark::State& state) { tarnu::bench::rapidjson_parse(state, document()); }

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    // With default arguments parse throws on malformed text, so there is no result to test here.
    nlohmann::json j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_CompactWrite(benchmark::State& state) {
  const auto& list = entities();
  size_t size = 0;
  for (auto _ : state) {
    // A new empty string each pass keeps the growth of the output buffer inside the measured time.
    std::string out;
    json::CompactWriter w(out);
    json::write_kind<EntityList>(w, list);
    // Kept outside the loop because the throughput needs the length after the last string is gone.
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void BM_RapidJsonWrite(benchmark::State& state) { tarnu::bench::rapidjson_write(state, document()); }

// The registered names are the functions' names, and main's ratio table looks them up as strings:
// rename both together.
BENCHMARK(BM_TypedRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValueTreeParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonWrite)->Unit(benchmark::kMillisecond);


}  // namespace

// Each row divides the first named benchmark's time by the second's. The nlohmann row has the
// typed read below the line, so there larger is better: 100 ms over 40 ms gives 2.5 and meets the
// target. Rows marked "info" have no target.
int main(int argc, char** argv) {
  return tarnu::bench::run_with_ratios(
      argc, argv,
      [] {
        std::printf("document: %zu entities, %zu bytes of compact JSON\n", entities().size(), document().size());
      },
      {{"typed read / RapidJSON parse", "BM_TypedRead", "BM_RapidJsonParse", "<= 1.5"},
       {"nlohmann parse / typed read", "BM_NlohmannParse", "BM_TypedRead", ">= 2.0"},
       {"compact write / RapidJSON Writer", "BM_CompactWrite", "BM_RapidJsonWrite", "<= 1.5"},
       {"value tree parse / RapidJSON parse", "BM_ValueTreeParse", "BM_RapidJsonParse", "info"},
       {"records copied / RapidJSON parse", "BM_RecordCopy", "BM_RapidJsonParse", "info"}});
}
