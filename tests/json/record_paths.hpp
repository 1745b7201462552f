// Test helper: one JSON text read as a record on every input path of the
// record codec, so a table of cases can state what each path answers.
//
//   Text / Bytes     the Reader over the whole text (read_document)
//   ValueTaken       parsed into a value tree, read taking it over
//   ValueBorrowed    parsed into a value tree, read borrowing it
//   Content          parsed into a tree, buffered, read from the content
//   ContentFromText  buffered straight from the text (document order,
//                    repeats kept), read from the content
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/content.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "platform/result.hpp"

namespace tarnu::json::testing {

enum class Path { Text, Bytes, ValueTaken, ValueBorrowed, Content, ContentFromText };

inline const char* path_name(Path p) {
  switch (p) {
    case Path::Text: return "text";
    case Path::Bytes: return "bytes";
    case Path::ValueTaken: return "value taken";
    case Path::ValueBorrowed: return "value borrowed";
    case Path::Content: return "content";
    case Path::ContentFromText: return "content from text";
  }
  return "?";
}

inline constexpr Path kAllPaths[] = {Path::Text,          Path::Bytes,   Path::ValueTaken,
                                     Path::ValueBorrowed, Path::Content, Path::ContentFromText};

// The readers a record offers, one per input.
template <class R>
struct Readers {
  Result<R> (*text)(Reader&);
  Result<R> (*bytes)(Reader&);
  Result<R> (*taken)(Value&&);
  Result<R> (*borrowed)(const Value&);
  Result<R> (*content)(Content&&);
};

// The engine's own readers for R.
template <class R>
Readers<R> engine_readers() {
  return {&read_record<R>, &read_record<R>, &record_from_value<R>, &record_from_value_ref<R>,
          &record_from_content<R>};
}

// Reads `text` as one whole document on `path`. Parse errors of the tree
// paths come back as errors too (tests should give those paths valid JSON).
template <class R>
Result<R> read_via(const Readers<R>& readers, Path path, std::string_view text) {
  switch (path) {
    case Path::Text:
    case Path::Bytes: {
      auto read = path == Path::Text ? readers.text : readers.bytes;
      return read_document<R>(text, [read](Reader& r) { return read(r); });
    }
    case Path::ValueTaken:
    case Path::ValueBorrowed:
    case Path::Content: {
      Result<Value> tree = parse_value(text);
      if (!tree.ok()) return fail("parse: " + tree.error());
      if (path == Path::ValueTaken) return readers.taken(std::move(*tree));
      if (path == Path::Content) return readers.content(content_from_value(std::move(*tree)));
      const Value before = *tree;
      Result<R> result = readers.borrowed(*tree);
      if (!(*tree == before)) return fail("borrowing reader changed its input");
      return result;
    }
    case Path::ContentFromText: {
      Reader reader(text);
      Result<Content> content = reader.read_content();
      if (!content.ok()) return fail("buffer: " + content.error());
      return readers.content(std::move(*content));
    }
  }
  return fail("unknown path");
}

// What each path answers for one input: "" means the read succeeds. The tree
// paths (ValueTaken, ValueBorrowed) share `tree`; Content defaults to `tree`;
// ContentFromText defaults to `text` without its position suffix; Bytes
// always equals Text.
struct Expect {
  std::string text;
  std::string tree;
  std::optional<std::string> content{};
  std::optional<std::string> content_from_text{};
};

// The error text without " at line L column C".
inline std::string strip_position(const std::string& message) {
  const size_t at = message.rfind(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

inline std::string expected_on(const Expect& e, Path p) {
  switch (p) {
    case Path::Text:
    case Path::Bytes: return e.text;
    case Path::ValueTaken:
    case Path::ValueBorrowed: return e.tree;
    case Path::Content: return e.content.value_or(e.tree);
    case Path::ContentFromText: return e.content_from_text.value_or(strip_position(e.text));
  }
  return {};
}

// The answer of one read as a comparable text: "" for success, else the error.
template <class R>
std::string outcome(const Result<R>& r) {
  return r.ok() ? std::string() : r.error();
}

// Compact, indented and value-tree text of a record, for round trips.
template <class R>
std::string compact_text(const R& rec) {
  std::string out;
  CompactWriter w(out);
  write_record(w, rec);
  return out;
}

template <class R>
std::string pretty_text(const R& rec) {
  std::string out;
  PrettyWriter w(out);
  write_record(w, rec);
  return out;
}

template <class R>
std::string value_text(const R& rec) {
  return to_compact_text(record_to_value(rec));
}

}  // namespace tarnu::json::testing
