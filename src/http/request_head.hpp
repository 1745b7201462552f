// The head of one HTTP/1.1 request as it arrived, scanned by the local web
// server before the HTTP library parses it: whether it is whole, whether it
// stays inside the caps on header count and size, whether its body framing
// is unambiguous, and the raw values of the headers the transport rules
// compare byte for byte (the library drops empty values and decodes percent
// escapes in the rest). Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnu::http {

inline constexpr size_t kMaxHeadBytes = 65536;     // request line, headers and the blank line
inline constexpr size_t kMaxHeadLineBytes = 8192;  // one line with its CRLF
inline constexpr size_t kMaxHeaderCount = 100;

enum class HeadStatus {
  Incomplete,  // no blank line yet, and still inside the caps
  Complete,    // a whole head with one reading of its body's length
  TooLarge,    // 431: more headers, longer lines or more bytes than the caps
  UriTooLong,  // 414: the request line alone passes the line cap
  BadFraming,  // 400: a line not ended by CRLF, a malformed header, or two readings of the body's length
};

// The first header of each name (names without regard to ASCII case), its
// value without the blanks around it; absent headers are "".
struct RequestHead {
  size_t length = 0;  // bytes of the head, the blank line included
  std::string host;
  bool has_origin = false;
  std::string origin;
  std::string authorization;
};

struct HeadScan {
  HeadStatus status = HeadStatus::Incomplete;
  RequestHead head;  // for Complete
};

// Scans `bytes` from the start of a request. The body's length is read one
// way only: a Transfer-Encoding must be exactly one header "chunked" with no
// Content-Length beside it, a Content-Length one header of digits.
HeadScan scan_request_head(std::string_view bytes);

// The whole reply to a head refused by its scan: status line, a plain-text
// body, "Connection: close".
std::string head_refusal_reply(HeadStatus status);

}  // namespace tarnu::http
