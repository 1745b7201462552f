// The request-head scan alone: where a head ends, the caps on its size, one
// reading of its body's length, and the raw values of Host, Origin and
// Authorization that the transport rules compare.

#include <gtest/gtest.h>

#include <string>

#include "http/request_head.hpp"

namespace tarnu::http {
namespace {

// Feeds raw request bytes to scan_request_head and checks the status, the head's length and the
// header values it reports. This helper supplies a request line and the closing blank line, so the
// lines passed in must carry their own CRLF. Cases that need an unfinished head or a different
// request line spell out their bytes instead. Each scan starts from the whole text, with nothing
// carried over from an earlier call.
std::string head_with(const std::string& lines) { return "POST /api/invoke HTTP/1.1\r\n" + lines + "\r\n"; }

// Names differ by index, so the count cap is tested without repeated names. With 10 headers of
// 7000 bytes each line is 7007 bytes, 70,070 in all: every line and the count are within their
// caps, and only the total is too large.
std::string numbered_headers(size_t count, size_t value_bytes = 1) {
  std::string lines;
  for (size_t i = 0; i < count; ++i)
    lines += "X-" + std::to_string(i) + ": " + std::string(value_bytes, 'v') + "\r\n";
  return lines;
}

// A head is Incomplete only while more bytes could still make it whole. Broken framing and passed
// caps are final, and the caps apply even before the blank line arrives, so a sender can't grow a
// head without end. An overlong request line has its own status, UriTooLong, apart from TooLarge
// for header lines.
TEST(RequestHeadScan, StatusOfEachForm) {
  struct Case {
    const char* name;
    // A std::string, because one case holds a NUL. Its length, 11, is given explicitly; built from
    // a plain literal, the text would stop at the NUL and the case would test something else.
    std::string bytes;
    // The line cap counts the CRLF: "X: " is 3 bytes and the line end 2, so 8187 letters make
    // exactly 8192 and still pass, while one more is refused.
    HeadStatus status;
  } cases[] = {
      {"nothing yet", "", HeadStatus::Incomplete},
      {"request line only", "GET / HTTP/1.1\r\n", HeadStatus::Incomplete},
      {"one CRLF short", "GET / HTTP/1.1\r\nHost: a\r\n", HeadStatus::Incomplete},
      {"the last LF missing", "GET / HTTP/1.1\r\nHost: a\r\n\r", HeadStatus::Incomplete},
      {"whole", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", HeadStatus::Complete},
      {"whole, body bytes behind it", "GET / HTTP/1.1\r\nHost: a\r\n\r\n{\"x\":1}", HeadStatus::Complete},
      {"no headers at all", "GET / HTTP/1.1\r\n\r\n", HeadStatus::Complete},
      {"empty request line", "\r\nGET / HTTP/1.1\r\n\r\n", HeadStatus::BadFraming},
      {"a line ended by LF", "GET / HTTP/1.1\nHost: a\r\n\r\n", HeadStatus::BadFraming},
      {"a bare CR inside a line", "GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n", HeadStatus::BadFraming},
      {"a NUL inside a value", head_with(std::string("Host: a\0b\r\n", 11)), HeadStatus::BadFraming},
      {"a line without a colon", head_with("Host a\r\n"), HeadStatus::BadFraming},
      {"an empty name", head_with(": a\r\n"), HeadStatus::BadFraming},
      {"a folded line", head_with("Host: a\r\n b\r\n"), HeadStatus::BadFraming},
      {"a blank before the colon", head_with("Host : a\r\n"), HeadStatus::BadFraming},
      // Body framing.
      {"a length", head_with("Content-Length: 12\r\n"), HeadStatus::Complete},
      {"chunks", head_with("Transfer-Encoding: chunked\r\n"), HeadStatus::Complete},
      {"chunks, blanks around the value", head_with("Transfer-Encoding:  chunked \t\r\n"), HeadStatus::Complete},
      {"length and chunks", head_with("Content-Length: 12\r\nTransfer-Encoding: chunked\r\n"),
       HeadStatus::BadFraming},
      {"chunks and length, names in another case", head_with("transfer-encoding: chunked\r\ncontent-length: 12\r\n"),
       HeadStatus::BadFraming},
      {"a list of codings", head_with("Transfer-Encoding: gzip, chunked\r\n"), HeadStatus::BadFraming},
      {"chunked in capitals", head_with("Transfer-Encoding: CHUNKED\r\n"), HeadStatus::BadFraming},
      {"an empty coding", head_with("Transfer-Encoding: \r\n"), HeadStatus::BadFraming},
      {"two coding headers", head_with("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"),
       HeadStatus::BadFraming},
      {"two lengths, equal", head_with("Content-Length: 5\r\nContent-Length: 5\r\n"), HeadStatus::BadFraming},
      {"a signed length", head_with("Content-Length: -1\r\n"), HeadStatus::BadFraming},
      {"an empty length", head_with("Content-Length:\r\n"), HeadStatus::BadFraming},
      {"a length in hex", head_with("Content-Length: 0x10\r\n"), HeadStatus::BadFraming},
      // Caps.
      {"100 headers", head_with(numbered_headers(100)), HeadStatus::Complete},
      {"101 headers", head_with(numbered_headers(101)), HeadStatus::TooLarge},
      {"101 headers, the head unfinished", "GET / HTTP/1.1\r\n" + numbered_headers(101), HeadStatus::TooLarge},
      {"a line of exactly 8192 bytes", head_with("X: " + std::string(8192 - 5, 'a') + "\r\n"), HeadStatus::Complete},
      {"a line of 8193 bytes", head_with("X: " + std::string(8193 - 5, 'a') + "\r\n"), HeadStatus::TooLarge},
      {"an unfinished line past the cap", "GET / HTTP/1.1\r\nX: " + std::string(9000, 'a'), HeadStatus::TooLarge},
      {"a request line past the cap", "GET /" + std::string(8200, 'a') + " HTTP/1.1\r\n\r\n",
       HeadStatus::UriTooLong},
      {"an unfinished request line past the cap", "GET /" + std::string(9000, 'a'), HeadStatus::UriTooLong},
      {"lines within the cap, 70,000 bytes in all", head_with(numbered_headers(10, 7000)), HeadStatus::TooLarge},
  };
  for (const Case& c : cases) {
    HeadScan scan = scan_request_head(c.bytes);
    // The case name is printed on failure, since the raw bytes would be hard to tell apart.
    EXPECT_EQ(scan.status, c.status) << c.name;
  }
}

// The length includes the blank line's CRLF: 16 + 9 + 2 = 27 bytes here. Bytes of a following
// request must not be counted, or the body or next request would be read from the wrong place.
TEST(RequestHeadScan, LengthEndsAfterTheBlankLine) {
  const std::string head = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  EXPECT_EQ(scan_request_head(head + "GET /next HTTP/1.1\r\n").head.length, head.size());
}

TEST(RequestHeadScan, ValuesAreTheFirstOfTheirNameAsTheyArrived) {
  // Names match in any case and the first of each name wins, even when it is empty. Blanks around
  // a value are dropped, but %3A and %20 stay undecoded, so later comparisons see what was sent.
  HeadScan scan = scan_request_head(
      head_with("host: localhost%3A5011\r\nHost: other\r\nOrigin:\r\nOrigin: http://localhost:5011\r\n"
                "AUTHORIZATION:  Bearer%20abc \r\nAuthorization: Bearer x\r\n"));
  ASSERT_EQ(scan.status, HeadStatus::Complete);
  EXPECT_EQ(scan.head.host, "localhost%3A5011");
  // The flag is needed because an empty Origin and an absent one both leave the text empty; the
  // bare request below shows the absent form.
  EXPECT_TRUE(scan.head.has_origin);
  EXPECT_EQ(scan.head.origin, "");  // an empty Origin is an Origin
  EXPECT_EQ(scan.head.authorization, "Bearer%20abc");

  HeadScan bare = scan_request_head("GET / HTTP/1.1\r\n\r\n");
  // With no headers the flag stays false and host is empty rather than left unset.
  EXPECT_FALSE(bare.head.has_origin);
  EXPECT_EQ(bare.head.host, "");
}

}  // namespace
}  // namespace tarnu::http
