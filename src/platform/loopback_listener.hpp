// The kernel's TCP socket tables (/proc/net/tcp and /proc/net/tcp6), read
// for two questions about loopback services: which listening sockets could
// take a connection to 127.0.0.1:port (bound there, to 0.0.0.0 or to [::]),
// with their owners' uids and inodes; and which uid owns the server side of
// one of our own connections. An accepted socket carries its listener's
// uid, so that answer names whoever bound the port. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace tarnu::platform {

// An address in IPv6 form; IPv4 addresses as ::ffff:a.b.c.d, so that the
// two tables compare directly.
using SocketAddress = std::array<uint8_t, 16>;

struct SocketRow {
  SocketAddress local{};
  uint16_t local_port = 0;
  SocketAddress remote{};
  uint16_t remote_port = 0;
  int state = 0;  // 10 is LISTEN, 1 ESTABLISHED
  uint32_t uid = 0;
  uint64_t inode = 0;
};

struct LoopbackListener {
  std::string address;  // "127.0.0.1", "0.0.0.0", "::", "::ffff:127.0.0.1"
  uint32_t uid = 0;
  uint64_t inode = 0;
};

// The rows of one table's text; lines that do not read are skipped.
std::vector<SocketRow> parse_socket_table(std::string_view text, bool ipv6);

// "127.0.0.1" or "::1" as a SocketAddress; none when it is neither form.
std::optional<SocketAddress> socket_address(std::string_view ip);
std::string address_text(const SocketAddress& address);

// Listening sockets that could take 127.0.0.1:port, from both tables.
Result<std::vector<LoopbackListener>> loopback_listeners(uint16_t port);

// The uid owning the far end of our connection local -> remote (the row
// whose local end is our remote one and whose remote end is ours); none
// when no such row exists.
Result<std::optional<uint32_t>> connection_server_uid(std::string_view local_ip, uint16_t local_port,
                                                      std::string_view remote_ip, uint16_t remote_port);

}  // namespace tarnu::platform
