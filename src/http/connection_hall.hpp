// Where the local web server's connections wait for their next request.
//
// The HTTP library gives each connection one worker for the whole of its
// life, so a client that opens a connection and sends its head a byte at a
// time holds that worker, and a few such clients hold them all. Here one
// thread ("varnello-heads") waits on every connection at once until a
// whole request head has arrived, within 10 s of the connection (or of the
// first byte after an idle pause of at most 2 s); only then does a worker
// take the connection, read the body and answer. A peer address holds at
// most 64 connections and the server 256: a new one past a cap closes the
// one that has waited longest, so idle sockets can never lock a client out.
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

#include "platform/result.hpp"

namespace tarnu::http {

inline constexpr int kHeadDeadlineMs = 10000;
inline constexpr int kIdleBetweenRequestsMs = 2000;
inline constexpr size_t kConnectionsPerPeer = 64;
inline constexpr size_t kConnectionsInAll = 256;
// Workers answer requests whose heads are whole; a browser keeps six
// connections to the page, and each may wait its turn for a long command.
inline constexpr size_t kWebWorkers = 16;

// The bytes received on a connection and not yet read by the server. Every
// byte is wiped once read, and the storage before it is freed or moved: a
// command body may hold the master password.
class ConnectionBuffer {
 public:
  ConnectionBuffer() = default;
  ConnectionBuffer(const ConnectionBuffer&) = delete;
  ConnectionBuffer& operator=(const ConnectionBuffer&) = delete;
  ~ConnectionBuffer() { release(); }

  std::string_view pending() const { return {data_.data() + start_, end_ - start_}; }
  // Copies up to `size` pending bytes out and wipes them; the count.
  size_t take(char* out, size_t size);
  // One recv from `fd` with `flags` (MSG_DONTWAIT: only what is there),
  // at most what keeps the buffer within `limit` bytes: the byte count, 0
  // at the end, -1 when nothing is there or the connection failed (errno
  // tells).
  ssize_t receive(int fd, size_t limit, int flags);
  void release();

 private:
  std::vector<char> data_;
  size_t start_ = 0, end_ = 0;
};

class ConnectionHall;
struct Connection;

// What serves a connection whose head is whole: true hands it back to the
// hall to wait for its next request, false ends it.
class ConnectionServer {
 public:
  virtual ~ConnectionServer() = default;
  virtual bool serve(Connection& connection) = 0;
};

// One accepted connection, owned by the hall while it waits and by a
// worker while it is served; closed when dropped.
struct Connection {
  Connection(int socket, std::string peer_address, std::shared_ptr<ConnectionServer> by,
             std::shared_ptr<ConnectionHall> in);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  int fd;
  std::string peer;  // the peer's address bytes
  ConnectionBuffer buffer;
  std::shared_ptr<ConnectionServer> server;
  size_t served = 0;  // requests taken so far; the caps apply to a connection with none
  // Waiting: when the head must be whole (or, idle, its first byte come).
  std::chrono::steady_clock::time_point deadline;
  std::chrono::steady_clock::time_point waiting_since;
  bool head_started = false;

 private:
  std::shared_ptr<ConnectionHall> hall_;
};

// After a reply, waits up to `wait_ms` for the next request's head on the
// same connection, reading what comes: whether a whole head (or one to
// refuse) is there. A client that sends its next request at once is then
// served without a round through the hall.
bool next_head_within(Connection& connection, int wait_ms);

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

  void hand_back(std::unique_ptr<Connection> connection);
  void wait_for_heads();
  void work();
  void left(const std::string& peer);
  size_t count_of(const std::string& peer);
  size_t count_in_all();
  void take_in(std::vector<std::unique_ptr<Connection>>& waiting);
  void read_from(std::unique_ptr<Connection>& connection);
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
