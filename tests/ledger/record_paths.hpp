// Runs one JSON input through every reading path of a ledger record and
// compares each outcome with its expectation.
//
// An outcome is "ok " followed by the compact text the accepted record
// writes back, or the refusal text. The paths: text and bytes (refusals
// with position), a value tree taken over and borrowed, content buffered
// from that value, and content buffered from the text itself (document
// order, repeats kept, no position of its own).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/content.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "platform/result.hpp"

namespace tarnu::ledger::testing {

// The value paths give the text path's outcome without its position.
inline const std::string kSame = "<same>";
// The input is not one JSON document a tree can hold; the path is not run.
inline const std::string kSkip = "<skip>";

struct PathCase {
  std::string_view what;
  std::string input;
  std::string text;                  // text and bytes readers
  std::string value = kSame;         // both value-tree readers
  std::string content = kSame;       // content buffered from the value
  std::string content_text = kSame;  // content buffered from the text
};

inline std::string without_position(const std::string& message) {
  const size_t at = message.rfind(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

template <class P>
std::string outcome(Result<typename P::Record> result) {
  if (!result.ok()) return result.error();
  std::string out = "ok ";
  P::write(*result, out);
  return out;
}

template <class P>
std::string read_text(const std::string& input) {
  return outcome<P>(json::read_document<typename P::Record>(
      input, [](json::Reader& r) { return P::text(r); }));
}

template <class P>
std::string read_bytes(const std::string& input) {
  return outcome<P>(json::read_document<typename P::Record>(
      input, [](json::Reader& r) { return P::bytes(r); }));
}

template <class P>
void check_paths(const PathCase& c) {
  SCOPED_TRACE(std::string(c.what) + " | input " + c.input);
  EXPECT_EQ(read_text<P>(c.input), c.text) << "text path";
  EXPECT_EQ(read_bytes<P>(c.input), c.text) << "bytes path";

  const std::string value = c.value == kSame ? without_position(c.text) : c.value;
  const std::string content = c.content == kSame ? value : c.content;
  const std::string content_text =
      c.content_text == kSame ? without_position(c.text) : c.content_text;

  if (value != kSkip) {
    Result<json::Value> tree = json::parse_value(c.input);
    ASSERT_TRUE(tree.ok()) << tree.error();
    const json::Value intact = *tree;
    EXPECT_EQ(outcome<P>(P::value_ref(*tree)), value) << "borrowed value path";
    EXPECT_TRUE(*tree == intact) << "the borrowing reader changed its source";
    EXPECT_EQ(outcome<P>(P::value(json::Value(intact))), value) << "taken value path";
    if (content != kSkip) {
      EXPECT_EQ(outcome<P>(P::content(json::content_from_value(json::Value(intact)))), content)
          << "content from value path";
    }
  }
  if (content_text != kSkip) {
    json::Reader reader(c.input);
    Result<json::Content> buffered = reader.read_content();
    ASSERT_TRUE(buffered.ok()) << buffered.error();
    EXPECT_EQ(outcome<P>(P::content(std::move(*buffered))), content_text)
        << "content from text path";
  }
}

// Writes a record with every writer and reads each text back on every path;
// every read must give the record unchanged.
template <class P>
void check_round_trip(const typename P::Record& record) {
  using Record = typename P::Record;
  std::string compact;
  P::write(record, compact);
  std::string pretty;
  P::write_pretty(record, pretty);
  const std::string from_value = json::to_compact_text(P::to_value(record));
  for (const std::string& text : {compact, pretty, from_value}) {
    SCOPED_TRACE(text);
    auto expect_same = [&](Result<Record> r, const char* path) {
      ASSERT_TRUE(r.ok()) << path << ": " << r.error();
      EXPECT_TRUE(*r == record) << path;
    };
    expect_same(json::read_document<Record>(text, [](json::Reader& r) { return P::text(r); }),
                "text");
    expect_same(json::read_document<Record>(text, [](json::Reader& r) { return P::bytes(r); }),
                "bytes");
    Result<json::Value> tree = json::parse_value(text);
    ASSERT_TRUE(tree.ok()) << tree.error();
    expect_same(P::value_ref(*tree), "borrowed value");
    expect_same(P::content(json::content_from_value_ref(*tree)), "content from value");
    expect_same(P::value(std::move(*tree)), "taken value");
    json::Reader reader(text);
    Result<json::Content> buffered = reader.read_content();
    ASSERT_TRUE(buffered.ok()) << buffered.error();
    expect_same(P::content(std::move(*buffered)), "content from text");
  }
  // The value writer's tree read back directly, without text in between.
  Result<Record> direct = P::value(P::to_value(record));
  ASSERT_TRUE(direct.ok()) << direct.error();
  EXPECT_TRUE(*direct == record) << "value written and read back";
}

}  // namespace tarnu::ledger::testing
