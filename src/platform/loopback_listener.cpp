/*
 * Reads the kernel's two TCP tables into rows with 16-byte addresses and searches them by port or
 * by both ends of a connection. Text flows from read_table through parse_socket_table, which turns
 * IPv4 addresses into their mapped form, so the searches compare IPv4 and IPv6 rows in the same
 * way. Each query reads the tables afresh and no state is kept between calls.
 */
#include "platform/loopback_listener.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tarnu::platform {
namespace {

// The state column is hexadecimal: a listening socket shows 0A, which parses to 10.
constexpr int kListen = 10;

SocketAddress mapped_v4(const uint8_t bytes[4]) {
  SocketAddress a{};
  a[10] = 0xff;
  a[11] = 0xff;
  std::memcpy(a.data() + 12, bytes, 4);
  return a;
}

SocketAddress v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t bytes[4] = {a, b, c, d};
  return mapped_v4(bytes);
}

// Accepts the text only if all of it is one hexadecimal number that fits T: for a uint16_t, "1F90"
// gives 8080, while "12345" is out of range and fails, as does an empty text.
template <class T>
bool hex_number(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

// The kernel prints each 32-bit word of the address as a number in the
// machine's byte order; copying the number back gives the address bytes.
bool parse_endpoint(std::string_view text, bool ipv6, SocketAddress& address, uint16_t& port) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view hex = text.substr(0, colon);
  if (!hex_number(text.substr(colon + 1), port)) return false;
  size_t words = ipv6 ? 4 : 1;
  // Requiring exactly 8 or 32 digits keeps the loop within both the text and the 16-byte buffer.
  if (hex.size() != words * 8) return false;
  uint8_t bytes[16];
  for (size_t i = 0; i < words; ++i) {
    // On a little-endian machine "0100007F" becomes the number 0x0100007F, whose bytes in memory
    // are 7F 00 00 01, that is 127.0.0.1. The port is already a plain number and needs no such
    // step.
    uint32_t word = 0;
    if (!hex_number(hex.substr(i * 8, 8), word)) return false;
    std::memcpy(bytes + i * 4, &word, 4);
  }
  if (ipv6) {
    std::memcpy(address.data(), bytes, 16);
  } else {
    address = mapped_v4(bytes);
  }
  return true;
}

// The fields are views into `line`, so they are valid only as long as its text. Runs of blanks
// count as one separator, and trailing blanks add no empty field.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

Result<std::vector<SocketRow>> read_table(const char* path, bool ipv6) {
  std::ifstream in(path);
  // Without IPv6 in the kernel the tcp6 table is simply absent.
  if (!in) {
    if (ipv6) return std::vector<SocketRow>();
    return fail("无法读取本机连接表");
  }
  std::stringstream text;
  text << in.rdbuf();
  // The rows hold copies of the values, not views, so the text may go away on return.
  return parse_socket_table(text.str(), ipv6);
}

// An error in either table fails the whole query rather than giving a partial answer. The tables
// are read one after the other, so the rows are not a snapshot of one instant.
Result<std::vector<SocketRow>> read_both_tables() {
  Result<std::vector<SocketRow>> rows = read_table("/proc/net/tcp", false);
  if (!rows.ok()) return rows;
  Result<std::vector<SocketRow>> rows6 = read_table("/proc/net/tcp6", true);
  if (!rows6.ok()) return rows6;
  rows->insert(rows->end(), rows6->begin(), rows6->end());
  return rows;
}

}  // namespace

std::vector<SocketRow> parse_socket_table(std::string_view text, bool ipv6) {
  std::vector<SocketRow> rows;
  while (!text.empty()) {
    size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    // The heading starts with "sl", which has no colon, while a row starts with a slot number such
    // as "0:"; the test below drops the heading that way.
    std::vector<std::string_view> f = fields_of(line);
    // sl, local, remote, st, tx:rx, tr:when, retrnsmt, uid, timeout, inode
    if (f.size() < 10 || f[0].empty() || f[0].back() != ':') continue;
    SocketRow row;
    int state = 0;
    if (!parse_endpoint(f[1], ipv6, row.local, row.local_port) ||
        !parse_endpoint(f[2], ipv6, row.remote, row.remote_port) || !hex_number(f[3], state)) {
      continue;
    }
    row.state = state;
    // Uid and inode are printed in decimal, unlike the addresses, ports and state.
    auto [uid_end, uid_ec] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), row.uid);
    auto [inode_end, inode_ec] = std::from_chars(f[9].data(), f[9].data() + f[9].size(), row.inode);
    if (uid_ec != std::errc() || inode_ec != std::errc() || uid_end != f[7].data() + f[7].size() ||
        inode_end != f[9].data() + f[9].size()) {
      continue;
    }
    rows.push_back(row);
  }
  return rows;
}

std::optional<SocketAddress> socket_address(std::string_view ip) {
  std::string text(ip);
  uint8_t bytes[16];
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return mapped_v4(bytes);
  SocketAddress a{};
  if (inet_pton(AF_INET6, text.c_str(), a.data()) == 1) return a;
  return std::nullopt;
}

std::string address_text(const SocketAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  bool is_v4 = std::all_of(address.begin(), address.begin() + 10, [](uint8_t b) { return b == 0; }) &&
               address[10] == 0xff && address[11] == 0xff;
  // A mapped address is printed in dotted form, even when its row came from the tcp6 table.
  if (is_v4) {
    inet_ntop(AF_INET, address.data() + 12, text, sizeof text);
  } else {
    inet_ntop(AF_INET6, address.data(), text, sizeof text);
  }
  return text;
}

Result<std::vector<LoopbackListener>> loopback_listeners(uint16_t port) {
  Result<std::vector<SocketRow>> rows = read_both_tables();
  if (!rows.ok()) return rows.take_error();
  const SocketAddress loopback = v4(127, 0, 0, 1);
  const SocketAddress any_v4 = v4(0, 0, 0, 0);
  // All zero bytes, which is [::]; it differs from any_v4, whose mapped form has 0xff in bytes 10
  // and 11.
  const SocketAddress any_v6{};
  std::vector<LoopbackListener> found;
  for (const SocketRow& row : *rows) {
    if (row.state != kListen || row.local_port != port) continue;
    // [::] takes IPv4 connections too unless it is IPv6-only, which the
    // table does not show: counted as able to.
    if (row.local != loopback && row.local != any_v4 && row.local != any_v6) continue;
    found.push_back(LoopbackListener{address_text(row.local), row.uid, row.inode});
  }
  return found;
}

Result<std::optional<uint32_t>> connection_server_uid(std::string_view local_ip, uint16_t local_port,
                                                      std::string_view remote_ip, uint16_t remote_port) {
  std::optional<SocketAddress> local = socket_address(local_ip);
  std::optional<SocketAddress> remote = socket_address(remote_ip);
  // An address that does not parse gives the same empty answer as a missing row; only unreadable
  // tables are an error.
  if (!local || !remote) return std::optional<uint32_t>();
  Result<std::vector<SocketRow>> rows = read_both_tables();
  if (!rows.ok()) return rows.take_error();
  for (const SocketRow& row : *rows) {
    if (row.state == kListen) continue;
    if (row.local == *remote && row.local_port == remote_port && row.remote == *local &&
        row.remote_port == local_port) {
      return std::optional<uint32_t>(row.uid);
    }
  }
  return std::optional<uint32_t>();
}

}  // namespace tarnu::platform
