// Fuzz target for the whole snapshot: one input read as a snapshot from
// text, validated, written with every writer and read back. A crash, a
// sanitizer report or a broken invariant aborts:
//   - what the text reader accepts, each writer's output (compact, indented,
//     value tree) reads back as the same snapshot, on the text path and on
//     both value-tree paths;
//   - the snapshot read back gets the same validation answer as the first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "vault/snapshot.hpp"
#include "vault/validation.hpp"

namespace {

using namespace tarnu;

using fuzz::check;

std::string validation_answer(const vault::Snapshot& s) {
  Result<void> valid = vault::validate_snapshot(s);
  return valid.ok() ? std::string() : valid.error();
}

Result<vault::Snapshot> read_text(std::string_view text) {
  return json::read_document<vault::Snapshot>(text, &json::read_record<vault::Snapshot>);
}

void check_reads_back(const vault::Snapshot& first, const std::string& answer, const Result<vault::Snapshot>& back) {
  check(back.ok() && *back == first);
  check(validation_answer(*back) == answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::fix_clock();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<vault::Snapshot> first = read_text(text);
  if (!first.ok()) return 0;
  const std::string answer = validation_answer(*first);

  std::string compact;
  json::write_record(compact, *first);
  check_reads_back(*first, answer, read_text(compact));

  std::string pretty;
  json::PrettyWriter pw(pretty);
  json::write_record(pw, *first);
  check_reads_back(*first, answer, read_text(pretty));

  const json::Value tree = json::record_to_value(*first);
  check_reads_back(*first, answer, json::record_from_value_ref<vault::Snapshot>(tree));
  check_reads_back(*first, answer, read_text(json::to_compact_text(tree)));
  json::Value taken = tree;
  check_reads_back(*first, answer, json::record_from_value<vault::Snapshot>(std::move(taken)));
  return 0;
}
