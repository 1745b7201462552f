// The Capture form on every input path, and the CaptureRequest form read
// from a value tree and as the window command argument `request`.
#include "capture/capture_records.hpp"

#include <gtest/gtest.h>

#include "json/record_paths.hpp"

namespace tarnu::capture {
namespace {

using json::testing::accepted;
using json::testing::Case;
using json::testing::check_cases;
using json::testing::check_round_trip;

// Readers for every input path of `Capture`, shared by both `CaptureForm` tests. `CaptureRequest`
// has no such table here: its tests call its two read functions directly.
const json::testing::Readers<Capture> kCapture = json::testing::engine_readers<Capture>();

// Serves as input and as the expected written text, so its keys must stay in declaration order
// with no spaces, and the non-ASCII characters must come back unescaped.
const std::string kCaptureText =
    R"({"id":"c1","rawText":"交了 20 元","inputType":"text","timestamp":"2024-01-01","status":"PENDING"})";
// Tail of the unknown-key error. The keys are listed in declaration order, and a position, where a
// path reports one, follows this tail.
const std::string kCaptureKeys = ", expected one of `id`, `rawText`, `inputType`, `timestamp`, `status`";
// Used for arrays that are too short; arrays that are too long get other texts.
const std::string kCaptureShort = ", expected struct Capture with 5 elements";

// Accepted rows are read on each path and written back compactly, so reordered keys and the array
// form must both end up as `kCaptureText`. Rejected rows give the error per path: the first text
// carries a position, the following ones do not.
TEST(CaptureForm, EveryPath) {
  // Columns count from 1 and mark where reading stopped: in `{"captureId":"c1"}` the brace is 1
  // and the key's closing quote is 12. A parsed tree has lost the document's order and repeats.
  // With `{"zzz":1,"id":5}` the text reader stops at `zzz`, while the tree yields `id` first and
  // fails on the 5. Of two `id` keys the tree keeps one, so the next complaint is the missing
  // `rawText`.
  check_cases(
      kCapture,
      {
          accepted("declaration order", kCaptureText, kCaptureText),
          accepted(
              "any order",
              R"({"status":"PENDING","timestamp":"2024-01-01","inputType":"text","rawText":"交了 20 元","id":"c1"})",
              kCaptureText),
          accepted("empty texts are kept and written",
                   R"({"id":"","rawText":"","inputType":"","timestamp":"","status":""})",
                   R"({"id":"","rawText":"","inputType":"","timestamp":"","status":""})"),
          accepted("array form", R"(["c1","交了 20 元","text","2024-01-01","PENDING"])", kCaptureText),
          {"missing keys reported in declaration order",
           R"({"rawText":"","inputType":"","timestamp":""})",
           {"missing field `id` at line 1 column 44", "missing field `id`"}},
          {"key of a proposal record",
           R"({"captureId":"c1"})",
           {"unknown field `captureId`" + kCaptureKeys + " at line 1 column 12",
            "unknown field `captureId`" + kCaptureKeys}},
          {"null text",
           R"({"rawText":null})",
           {"invalid type: null, expected a string at line 1 column 15", "invalid type: null, expected a string"}},
          {"number record",
           "5",
           {"invalid type: integer `5`, expected struct Capture at line 1 column 1",
            "invalid type: integer `5`, expected struct Capture"}},
          {"document order versus byte order",
           R"({"zzz":1,"id":5})",
           {"unknown field `zzz`" + kCaptureKeys + " at line 1 column 6",
            "invalid type: integer `5`, expected a string"}},
          {"repeated key",
           R"({"id":"a","id":"a"})",
           {"duplicate field `id` at line 1 column 14", "missing field `rawText`"}},
          {"four strings",
           R"(["a","b","c","d"])",
           {"invalid length 4" + kCaptureShort + " at line 1 column 17", "invalid length 4" + kCaptureShort}},
          {"six strings",
           R"(["a","b","c","d","e","f"])",
           {"trailing characters at line 1 column 22", "invalid length 6, expected fewer elements in array",
            "invalid length 6, expected 5 elements in sequence",
            "invalid length 6, expected 5 elements in sequence"}},
      });
}

TEST(CaptureForm, WritersAndRoundTrip) {
  // Positional: id, rawText, inputType, timestamp, status. The line break and quotes in rawText
  // make both writers escape.
  const Capture c{"c1", "line\n\"two\"", "voice", "2024-01-01T08:00:00+00:00", "CONFIRMED"};
  // The value tree prints its keys in byte order, so `inputType` comes before `rawText`, unlike
  // the direct writer below.
  EXPECT_EQ(json::to_compact_text(json::record_to_value(c)),
            R"({"id":"c1","inputType":"voice","rawText":"line\n\"two\"","status":"CONFIRMED",)"
            R"("timestamp":"2024-01-01T08:00:00+00:00"})");
  // The leading bracket shows that `write_record` appends to the string, leaves what is there
  // alone and closes nothing but its own object.
  std::string out = "[";
  json::write_record(out, c);
  EXPECT_EQ(out,
            R"([{"id":"c1","rawText":"line\n\"two\"","inputType":"voice","timestamp":"2024-01-01T08:00:00+00:00",)"
            R"("status":"CONFIRMED"})");
  check_round_trip(kCapture, c);
  check_round_trip(kCapture, Capture{});
}

