// The capture records: a Capture (one raw input waiting for or carrying a
// proposal) and a CaptureRequest (a website account to capture, the
// argument `request` of capture_website_account) and their key tables,
// read and written by the record codec (json/record.hpp).
//
// A CaptureRequest is only ever read: it is never stored or written out.
// The forms accept any text; what the values may be is the capture engine's
// rule. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"

namespace tarnu::capture {

struct Capture {
  std::string id, raw_text, input_type, timestamp, status;
  friend bool operator==(const Capture&, const Capture&) = default;
};

struct CaptureRequest {
  std::string title, url;
  std::optional<std::string> favicon;  // an empty text stays an empty text
  std::string identity_id;
  friend bool operator==(const CaptureRequest&, const CaptureRequest&) = default;
};

// --- Key tables -----------------------------------------------------------------

// Five required texts, always written.
constexpr auto json_record_of(json::RecordTag<Capture>) {
  using namespace json;
  return record<Capture>("Capture", key<Text>("id", &Capture::id), key<Text>("rawText", &Capture::raw_text),
                         key<Text>("inputType", &Capture::input_type), key<Text>("timestamp", &Capture::timestamp),
                         key<Text>("status", &Capture::status));
}

// favicon: absent or null is none, but the array form needs its element
// (which may be null), so [title, url] fails at position 2.
constexpr auto json_record_of(json::RecordTag<CaptureRequest>) {
  using namespace json;
  return record<CaptureRequest>("CaptureRequest", key<Text>("title", &CaptureRequest::title),
                                key<Text>("url", &CaptureRequest::url),
                                key<OptionalText>("favicon", &CaptureRequest::favicon).optional(),
                                key<Text>("identityId", &CaptureRequest::identity_id));
}

// A CaptureRequest from a borrowed value, an object read in place.
Result<CaptureRequest> capture_request_from_value_ref(const json::Value& v);

// The argument `arg` (`request` for capture_website_account) of the window
// command `command`, read in place from the command's arguments. Failures:
// "invalid args `request` for command `capture_website_account`: {cause}",
// the cause being "command capture_website_account missing required key
// request" when the key is absent (or the arguments are not an object), or
// the reader's text.
Result<CaptureRequest> capture_request_command_arg(std::string_view command, std::string_view arg,
                                                   const json::Object& args);
Result<CaptureRequest> capture_request_command_arg(std::string_view command, std::string_view arg,
                                                   const json::Value& args);

}  // namespace tarnu::capture

TARNU_JSON_EXTERN_RECORD(tarnu::capture::Capture);
TARNU_JSON_EXTERN_RECORD(tarnu::capture::CaptureRequest);
