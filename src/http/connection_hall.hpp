// Where the local web server's connections wait on their peers.
//
// The HTTP library gives each connection one worker for the whole of its
// life, reading and writing as slowly as the peer goes, so a client that
// sends its head a byte at a time, sends a body a byte at a time, or asks
// for replies (pipelined GETs of the page's large script) and never reads
// them holds that worker, and sixteen such clients hold them all: every
// other client, the page itself included, waits as long as they keep it up.
// Here one thread ("varnello-heads") does all the waiting on peers, for
// every connection at once and without blocking:
// - a request's head must be whole within 10 s of the connection (or of
//   its first byte, after an idle pause of at most 2 s between requests);
// - a body the server reads (a command call with the token) must be whole
//   within 10 s of its head, plus 1 ms for each KiB its Content-Length
//   states or, for chunks, for each KiB received so far; past that the
//   request is served with what came (a refusal), and a client told
//   "100 Continue" is told so here. One stated past the largest body is
//   refused at once, and then read and dropped in the same time, so that
//   the client, still sending, reads the refusal;
// - a worker ("varnello-reply") takes the request only once head and body
//   are in memory, and writes its reply into memory (or lends the hall a
//   body that stays where it lies until sent); the reply must then be
//   read within 10 s plus 1 ms a KiB, or the connection is reset. The next
//   request of a connection is not read before its reply is, and the
//   system buffers at most 256 KiB of a reply beyond the hall (it would
//   grow its own buffer to megabytes, taking reply after reply of the
//   pipelined requests of a peer that reads none).
// So a worker waits on no peer, and a slow or silent one costs only its
// socket and its bytes. A peer address holds at most 64 connections and the
// server 256; a new one past a cap closes the connection of that peer (of
// any, for the second cap) that has waited longest for a head, a body or
// its reply to be read. Every local program is the same peer; those
// waiting on them cannot keep a client that sends its request at once out.
// Thread-safe; the hall and its threads live as long as the process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/request_head.hpp"
#include "platform/result.hpp"

namespace tarnu::http {

inline constexpr int kHeadDeadlineMs = 10000;
inline constexpr int kIdleBetweenRequestsMs = 2000;
// A body or a reply has this long, and a millisecond more for each
// kTransferBytesPerMs of it: a peer that moves less than 1 MiB a second
// over the loopback is not a browser at work.
inline constexpr int kTransferDeadlineMs = 10000;
inline constexpr size_t kTransferBytesPerMs = 1024;
// The largest body the server reads (a chunked one may bring this much
// framing besides); one byte more is received, for the server to refuse.
inline constexpr size_t kMaxBodyBytes = 134217728;  // 128 MiB
inline constexpr size_t kMaxChunkFramingBytes = 1 << 20;
inline constexpr size_t kConnectionsPerPeer = 64;
inline constexpr size_t kConnectionsInAll = 256;
// After a reply that ends its connection, what the client still sends is
// read and dropped for a moment, so that closing with unread bytes does not
// reset the connection before the client has read the reply.
inline constexpr int kDrainMs = 200;
inline constexpr size_t kDrainBytes = 1 << 20;
// Workers answer requests that are whole; a browser keeps six connections
// to the page, and each may wait its turn for a long command.
inline constexpr size_t kWebWorkers = 16;

// Bytes received on a connection and not yet read by the server, or written
// by the server and not yet sent. Every byte is wiped once read or sent,
// and the storage before it is freed or moved: a command body may hold the
// master password, a reply the vault.
class ConnectionBuffer {
 public:
  ConnectionBuffer() = default;
  ConnectionBuffer(const ConnectionBuffer&) = delete;
  ConnectionBuffer& operator=(const ConnectionBuffer&) = delete;
  ~ConnectionBuffer() { release(); }

  std::string_view pending() const { return {data_.data() + start_, end_ - start_}; }
  // Copies up to `size` pending bytes out and wipes them; the count.
  size_t take(char* out, size_t size);
  // Wipes up to `size` pending bytes, read by the caller in place.
  void drop(size_t size);
  // One recv from `fd` with `flags` (MSG_DONTWAIT: only what is there),
  // at most what keeps the buffer within `limit` bytes: the byte count, 0
  // at the end, -1 when nothing is there or the connection failed (errno
  // tells).
  ssize_t receive(int fd, size_t limit, int flags);
  void append(std::string_view bytes);
  void release();

 private:
  void make_room(size_t more, size_t limit);