// No position ever follows this tail, because the request is read from a value that is already
// parsed.
const std::string kRequestKeys = ", expected one of `title`, `url`, `favicon`, `identityId`";

// An absent and a null favicon both become nullopt, while an empty string stays a present, empty
// value. Only the object form may leave the favicon out: an array needs all four elements, so
// `["T","u"]` fails with length 2.
TEST(CaptureRequestForm, FromValue) {
  struct RequestCase {
    const char* what;
    std::string input;
    std::string error;  // "" when accepted
    // Compared only when the read succeeds, so rejected rows leave it out.
    CaptureRequest expect{};
  } cases[] = {
      {"favicon absent",
       R"({"title":"T","url":"https://a.example","identityId":"e1"})",
       "",
       {"T", "https://a.example", std::nullopt, "e1"}},
      {"favicon null",
       R"({"title":"T","url":"u","favicon":null,"identityId":"e1"})",
       "",
       {"T", "u", std::nullopt, "e1"}},
      {"empty favicon stays empty",
       R"({"title":"T","url":"u","favicon":"","identityId":"e1"})",
       "",
       {"T", "u", std::string(), "e1"}},
      {"repeated title in the parsed text keeps the last",
       R"({"title":"a","title":"b","url":"u","identityId":"e"})",
       "",
       {"b", "u", std::nullopt, "e"}},
      {"array form with null favicon", R"(["T","u",null,"e1"])", "", {"T", "u", std::nullopt, "e1"}},
      {"number favicon", R"({"title":"T","url":"u","favicon":5,"identityId":"e1"})",
       "invalid type: integer `5`, expected a string"},
      {"the bridge's spelling", R"({"title":"T","url":"u","identity_id":"e1"})",
       "unknown field `identity_id`" + kRequestKeys},
      {"missing identityId", R"({"title":"T","url":"u"})", "missing field `identityId`"},
      {"three elements", R"(["T","u",null])", "invalid length 3, expected struct CaptureRequest with 4 elements"},
      {"favicon needs its element", R"(["T","u"])",
       "invalid length 2, expected struct CaptureRequest with 4 elements"},
      {"not a record", "5", "invalid type: integer `5`, expected struct CaptureRequest"},
      {"five elements", R"(["T","u",null,"e","x"])", "invalid length 5, expected fewer elements in array"},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Repeated keys are settled here, before the record reader runs: titles "a" and "b" leave "b",
    // and no duplicate error can arise.
    Result<json::Value> v = json::parse_value(c.input);
    ASSERT_TRUE(v.ok());
    Result<CaptureRequest> r = capture_request_from_value_ref(*v);
    // Success counts as an empty error, so one comparison covers both outcomes and a wrong one
    // prints its text.
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error);
    if (r.ok()) {
      EXPECT_TRUE(*r == c.expect);
    }
  }
}

// A null `request` counts as present: it gets the reader's type error, not the missing-key one.
// The accepted row checks only that there is no error, not the fields.
TEST(CaptureRequestForm, CommandArgument) {
  // Each failure starts with this text, whether the key is missing or the record reader refused
  // the value.
  const std::string prefix = "invalid args `request` for command `capture_website_account`: ";
  struct ArgCase {
    const char* what;
    std::string args;
    std::string error;
  } cases[] = {
      {"present", R"({"request":{"title":"T","url":"u","identityId":"e"}})", ""},
      {"absent", "{}", prefix + "command capture_website_account missing required key request"},
      {"reader's text", R"({"request":{"title":"T","url":"u","identity_id":"e"}})",
       prefix + "unknown field `identity_id`" + kRequestKeys},
      {"null", R"({"request":null})", prefix + "invalid type: null, expected struct CaptureRequest"},
  };
  for (const ArgCase& c : cases) {
    SCOPED_TRACE(c.what);
    Result<json::Value> args = json::parse_value(c.args);
    ASSERT_TRUE(args.ok());
    Result<CaptureRequest> r = capture_request_command_arg("capture_website_account", "request", *args);
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error);
    // The same arguments passed as the object instead of the whole value must give the identical
    // result.
    Result<CaptureRequest> o = capture_request_command_arg("capture_website_account", "request", args->as_object());
    EXPECT_EQ(o.ok() ? "" : o.error(), c.error);
  }
}

}  // namespace
}  // namespace tarnu::capture
