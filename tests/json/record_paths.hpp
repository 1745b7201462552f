// Test helper: one JSON text read as a record on every input path of the
// record codec, so a table of cases can state what each path answers, and a
// record written with every writer and read back on every path.
//
//   Text             the Reader over the whole text (read_document)
//   Bytes            the bytes reader over a copy of the text in a buffer of
//                    exactly its size (no terminating NUL after it, so a read
//                    past the end is caught by the address sanitizer)
//   ValueTaken       parsed into a value tree, read taking it over
//   ValueBorrowed    parsed into a value tree, read borrowing it
//   Content          parsed into a tree, buffered, read from the content
//   ContentFromText  buffered straight from the text (document order,
//                    repeats kept), read from the content
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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

// The writers a record offers: compact, indented and into a value tree.
template <class R>
struct Writers {
  void (*compact)(CompactWriter&, const R&);
  void (*pretty)(PrettyWriter&, const R&);
  Value (*to_value)(const R&);
};

// The engine's own writers for R.
template <class R>
Writers<R> engine_writers() {
  return {[](CompactWriter& w, const R& rec) { write_record(w, rec); },
          [](PrettyWriter& w, const R& rec) { write_record(w, rec); }, &record_to_value<R>};
}

// The same over a value kind of the engine (a tagged variant, say).
template <class K>
Readers<typename K::type> engine_kind_readers() {
  return {&read_kind<K>, &read_kind<K>, &kind_from_value<K>, &kind_from_value_ref<K>, &kind_from_content<K>};
}
template <class K>
Writers<typename K::type> engine_kind_writers() {
  return {[](CompactWriter& w, const typename K::type& v) { write_kind<K>(w, v); },
          [](PrettyWriter& w, const typename K::type& v) { write_kind<K>(w, v); }, &kind_to_value<K>};
}

// A record's readers and writers together.
template <class R>
struct Codec {
  Readers<R> read;
  Writers<R> write;
};

template <class R>
Codec<R> engine_codec() {
  return {engine_readers<R>(), engine_writers<R>()};
}

