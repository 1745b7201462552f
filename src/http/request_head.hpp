// The head of one HTTP/1.1 request as it arrived, scanned by the local web
// server before the HTTP library parses it: whether it is whole, whether it
// stays inside the caps on header count and size, whether its body framing
// is unambiguous, and the raw values of the headers the transport rules
// compare byte for byte (the library drops empty values and decodes percent
// escapes in the rest); and where a chunked body ends, so that the body can
// be received whole before the request is served. Pure functions and a
// scanner of one body; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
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
  // The request line's first two words ("" when it has fewer).
  std::string method, target;
  std::string host;
  bool has_origin = false;
  std::string origin;
  std::string authorization;
  // The body's framing: its stated length (the largest value for one too
  // large to count), or chunks; neither means no body.
  uint64_t content_length = 0;
  bool chunked = false;
  bool expects_continue = false;  // the first Expect header is "100-continue"
};

struct HeadScan {
  HeadStatus status = HeadStatus::Incomplete;
  RequestHead head;  // for Complete
};

// Scans `bytes` from the start of a request. The body's length is read one
// way only: a Transfer-Encoding must be exactly one header "chunked" with no
// Content-Length beside it, a Content-Length one header of digits.
HeadScan scan_request_head(std::string_view bytes);

// Finds where a chunked body ends as its bytes arrive, reading each byte
// once however often it is asked. The framing is the library's: a line of
// hexadecimal size (a ";" extension may follow), the data and CRLF, until a
// size of 0; then trailer lines up to an empty one.
class ChunkedBodyScan {
 public:
  enum class Status { Incomplete, Complete, Broken };
  // `body`: every byte of the body received so far (each call the same
  // start, as long or longer).
  Status advance(std::string_view body);

 private:
  size_t next_ = 0;         // where the next line starts, or the data goes on
  uint64_t data_left_ = 0;  // of the chunk being skipped
  bool after_data_ = false, trailers_ = false;
};

// The whole reply to a head refused by its scan: status line, a plain-text
// body, "Connection: close".
std::string head_refusal_reply(HeadStatus status);

}  // namespace tarnu::http
