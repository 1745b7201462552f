/*
 * Decides from raw bytes where a request's head ends and where a chunked body ends, and words the
 * reply for a head that is refused. scan_request_head keeps no state and starts from the first
 * byte on each call, so a caller with more bytes passes the whole text again; ChunkedBodyScan
 * remembers its place and goes on from there. RequestHead::length joins the two, being the offset
 * at which the body begins. Both take a line as ended only by CRLF, and both answer Incomplete
 * while more bytes could still make the input whole.
 */
#include "http/request_head.hpp"

#include <algorithm>

namespace tarnu::http {
namespace {

// Folds ASCII letters by hand, so the locale has no say. The sizes are compared first because
// std::equal reads b for the whole length of a.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// A header name is a token: no blanks (a blank before the colon is how one
// header hides behind another), no separators, no control bytes.
bool is_token(std::string_view name) {
  constexpr std::string_view kSpecial = "!#$%&'*+-.^_`|~";
  // The empty test is needed because all_of accepts an empty range. A folded continuation line
  // fails here too, its leading blank being part of the name.
  return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kSpecial.find(c) != std::string_view::npos;
  });
}

std::string_view trim_blanks(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

bool all_digits(std::string_view value) {
  return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A length of digits, counted up to the largest value.
uint64_t length_of(std::string_view digits) {
  uint64_t value = 0;
  for (char c : digits) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so the sum cannot wrap. With value at 1844674407370955161, a
    // digit 5 still passes and gives UINT64_MAX exactly, while a digit 6 lowers the bound to
    // 1844674407370955160 and the count saturates.
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A chunk-size line longer than this is no framing a client writes.
constexpr size_t kMaxChunkLineBytes = 4096;
// Fifteen hexadecimal digits are 60 bits, so a chunk size cannot overflow its uint64_t. Leading
// zeros count as digits too.
constexpr size_t kMaxChunkSizeDigits = 15;

HeadScan with_status(HeadStatus status) {
  HeadScan scan;
  scan.status = status;
  return scan;
}

}  // namespace

HeadScan scan_request_head(std::string_view bytes) {
  HeadScan scan;
  RequestHead& head = scan.head;
  bool request_line = true;
  bool seen_host = false, seen_authorization = false, seen_expect = false;
  size_t headers = 0, content_lengths = 0, transfer_encodings = 0;
  bool only_chunked = true;
  size_t pos = 0;
  for (;;) {
    const size_t lf = bytes.find('\n', pos);
    // A line too long for the caps is refused as soon as it is, ended or not.
    const size_t line_bytes = lf == std::string_view::npos ? bytes.size() - pos + 1 : lf - pos + 1;
    // Without a line feed, line_bytes is what has come plus the line feed still due: 8191
    // unfinished bytes may yet make a line of 8192, while 8192 of them are refused now.
    if (line_bytes > kMaxHeadLineBytes) {
      return with_status(request_line ? HeadStatus::UriTooLong : HeadStatus::TooLarge);
    }
    if (pos + line_bytes > kMaxHeadBytes) return with_status(HeadStatus::TooLarge);
    if (lf == std::string_view::npos) return with_status(HeadStatus::Incomplete);

    std::string_view line = bytes.substr(pos, lf - pos);
    pos = lf + 1;
    // Every line ends with CRLF; a bare CR or NUL inside one is read
    // differently by different parsers.
    if (line.empty() || line.back() != '\r') return with_status(HeadStatus::BadFraming);
    line.remove_suffix(1);
    // The length 2 is given because a plain literal would end at its NUL and leave only the CR to
    // be searched for.
    if (line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) {
      return with_status(HeadStatus::BadFraming);
    }
    if (request_line) {
      if (line.empty()) return with_status(HeadStatus::BadFraming);
      request_line = false;
      const size_t first_space = line.find(' ');
      // A request line without a space is not refused here; method and target just stay empty.
      if (first_space != std::string_view::npos) {
        head.method = line.substr(0, first_space);
        const std::string_view rest = line.substr(first_space + 1);
        head.target = rest.substr(0, rest.find(' '));
      }
      continue;
    }
    if (line.empty()) break;  // the blank line: the head is whole

    if (++headers > kMaxHeaderCount) return with_status(HeadStatus::TooLarge);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
      return with_status(HeadStatus::BadFraming);
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    if (same_name(name, "Content-Length")) {
      // A repeat overwrites the length, but that value never gets out: a count above one is
      // refused after the loop, even when the values agree.
      ++content_lengths;
      if (!all_digits(value)) return with_status(HeadStatus::BadFraming);
      head.content_length = length_of(value);
    } else if (same_name(name, "Transfer-Encoding")) {
      ++transfer_encodings;
      only_chunked = only_chunked && value == "chunked";
    } else if (same_name(name, "Host") && !seen_host) {
      // A flag, not a test for an empty host, so that a first Host with an empty value still shuts
      // out a later one.
      seen_host = true;
      head.host = value;
    } else if (same_name(name, "Origin") && !head.has_origin) {
      head.has_origin = true;
      head.origin = value;
    } else if (same_name(name, "Authorization") && !seen_authorization) {
      seen_authorization = true;
      head.authorization = value;
    } else if (same_name(name, "Expect") && !seen_expect) {
      seen_expect = true;
      head.expects_continue = value == "100-continue";
    }
  }
  // One reading of the body's length, or the bytes after it could be taken
  // for a request of their own.
  if (content_lengths > 1) return with_status(HeadStatus::BadFraming);
  if (transfer_encodings > 0 && (transfer_encodings > 1 || !only_chunked || content_lengths > 0)) {
    return with_status(HeadStatus::BadFraming);
  }
  scan.status = HeadStatus::Complete;
  head.length = pos;
  head.chunked = transfer_encodings > 0;
  return scan;
}

// Each turn skips chunk data or consumes one whole line; a line without its end leaves next_ where
// it is for the next call. For "5\r\nhello\r\n0\r\n\r\n" next_ goes to 3, 8, 10, 13 and 15, then
// the answer is Complete.
ChunkedBodyScan::Status ChunkedBodyScan::advance(std::string_view body) {
  for (;;) {
    if (data_left_ > 0) {
      const uint64_t here = body.size() - next_;
      const uint64_t skipped = std::min(here, data_left_);
      next_ += static_cast<size_t>(skipped);
      data_left_ -= skipped;
      // Stopping here keeps a line feed inside the data from being taken for the end of a line.
      if (data_left_ > 0) return Status::Incomplete;
      after_data_ = true;
    }
    const size_t lf = body.find('\n', next_);
    if (lf == std::string_view::npos) {
      return body.size() - next_ > kMaxChunkLineBytes ? Status::Broken : Status::Incomplete;
    }
    std::string_view line = body.substr(next_, lf - next_);
    if (line.size() + 1 > kMaxChunkLineBytes || line.empty() || line.back() != '\r') return Status::Broken;
    line.remove_suffix(1);
    next_ = lf + 1;
    if (trailers_) {
      if (line.empty()) return Status::Complete;
      continue;
    }
    if (after_data_) {
      // The CRLF that ends a chunk's data.
      if (!line.empty()) return Status::Broken;
      after_data_ = false;
      continue;
    }
    size_t digits = 0;
    uint64_t size = 0;
    while (digits < line.size() && hex_value(line[digits]) >= 0) {
      size = size * 16 + static_cast<uint64_t>(hex_value(line[digits]));
      if (++digits > kMaxChunkSizeDigits) return Status::Broken;
    }
    // "1A;x=1" stops at the ";" with size 26. A blank after the digits is Broken, and so is a line
    // with none.
    if (digits == 0 || (digits < line.size() && line[digits] != ';')) return Status::Broken;
    if (size == 0) {
      trailers_ = true;
    } else {
      data_left_ = size;
    }
  }
}

std::string head_refusal_reply(HeadStatus status) {
  std::string_view line, body;
  switch (status) {
    case HeadStatus::TooLarge:
      line = "431 Request Header Fields Too Large", body = "Request header fields too large";
      break;
    case HeadStatus::UriTooLong: line = "414 URI Too Long", body = "URI too long"; break;
    case HeadStatus::Incomplete:
    case HeadStatus::Complete:
    case HeadStatus::BadFraming: line = "400 Bad Request", body = "Bad request"; break;
  }
  return "HTTP/1.1 " + std::string(line) +
         "\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

}  // namespace tarnu::http