// Reads `text` as one whole document on `path`. Parse errors of the tree
// paths come back as errors too (tests should give those paths valid JSON).
template <class R>
Result<R> read_via(const Readers<R>& readers, Path path, std::string_view text) {
  switch (path) {
    case Path::Text: {
      auto read = readers.text;
      return read_document<R>(text, [read](Reader& r) { return read(r); });
    }
    case Path::Bytes: {
      const std::vector<char> bytes(text.begin(), text.end());
      auto read = readers.bytes;
      return read_document<R>(std::string_view(bytes.data(), bytes.size()), [read](Reader& r) { return read(r); });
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

// What each path answers for one input: "" means the read succeeds (or, with
// written_outcome, "ok " and the text written back). The tree paths
// (ValueTaken, ValueBorrowed) share `tree`; Content defaults to `tree`;
// ContentFromText defaults to `text` without its position suffix; Bytes
// always equals Text. A path expected as kSkip is not run.
struct Expect {
  std::string text;
  std::string tree;
  std::optional<std::string> content{};
  std::optional<std::string> content_from_text{};
};

// The input is not one JSON document a tree can hold; the path is not run.
inline const std::string kSkip = "<skip>";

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

// Compact, indented and value-tree text of a record, by the given writers
// (the engine's when none are given). Where writers are given, the record
// may be of a type that converts to R (a variant's alternative).
template <class R>
std::string compact_text(const Writers<R>& writers, const std::type_identity_t<R>& rec) {
  std::string out;
  CompactWriter w(out);
  writers.compact(w, rec);
  return out;
}

template <class R>
std::string pretty_text(const Writers<R>& writers, const std::type_identity_t<R>& rec) {
  std::string out;
  PrettyWriter w(out);
  writers.pretty(w, rec);
  return out;
}

template <class R>
std::string value_text(const Writers<R>& writers, const std::type_identity_t<R>& rec) {
  return to_compact_text(writers.to_value(rec));
}

template <class R>
std::string compact_text(const R& rec) {
  return compact_text(engine_writers<R>(), rec);
}

template <class R>
std::string pretty_text(const R& rec) {
  return pretty_text(engine_writers<R>(), rec);
}

template <class R>
std::string value_text(const R& rec) {
  return value_text(engine_writers<R>(), rec);
}

// The answer of one read with the record written back: "ok " and the compact
// text of the accepted record, else the error.
template <class R>
std::string written_outcome(const Writers<R>& writers, const Result<R>& r) {
  return r.ok() ? "ok " + compact_text(writers, *r) : r.error();
}

// Reads `input` on every path and compares each answer, as `answer` words
// it, with what `expect` says for that path; kSkip paths are not run.
template <class R, class Answer>
void check_every_path(const Readers<R>& readers, std::string_view input, const Expect& expect, Answer answer) {
  for (Path path : kAllPaths) {
    const std::string expected = expected_on(expect, path);
    if (expected == kSkip) continue;
    SCOPED_TRACE(path_name(path));
    EXPECT_EQ(answer(read_via(readers, path, input)), expected);
  }
}

template <class R>
void check_every_path(const Readers<R>& readers, std::string_view input, const Expect& expect) {
  check_every_path(readers, input, expect, [](const Result<R>& r) { return outcome(r); });
}

// A table row: an input and what each path answers ("" for success). When
// `written` is given, every accepted read must write back that compact text.
struct Case {
  std::string_view what;
  std::string input;
  Expect expect;
  std::string written{};
};

// An input every path accepts, written back as `written`.
inline Case accepted(std::string_view what, std::string input, std::string written) {
  return Case{what, std::move(input), Expect{"", ""}, std::move(written)};
}

template <class R>
std::string compact(const R& rec) {
  return compact_text(rec);
}

template <class R>
void check_cases(const Readers<R>& readers, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " | " + c.input);
    check_every_path(readers, c.input, c.expect, [&c](const Result<R>& read) {
      if (read.ok() && !c.written.empty()) {
        EXPECT_EQ(compact(*read), c.written);
      }
      return outcome(read);
    });
  }
}

// The value-tree and content paths give the text path's answer without its
// position.
inline const std::string kSame = "<same>";

// A table row in the written-back notation: each path's answer is "ok " and
// the compact text the accepted record writes back, or the refusal text.
struct PathCase {
  std::string_view what;
  std::string input;
  std::string text;                  // text and bytes readers
  std::string value = kSame;         // both value-tree readers
  std::string content = kSame;       // content buffered from the value
  std::string content_text = kSame;  // content buffered from the text
};

// The row as an Expect: a skipped value tree skips the content read from it.
inline Expect expect_of(const PathCase& c) {
  Expect e{c.text, c.value == kSame ? strip_position(c.text) : c.value};
  if (e.tree == kSkip) {
    e.content = kSkip;
  } else if (c.content != kSame) {
    e.content = c.content;
  }
  if (c.content_text != kSame) e.content_from_text = c.content_text;
  return e;
}

// The written-back answer of one read of `input` on `path`.
template <class R>
std::string written_outcome_on(const Codec<R>& codec, Path path, std::string_view input) {
  return written_outcome(codec.write, read_via(codec.read, path, input));
}

template <class R>
void check_paths(const Codec<R>& codec, const PathCase& c) {
  SCOPED_TRACE(std::string(c.what) + " | input " + c.input);
  check_every_path(codec.read, c.input, expect_of(c),
                   [&codec](const Result<R>& r) { return written_outcome(codec.write, r); });
}

// Writes a record with every writer (compact, indented, value tree printed)
// and reads each text back on every path; every read must give the record
// unchanged, and so must the value writer's tree read back directly.
template <class R>
void check_round_trip(const Codec<R>& codec, const std::type_identity_t<R>& rec) {
  const std::string texts[] = {compact_text(codec.write, rec), pretty_text(codec.write, rec),
                               value_text(codec.write, rec)};
  for (const std::string& text : texts) {
    for (Path path : kAllPaths) {
      SCOPED_TRACE(std::string(path_name(path)) + " | " + text);
      Result<R> read = read_via(codec.read, path, text);
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_TRUE(*read == rec);
    }
  }
  Result<R> direct = codec.read.taken(codec.write.to_value(rec));
  ASSERT_TRUE(direct.ok()) << direct.error();
  EXPECT_TRUE(*direct == rec);
}

// The round trip through the engine's writers.
template <class R>
void check_round_trip(const Readers<R>& readers, const std::type_identity_t<R>& rec) {
  check_round_trip(Codec<R>{readers, engine_writers<R>()}, rec);
}

}  // namespace tarnu::json::testing