  std::vector<char> data_;
  size_t start_ = 0, end_ = 0;
};

// A reply on its way to the peer: the bytes the server wrote (its head,
// small bodies), copied in and wiped as they are sent, then the pieces lent
// to it whole (a command's answer, the kept vault's text), sent from where
// they lie and each held until it is sent; their last holder wipes them.
class OutgoingReply {
 public:
  bool empty() const { return written_.pending().empty() && lent_.empty(); }
  size_t size() const;  // the bytes still to be sent
  void append(std::string_view bytes);
  // `bytes` lie in what `holder` keeps alive, or in constant storage when
  // it is null.
  void lend(std::shared_ptr<const void> holder, std::string_view bytes);
  // Sends what the socket takes now: false when the connection failed.
  bool send_some(int fd);
  void release();

 private:
  struct Lent {
    std::shared_ptr<const void> holder;
    std::string_view rest;
  };
  ConnectionBuffer written_;
  std::deque<Lent> lent_;
};

class ConnectionHall;
struct Connection;

// What serves the connections' requests.
class ConnectionServer {
 public:
  virtual ~ConnectionServer() = default;
  // Whether the request of this whole head reads its body: the hall then
  // receives the body whole before a worker takes the request.
  virtual bool reads_body(const RequestHead& head) = 0;
  // Answers the request at the front of `connection.buffer` (its head
  // whole or refused by its scan, and its body there as far as it came),
  // writing or lending the reply to `connection.reply`: true keeps the connection
  // for its next request, false ends it once the reply is read.
  virtual bool serve(Connection& connection) = 0;
};

// One accepted connection, owned by the hall while it waits on its peer
// and by a worker while it is served; closed when dropped (reset when its
// reply was not read).
struct Connection {
  Connection(int socket, std::string peer_address, std::shared_ptr<ConnectionServer> by,
             std::shared_ptr<ConnectionHall> in);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  enum class Stage { Head, Body, Reply, Drain };

  int fd;
  std::string peer;  // the peer's address bytes
  ConnectionBuffer buffer;
  OutgoingReply reply;
  std::shared_ptr<ConnectionServer> server;
  size_t served = 0;  // requests taken so far; the caps apply to a connection with none
  // What the hall waits for, until when, and since when.
  Stage stage = Stage::Head;
  std::chrono::steady_clock::time_point deadline;
  std::chrono::steady_clock::time_point waiting_since;
  bool head_started = false;
  bool close_after_reply = false;
  // The body: where it starts, where it ends when its length is stated, how
  // far it may be received, and the scan of its chunks.
  size_t body_start = 0, body_end = 0, body_limit = 0;
  bool chunked = false;
  ChunkedBodyScan chunks;
  // What is read and dropped after a reply that ends the connection: a
  // moment's worth, or the whole of a body refused for its stated length.
  size_t drained = 0, drain_limit = kDrainBytes;

 private:
  std::shared_ptr<ConnectionHall> hall_;
};

class ConnectionHall : public std::enable_shared_from_this<ConnectionHall> {
 public:
  // Starts the waiting thread and the workers; fails when the system
  // refuses a thread.
  static Result<std::shared_ptr<ConnectionHall>> start();

  ConnectionHall(const ConnectionHall&) = delete;
  ConnectionHall& operator=(const ConnectionHall&) = delete;
  ~ConnectionHall();

  // A socket just accepted for `server`: it waits for its first head.
  void admit(int fd, std::shared_ptr<ConnectionServer> server);

 private:
  ConnectionHall();
  friend struct Connection;

  void hand_back(std::unique_ptr<Connection> connection, bool keep);
  void wait_on_peers();
  void work();
  void left(const std::string& peer);
  size_t count_of(const std::string& peer);
  size_t count_in_all();
  void take_in(std::vector<std::unique_ptr<Connection>>& waiting);
  void move_on(std::unique_ptr<Connection>& connection);
  void read_from(std::unique_ptr<Connection>& connection);
  void time_out(std::unique_ptr<Connection>& connection);
  void to_worker(std::unique_ptr<Connection> connection);
  void wake();

  int wake_fd_ = -1;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> arriving_;  // to the waiting thread
  std::deque<std::unique_ptr<Connection>> ready_;      // to the workers
  std::condition_variable ready_signal_;
  std::map<std::string, size_t> per_peer_;  // connections held, waiting or served
  size_t in_all_ = 0;
};

}  // namespace tarnu::http
