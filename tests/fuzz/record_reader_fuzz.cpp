// Fuzz target for the graph record readers: one input read as an Entity, a
// Relation and an Event from text, from the value tree of the same text
// (taken over and borrowed), from content buffered from that tree and from
// content buffered straight from the text. A crash, a sanitizer report or a
// broken invariant aborts:
//   - the borrowing and the taking tree readers answer the same;
//   - what the text reader accepts, every other path accepts as the same record
//     (a text the text reader accepts has no repeated key and no surplus);
//   - whatever is read, each writer's output reads back as the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "domain/graph_records.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

using namespace tarnu;

using fuzz::check;

template <class R>
void round_trip(const R& rec) {
  std::string compact;
  json::CompactWriter cw(compact);
  json::write_record(cw, rec);
  std::string pretty;
  json::PrettyWriter pw(pretty);
  json::write_record(pw, rec);
  for (const std::string* text : {&compact, &pretty}) {
    Result<R> back = json::read_document<R>(*text, &json::read_record<R>);
    check(back.ok() && *back == rec);
  }
  Result<R> from_tree = json::record_from_value<R>(json::record_to_value(rec));
  check(from_tree.ok() && *from_tree == rec);
}

template <class R>
void exercise(std::string_view text) {
  Result<R> by_text = json::read_document<R>(text, &json::read_record<R>);
  if (by_text.ok()) round_trip(*by_text);

  Result<json::Value> tree = json::parse_value(text);
  if (tree.ok()) {
    Result<R> borrowed = json::record_from_value_ref<R>(*tree);
    Result<R> from_content_tree = json::record_from_content<R>(json::content_from_value_ref(*tree));
    Result<R> taken = json::record_from_value<R>(std::move(*tree));
    check(borrowed.ok() == taken.ok());
    if (taken.ok()) {
      check(*borrowed == *taken);
      round_trip(*taken);
    } else {
      check(borrowed.error() == taken.error());
    }
    check(from_content_tree.ok() == taken.ok());
    if (taken.ok()) check(*from_content_tree == *taken);
    if (by_text.ok()) check(taken.ok() && *taken == *by_text);
  } else {
    check(!by_text.ok());
  }

  json::Reader reader(text);
  Result<json::Content> content = reader.read_content();
  if (content.ok() && reader.expect_end().ok()) {
    Result<R> buffered = json::record_from_content<R>(std::move(*content));
    if (by_text.ok()) check(buffered.ok() && *buffered == *by_text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::fix_clock();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  exercise<domain::Entity>(text);
  exercise<domain::Relation>(text);
  exercise<domain::Event>(text);
  return 0;
}
