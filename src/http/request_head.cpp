#include "http/request_head.hpp"

#include <algorithm>

namespace tarnu::http {
namespace {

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
  bool seen_host = false, seen_authorization = false;
  size_t headers = 0, content_lengths = 0, transfer_encodings = 0;
  bool only_chunked = true;
  size_t pos = 0;
  for (;;) {
    const size_t lf = bytes.find('\n', pos);
    // A line too long for the caps is refused as soon as it is, ended or not.
    const size_t line_bytes = lf == std::string_view::npos ? bytes.size() - pos + 1 : lf - pos + 1;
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
    if (line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) {
      return with_status(HeadStatus::BadFraming);
    }
    if (request_line) {
      if (line.empty()) return with_status(HeadStatus::BadFraming);
      request_line = false;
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
      ++content_lengths;
      if (!all_digits(value)) return with_status(HeadStatus::BadFraming);
    } else if (same_name(name, "Transfer-Encoding")) {
      ++transfer_encodings;
      only_chunked = only_chunked && value == "chunked";
    } else if (same_name(name, "Host") && !seen_host) {
      seen_host = true;
      head.host = value;
    } else if (same_name(name, "Origin") && !head.has_origin) {
      head.has_origin = true;
      head.origin = value;
    } else if (same_name(name, "Authorization") && !seen_authorization) {
      seen_authorization = true;
      head.authorization = value;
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
  return scan;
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
