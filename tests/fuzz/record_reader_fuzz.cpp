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
void round_trip(const R& rec, Result<R> (*read_text)(json::Reader&), Result<R> (*from_value)(json::Value&&)) {
  std::string compact;
  json::CompactWriter cw(compact);
  json::write_record(cw, rec);
  std::string pretty;
  json::PrettyWriter pw(pretty);
  json::write_record(pw, rec);
  for (const std::string* text : {&compact, &pretty}) {
    Result<R> back = json::read_document<R>(*text, [read_text](json::Reader& r) { return read_text(r); });
    check(back.ok() && *back == rec);
  }
  Result<R> from_tree = from_value(json::record_to_value(rec));
  check(from_tree.ok() && *from_tree == rec);
}

template <class R>
void exercise(std::string_view text, Result<R> (*read_text)(json::Reader&), Result<R> (*from_value)(json::Value&&),
              Result<R> (*from_value_ref)(const json::Value&), Result<R> (*from_content)(json::Content&&)) {
  Result<R> by_text = json::read_document<R>(text, [read_text](json::Reader& r) { return read_text(r); });
  if (by_text.ok()) round_trip(*by_text, read_text, from_value);

  Result<json::Value> tree = json::parse_value(text);
  if (tree.ok()) {
    Result<R> borrowed = from_value_ref(*tree);
    Result<R> from_content_tree = from_content(json::content_from_value_ref(*tree));
    Result<R> taken = from_value(std::move(*tree));
    check(borrowed.ok() == taken.ok());
    if (taken.ok()) {
      check(*borrowed == *taken);
      round_trip(*taken, read_text, from_value);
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
    Result<R> buffered = from_content(std::move(*content));
    if (by_text.ok()) check(buffered.ok() && *buffered == *by_text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::fix_clock();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  exercise<domain::Entity>(text, &domain::read_entity_json_text, &domain::entity_from_value,
                           &domain::entity_from_value_ref, &domain::entity_from_content);
  exercise<domain::Relation>(text, &domain::read_relation_json_text, &domain::relation_from_value,
                             &domain::relation_from_value_ref, &domain::relation_from_content);
  exercise<domain::Event>(text, &domain::read_event_json_text, &domain::event_from_value,
                          &domain::event_from_value_ref, &domain::event_from_content);
  return 0;
}
