// The host's JSON against the application's core: every message the host
// relays is written byte for byte as the application's compact writer
// writes the same value, and the host refuses what the core refuses. Also
// the host's socket places against the shared table.
#include "host_json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host_bridge.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/socket_place_cases.hpp"

namespace tarnu::native_host {
namespace {

std::string nested(int levels, const std::string& inner = "0") {
  return std::string(static_cast<size_t>(levels), '[') + inner + std::string(static_cast<size_t>(levels), ']');
}

std::string host_written(const std::string& text) {
  JsonValue v;
  if (!parse_json(text, v)) return "<refused>";
  std::string out;
  write_json(v, out);
  return out;
}

std::string core_written(const std::string& text) {
  Result<json::Value> v = json::parse_value(text, 128);
  return v.ok() ? json::to_compact_text(*v) : "<refused>";
}

TEST(HostJson, WritesWhatTheApplicationsCoreWrites) {
  const std::vector<std::string> messages = {
      // Integers of every kind and doubles in both notations.
      "[0,1,18446744073709551615,18446744073709551616,-1,-9223372036854775808,-9223372036854775809]",
      "[-0,0.0,-0.0,1.0,1e2,100,1E2,1.5e300,1e15,1e16,123456789012345678,0.1,0.00001,0.000001,1e-7]",
      "[2.5e-5,-3.75,1.7976931348623157e308,5e-324,1e-400,-1e-400,4.9406564584124654e-324,0.30000000000000004]",
      "[12345678901234567890123,1.0000000000000002,9007199254740993,-18446744073709551616]",
      // Text escapes, raw UTF-8 and escaped code points.
      R"(["a\"b\\c\/d","\b\f\n\r\t","\u0000\u001f\u007f","é€😀","\u00e9\u20ac\ud83d\ude00","\u2028"])",
      "[\"\x7f\"]",
      // Keys sorted at every depth, the last of repeated keys kept.
      R"({"b":1,"a":{"d":2,"c":3},"b":{"z":[{"y":1,"x":2}]}})",
      R"({"é":1,"e":2,"E":3,"":4,"a\u0000":5,"a":6})",
      R"({"k":1,"k":2,"k":[3]})",
      // Literals, empties and whitespace.
      " { \"t\" : true ,\n\"f\":false,\r\"n\":null,\t\"e\":[],\"o\":{} } ",
      // The deepest values allowed: 128 levels, and 128 with an object.
      nested(128),
      "{\"a\":" + nested(127) + "}",
  };
  for (const std::string& m : messages) {
    SCOPED_TRACE(m.substr(0, 80));
    const std::string core = core_written(m);
    ASSERT_NE(core, "<refused>");
    EXPECT_EQ(host_written(m), core);
  }
}

TEST(HostJson, RefusesWhatTheApplicationsCoreRefuses) {
  const std::vector<std::string> refused = {
      "",
      " ",
      "nul",
      "[1,]",
      "{\"a\":1,}",
      "[1 2]",
      "{\"a\" 1}",
      "{1:2}",
      "01",
      "-",
      "1.",
      ".5",
      "1e",
      "+1",
      "1e400",
      "-1e400",
      "NaN",
      "Infinity",
      "[1]x",
      "[1][2]",
      "\"a",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\ud83d\"",
      "\"\\ude00\"",
      "\"\\ud83dx\"",
      "\"\x01\"",
      "\"\xff\"",
      "\"\xc0\xaf\"",
      "\"\xed\xa0\x80\"",
      "\"\xf4\x90\x80\x80\"",
      "\"\xe2\x82\"",
      "'a'",
      "[\"tab\there\"]",
      nested(129),
      "{\"a\":" + nested(128) + "}",
  };
  for (const std::string& m : refused) {
    SCOPED_TRACE(m.substr(0, 80));
    EXPECT_EQ(core_written(m), "<refused>");
    EXPECT_EQ(host_written(m), "<refused>");
  }
}

TEST(HostSocketPlaces, FollowTheSharedTable) {
  ASSERT_EQ(::geteuid(), 0u) << "the table hands directories to another uid";
  const std::string scratch = test_support::make_scratch_root("tarnu-host-places");
  int n = 0;
  for (const test_support::PlaceCase& c : test_support::socket_place_cases()) {
    SCOPED_TRACE(c.name);
    const std::string root = scratch + "/" + std::to_string(n++);
    std::filesystem::create_directory(root);
    std::string runtime_dir, tmp_root;
    c.prepare(root, runtime_dir, tmp_root);
    std::vector<std::string> expected;
    for (test_support::Place p : c.client) expected.push_back(test_support::place_path(p, runtime_dir, tmp_root));
    EXPECT_EQ(bridge_socket_candidates(runtime_dir, tmp_root, ::geteuid()), expected);
  }
  std::filesystem::remove_all(scratch);
}

}  // namespace
}  // namespace tarnu::native_host
