// Test helper for the capture records: a table of inputs, each read on every
// input path of the record codec (json/record_paths.hpp) with what each path
// must answer, and for accepted inputs the compact text the record writes
// back. A round trip writes a record with every writer and reads each text
// back on every path.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/record_paths.hpp"

namespace tarnu::capture::testing {

using json::testing::Expect;
using json::testing::Path;
using json::testing::Readers;

struct Case {
  std::string_view what;
  std::string input;
  Expect expect;         // "" on a path means the read succeeds
  std::string written{};  // compact text of the accepted record, when checked
};

// An input every path accepts, written back as `written`.
inline Case accepted(std::string_view what, std::string input, std::string written) {
  return Case{what, std::move(input), Expect{"", ""}, std::move(written)};
}

template <class R>
std::string compact(const R& rec) {
  return json::testing::compact_text(rec);
}

template <class R>
void check_cases(const Readers<R>& readers, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (Path path : json::testing::kAllPaths) {
      SCOPED_TRACE(std::string(c.what) + " | " + json::testing::path_name(path) + " | " + c.input);
      Result<R> read = json::testing::read_via(readers, path, c.input);
      EXPECT_EQ(json::testing::outcome(read), json::testing::expected_on(c.expect, path));
      if (read.ok() && !c.written.empty()) {
        EXPECT_EQ(compact(*read), c.written);
      }
    }
  }
}

// Every writer's text (compact, indented, value tree printed) read back on
// every path gives the record unchanged, and so does the value tree itself.
template <class R>
void check_round_trip(const Readers<R>& readers, const R& rec) {
  const std::string texts[] = {json::testing::compact_text(rec), json::testing::pretty_text(rec),
                               json::testing::value_text(rec)};
  for (const std::string& text : texts) {
    for (Path path : json::testing::kAllPaths) {
      SCOPED_TRACE(std::string(json::testing::path_name(path)) + " | " + text);
      Result<R> read = json::testing::read_via(readers, path, text);
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_TRUE(*read == rec);
    }
  }
  Result<R> direct = readers.taken(json::record_to_value(rec));
  ASSERT_TRUE(direct.ok()) << direct.error();
  EXPECT_TRUE(*direct == rec);
}

}  // namespace tarnu::capture::testing
