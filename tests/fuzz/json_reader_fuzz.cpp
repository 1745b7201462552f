// Fuzzes the JSON text reader on arbitrary bytes.
//
// Checks, beyond "no crash, no sanitizer report": the tree, buffered-content
// and skipping reads agree on success and on the error text; a parsed tree
// written compact or indented reads back as an equal tree; and content
// turned into a tree equals the tree parsed directly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include "json/content.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace {

using namespace tarnu;
using namespace tarnu::json;

[[noreturn]] void fault(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void check_round_trip(const Value& tree, const std::string& text, const char* writer) {
  Result<Value> again = parse_value(text);
  if (!again.ok()) fault(writer, again.error());
  if (!(*again == tree)) fault(writer, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  Result<Value> tree = parse_value(text);
  Result<Content> content = read_document<Content>(text, [](Reader& r) { return r.read_content(); });
  Result<bool> skipped = read_document<bool>(text, [](Reader& r) -> Result<bool> {
    if (Result<void> skip = r.skip_value(); !skip.ok()) return skip.take_error();
    return true;
  });

  if (tree.ok() != content.ok() || tree.ok() != skipped.ok()) fault("paths disagree", text);
  if (!tree.ok()) {
    if (tree.error() != content.error()) fault("content error differs", content.error());
    if (tree.error() != skipped.error()) fault("skip error differs", skipped.error());
    return 0;
  }

  check_round_trip(*tree, to_compact_text(*tree), "compact");
  check_round_trip(*tree, to_pretty_text(*tree), "pretty");
  if (!(value_from_content(std::move(content).value()) == *tree)) fault("content tree differs", text);
  return 0;
}
