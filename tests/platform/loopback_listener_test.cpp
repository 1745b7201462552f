// The socket tables: parsing the kernel's text, finding who listens on a
// loopback port, and who is on the far end of one of our connections.
#include "platform/loopback_listener.hpp"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/foreign_listener.hpp"

namespace tarnu::platform {
namespace {

// Excerpts of real tables: a listener on 127.0.0.1:11435 of uid 1000, one
// connection to it, a listener on 0.0.0.0:22, and lines that must not read.
constexpr std::string_view kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:2CAB 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 41237 1 0 100 0 0 "
    "10 0\n"
    "   1: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1822 1 0 100 0 0 10 "
    "0\n"
    "   2: 0100007F:2CAB 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 52011 1 0 20 4 30 "
    "10 -1\n"
    "   3: 0100007F:ZZZZ 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 9\n"
    "   4: 0100007F:2CAB\n";
// [::]:11435 of uid 65534, and a connection accepted on a dual-stack
// listener, whose ends read as ::ffff:127.0.0.1.
constexpr std::string_view kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000000000000:2CAB 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000 65534        0 77 1 0 100 0 0 10 0\n"
    "   1: 0000000000000000FFFF00000100007F:2CAB 0000000000000000FFFF00000100007F:D431 01 00000000:00000000 "
    "00:00000000 00000000 65534        0 78 1 0 20 4 30 10 -1\n";

// The excerpt has a header and five rows. Rows 0 to 2 are read, row 3 has no hex port, and row 4
// ends after the local address, so a bad line costs only itself and rows keep their order.
TEST(SocketTable, ParsesBothTablesIntoOneAddressForm) {
  std::vector<SocketRow> rows = parse_socket_table(kTcp, false);
  ASSERT_EQ(rows.size(), 3u) << "the header, the bad port and the short line are skipped";
  // The address column is a 32-bit word with the first octet lowest: 0100007F read from its end is
  // 7F 00 00 01, so 127.0.0.1.
  EXPECT_EQ(address_text(rows[0].local), "127.0.0.1");
  // Ports are plain hex, high digit first: 2CAB is 2*4096 + 12*256 + 171 = 11435.
  EXPECT_EQ(rows[0].local_port, 11435);
  // The state column is hex too: 0A is 10, a listening socket, while the 01 of the third row is an
  // established connection.
  EXPECT_EQ(rows[0].state, 10);
  EXPECT_EQ(rows[0].uid, 1000u);
  EXPECT_EQ(rows[0].inode, 41237u);
  EXPECT_EQ(address_text(rows[1].local), "0.0.0.0");
  EXPECT_EQ(rows[1].local_port, 22);
  EXPECT_EQ(rows[2].remote_port, 54321);
  EXPECT_EQ(rows[2].state, 1);

  std::vector<SocketRow> rows6 = parse_socket_table(kTcp6, true);
  ASSERT_EQ(rows6.size(), 2u);
  EXPECT_EQ(address_text(rows6[0].local), "::");
  EXPECT_EQ(rows6[0].uid, 65534u);
  // A dual-stack connection's ends compare equal to the IPv4 address.
  EXPECT_EQ(rows6[1].local, *socket_address("127.0.0.1"));
  EXPECT_EQ(rows6[1].remote, *socket_address("127.0.0.1"));
  EXPECT_EQ(rows6[1].remote_port, 54321);
}

TEST(SocketTable, AddressTexts) {
  EXPECT_EQ(address_text(*socket_address("::1")), "::1");
  EXPECT_EQ(address_text(*socket_address("127.0.0.1")), "127.0.0.1");
  // Only numeric addresses are read; a host name is not resolved.
  EXPECT_FALSE(socket_address("localhost").has_value());
  EXPECT_FALSE(socket_address("").has_value());
}

// A listening socket of this process; port 0 takes a free one.
struct OwnListener {
  OwnListener(int family, const char* address) {
    sock = ::socket(family, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (family == AF_INET6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      inet_pton(AF_INET6, address, &a.sin6_addr);
      ok = ::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      // The bind asked for port 0, so the port the kernel chose is known only by reading the bound
      // address back.
      socklen_t n = sizeof a;
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &n);
      port = ntohs(a.sin6_port);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      inet_pton(AF_INET, address, &a.sin_addr);
      ok = ::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      socklen_t n = sizeof a;
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &n);
      port = ntohs(a.sin_port);
    }
    // The listen is tried only after a successful bind, since Linux would give an unbound socket a
    // port of its own and hide the failure.
    ok = ok && ::listen(sock, 4) == 0;
    struct stat st {};
    ::fstat(sock, &st);
    // For a socket, fstat gives the same inode number that the kernel prints in its socket tables,
    // which lets a test match a row to this very socket.
    inode = st.st_ino;
  }
  ~OwnListener() { ::close(sock); }
  int sock = -1;
  bool ok = false;
  uint16_t port = 0;
  uint64_t inode = 0;
};

TEST(LoopbackListeners, FindsTheSocketsThatCouldTakeLoopbackConnections) {
  struct Case {
    int family;
    const char* bound;
    bool counts;
  };
  const Case cases[] = {
      {AF_INET, "127.0.0.1", true}, {AF_INET, "0.0.0.0", true},
      {AF_INET6, "::", true},       {AF_INET, "127.0.0.2", false},  // another loopback address
      {AF_INET6, "::1", false},
  };
  for (const Case& c : cases) {
    // The listener lives for one round, so its port is closed before the next case binds.
    OwnListener listener(c.family, c.bound);
    ASSERT_TRUE(listener.ok) << c.bound;
    Result<std::vector<LoopbackListener>> found = loopback_listeners(listener.port);
    ASSERT_TRUE(found.ok());
    if (!c.counts) {
      EXPECT_TRUE(found->empty()) << c.bound;
      continue;
    }
    ASSERT_EQ(found->size(), 1u) << c.bound;
    EXPECT_EQ((*found)[0].uid, ::getuid()) << c.bound;
    EXPECT_EQ((*found)[0].inode, listener.inode) << c.bound;
    EXPECT_EQ((*found)[0].address, c.bound);
  }
}

// Our local end and the listener's port: the far end's owner.
std::optional<uint32_t> server_uid_of(uint16_t port) {
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // The connection completes without an accept call, because the kernel finishes the handshake in
  // the listener's backlog.
  if (::connect(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(sock);
    return std::nullopt;
  }
  sockaddr_in mine{};
  socklen_t n = sizeof mine;
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&mine), &n);
  // The lookup has to run before the close, while the connection is still established. The kernel
  // picked the local port during connect, so it comes from getsockname.
  Result<std::optional<uint32_t>> uid = connection_server_uid("127.0.0.1", ntohs(mine.sin_port), "127.0.0.1", port);
  ::close(sock);
  // A failed lookup and a connection not found both come out empty, and an empty optional equals
  // no uid, so either one fails the callers' comparisons.
  return uid.ok() ? *uid : std::nullopt;
}

