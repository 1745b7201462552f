// A raw HTTP/1.1 client over loopback sockets that shows exactly what the
// server sent: status, headers (names in lower case), body, and whether the
// server closed the connection after the reply. For the web server's tests
// and its benchmark; one connection per caller thread.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_port.hpp"

namespace tarnu::http::testing {

// A port that was free a moment ago.
inline uint16_t free_port() { return tarnu::testing::free_loopback_port(); }

inline int connect_to(uint16_t port, bool ipv6 = false) {
  int sock = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  int rc;
  if (ipv6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    rc = ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    rc = ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (rc != 0) {
    ::close(sock);
    return -1;
  }
  return sock;
}

// A connection over 127.0.0.1 whose receive window is `window` bytes, set
// before it connects: a reply larger than that waits for room at once.
inline int connect_with_window(uint16_t port, int window) {
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(sock);
    return -1;
  }
  return sock;
}

inline bool send_all(int sock, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

struct Reply {
  int status = 0;                                   // 0: no reply at all
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool closed = false;  // the server closed the connection after the reply

  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
};

// How long a client that expects an answer waits for the next byte: only a
// broken server comes near it, never a slow run (a sanitizer's, a loaded
// machine's).
constexpr int kPatientQuietMs = 240000;

// Reads one reply (Content-Length framed) from `sock`, giving up when no
// byte comes for `quiet_ms`, then waits up to `close_wait_ms` to see whether
// the server closes the connection.
inline Reply read_reply(int sock, std::string& pending, int close_wait_ms = 1500, int quiet_ms = 10000) {
  Reply reply;
  auto fill = [&](int timeout_ms) {
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buffer[65536];
    ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<size_t>(n));
    return true;
  };
  size_t head_end;
  while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(quiet_ms)) return reply;
  }
  std::string head = pending.substr(0, head_end);
  pending.erase(0, head_end + 4);
  size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  if (status_line.size() >= 12) reply.status = std::atoi(status_line.c_str() + 9);
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t next = head.find("\r\n", pos);
    if (next == std::string::npos) next = head.size();
    std::string line = head.substr(pos, next - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t value_start = line.find_first_not_of(' ', colon + 1);
      reply.headers.emplace(name, value_start == std::string::npos ? "" : line.substr(value_start));
    }
    pos = next + 2;
  }
  size_t length = static_cast<size_t>(std::strtoull(reply.header("content-length").c_str(), nullptr, 10));
  pending.reserve(length);
  while (pending.size() < length) {
    if (!fill(quiet_ms)) break;
  }
  if (pending.size() <= length) {
    reply.body.swap(pending);
    pending.clear();
  } else {
    reply.body = pending.substr(0, length);
    pending.erase(0, length);
  }
  if (close_wait_ms > 0) {
    pollfd p{sock, POLLIN, 0};
    if (pending.empty() && ::poll(&p, 1, close_wait_ms) > 0) {
      char byte;
      ssize_t n = ::recv(sock, &byte, 1, MSG_PEEK);
      reply.closed = n <= 0;
    }
  }
  return reply;
}

// One request on a connection of its own.
inline Reply round_trip(uint16_t port, std::string_view request, int close_wait_ms = 1500, bool ipv6 = false,
                        int quiet_ms = 10000) {
  int sock = connect_to(port, ipv6);
  if (sock < 0) return {};
  send_all(sock, request);
  std::string pending;
  Reply reply = read_reply(sock, pending, close_wait_ms, quiet_ms);
  ::close(sock);
  return reply;
}

struct Header {
  std::string name, value;
};

inline std::string request_text(std::string_view method, std::string_view target, const std::vector<Header>& headers,
                                std::string_view body = {}, bool with_length = true) {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  for (const Header& h : headers) out += h.name + ": " + h.value + "\r\n";
  if (with_length && (!body.empty() || method == "POST"))
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

}  // namespace tarnu::http::testing