TEST(ConnectionServerUid, NamesTheOwnerOfTheListenerThatAccepted) {
  OwnListener own(AF_INET, "127.0.0.1");
  ASSERT_TRUE(own.ok);
  EXPECT_EQ(server_uid_of(own.port), ::getuid());
  OwnListener dual(AF_INET6, "::");
  ASSERT_TRUE(dual.ok);
  EXPECT_EQ(server_uid_of(dual.port), ::getuid()) << "through the tcp6 table";

  // A missing connection is expected as a successful result holding an empty optional, not as an
  // error.
  EXPECT_FALSE(connection_server_uid("127.0.0.1", 1, "127.0.0.1", 2)->has_value()) << "no such connection";
}

// Here the client runs as root and the server as another user, so a lookup that returned the
// client's own uid, which the test above could not tell apart, fails.
TEST(ConnectionServerUid, AnotherUsersListenerIsNamedAsTheirs) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
  for (bool any_v6 : {false, true}) {
    tarnu::testing::ForeignListener foreign(0, any_v6);
    ASSERT_NE(foreign.port, 0);
    EXPECT_EQ(server_uid_of(foreign.port), tarnu::testing::kNobody) << (any_v6 ? "[::]" : "127.0.0.1");
    Result<std::vector<LoopbackListener>> found = loopback_listeners(foreign.port);
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].uid, tarnu::testing::kNobody);
  }
}

}  // namespace
}  // namespace tarnu::platform
