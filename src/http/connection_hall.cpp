#include "http/connection_hall.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/wiped_string.hpp"

namespace tarnu::http {
namespace {

using Clock = std::chrono::steady_clock;

// The head and what the client sent with it in the same breath.
constexpr size_t kReceiveLimit = kMaxHeadBytes + 4096;
constexpr size_t kFirstStorage = 4096;
constexpr size_t kSystemSendBufferBytes = 256 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string peer_of(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    return std::string(reinterpret_cast<const char*>(&v4->sin_addr), sizeof v4->sin_addr);
  }
  if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    return std::string(reinterpret_cast<const char*>(&v6->sin6_addr), sizeof v6->sin6_addr);
  }
  return {};
}

std::chrono::milliseconds transfer_time(size_t bytes) {
  return std::chrono::milliseconds(kTransferDeadlineMs + static_cast<int64_t>(bytes / kTransferBytesPerMs));
}

int ms_until(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count() + 1;
  return static_cast<int>(std::min<long long>(left, 60000));
}

// Closes the connection of `peer` (of any peer, when null) that has waited
// longest for its peer; false when none waits.
bool close_longest_waiting(std::vector<std::unique_ptr<Connection>>& waiting, const std::string* peer) {
  auto oldest = waiting.end();
  for (auto it = waiting.begin(); it != waiting.end(); ++it) {
    if (peer != nullptr && (*it)->peer != *peer) continue;
    if (oldest == waiting.end() || (*it)->waiting_since < (*oldest)->waiting_since) oldest = it;
  }
  if (oldest == waiting.end()) return false;
  waiting.erase(oldest);
  return true;
}

}  // namespace

size_t ConnectionBuffer::take(char* out, size_t size) {
  size_t n = std::min(size, end_ - start_);
  if (n == 0) return 0;
  std::memcpy(out, data_.data() + start_, n);
  sodium_memzero(data_.data() + start_, n);
  start_ += n;
  if (start_ == end_) start_ = end_ = 0;
  return n;
}

void ConnectionBuffer::drop(size_t size) {
  size_t n = std::min(size, end_ - start_);
  sodium_memzero(data_.data() + start_, n);
  start_ += n;
  if (start_ == end_) start_ = end_ = 0;
}

void ConnectionBuffer::make_room(size_t more, size_t limit) {
  if (data_.size() - end_ >= more) return;
  // Moves the pending bytes to the front of storage large enough for them
  // and the next ones, wiping the old place.
  const size_t held = end_ - start_;
  size_t wanted = std::max(kFirstStorage, std::min(limit, std::max(data_.size() * 2, held + more)));
  if (wanted <= data_.size()) {
    if (held > 0) std::memmove(data_.data(), data_.data() + start_, held);
    sodium_memzero(data_.data() + held, data_.size() - held);
  } else {
    std::vector<char> larger(wanted);
    if (!data_.empty()) {
      std::memcpy(larger.data(), data_.data() + start_, held);
      sodium_memzero(data_.data(), data_.size());
    }
    data_.swap(larger);
  }
  start_ = 0;
  end_ = held;
}

ssize_t ConnectionBuffer::receive(int fd, size_t limit, int flags) {
  const size_t held = end_ - start_;
  if (held >= limit) {
    errno = ENOBUFS;
    return -1;
  }
  make_room(std::min(limit - held, kFirstStorage), limit);
  const size_t room = std::min(data_.size() - end_, limit - held);
  ssize_t n;
  do {
    n = ::recv(fd, data_.data() + end_, room, flags);
  } while (n < 0 && errno == EINTR);
  if (n > 0) end_ += static_cast<size_t>(n);
  return n;
}

void ConnectionBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  make_room(bytes.size(), SIZE_MAX);
  std::memcpy(data_.data() + end_, bytes.data(), bytes.size());
  end_ += bytes.size();
}

void ConnectionBuffer::release() {
  if (!data_.empty()) sodium_memzero(data_.data(), data_.size());
  std::vector<char>().swap(data_);
  start_ = end_ = 0;
}

size_t OutgoingReply::size() const {
  size_t total = written_.pending().size();
  for (const Lent& piece : lent_) total += piece.rest.size();
  return total;
}

void OutgoingReply::append(std::string_view bytes) {
  if (lent_.empty()) {
    written_.append(bytes);
  } else if (!bytes.empty()) {
    // After lent pieces, in their order: a copy of its own.
    auto copy = std::make_shared<const platform::WipedString>(bytes);
    lend(copy, *copy);
  }
}

void OutgoingReply::lend(std::shared_ptr<const void> holder, std::string_view bytes) {
  if (!bytes.empty()) lent_.push_back(Lent{std::move(holder), bytes});
}

bool OutgoingReply::send_some(int fd) {
  constexpr size_t kPiecesAtOnce = 8;
  while (!empty()) {
    iovec pieces[kPiecesAtOnce + 1];
    size_t count = 0;
    const std::string_view written = written_.pending();
    if (!written.empty()) pieces[count++] = {const_cast<char*>(written.data()), written.size()};
    for (size_t i = 0; i < lent_.size() && i < kPiecesAtOnce; ++i) {
      pieces[count++] = {const_cast<char*>(lent_[i].rest.data()), lent_[i].rest.size()};
    }
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = count;
    ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    size_t sent = static_cast<size_t>(n);
    const size_t from_written = std::min(sent, written.size());
    written_.drop(from_written);
    sent -= from_written;
    while (sent > 0) {
      Lent& piece = lent_.front();
      const size_t taken = std::min(sent, piece.rest.size());
      piece.rest.remove_prefix(taken);
      sent -= taken;
      if (piece.rest.empty()) lent_.pop_front();
    }
  }
  // Every written byte was wiped as it went: the storage is freed as it is.
  written_.release();
  return true;
}

void OutgoingReply::release() {
  written_.release();
  lent_.clear();
}

Connection::Connection(int socket, std::string peer_address, std::shared_ptr<ConnectionServer> by,
                       std::shared_ptr<ConnectionHall> in)
    : fd(socket), peer(std::move(peer_address)), server(std::move(by)), hall_(std::move(in)) {}

Connection::~Connection() {
  buffer.release();
  if (!reply.empty()) {
    // A reply the peer did not read: reset at once, so that the system does
    // not go on holding it for a peer that reads nothing.
    linger at_once{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
  }
  reply.release();
  ::close(fd);
  hall_->left(peer);
}

ConnectionHall::ConnectionHall() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ConnectionHall::~ConnectionHall() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

Result<std::shared_ptr<ConnectionHall>> ConnectionHall::start() {
  std::shared_ptr<ConnectionHall> hall(new ConnectionHall());
  if (hall->wake_fd_ < 0) return fail(std::string("eventfd"));
  try {
    // The threads keep the hall; none is ever joined.
    std::thread([hall] {
      pthread_setname_np(pthread_self(), "varnello-heads");
      hall->wait_on_peers();
    }).detach();
    for (size_t i = 0; i < kWebWorkers; ++i) {
      std::thread([hall] {
        pthread_setname_np(pthread_self(), "varnello-reply");
        hall->work();
      }).detach();
    }
  } catch (const std::system_error& e) {
    return fail(std::string(e.what()));
  }
  return hall;
}

void ConnectionHall::admit(int fd, std::shared_ptr<ConnectionServer> server) {
  // The system's own buffer would otherwise grow to megabytes for a peer
  // that reads nothing, and take reply after reply before the hall sees
  // the peer stall.
  int send_buffer = static_cast<int>(kSystemSendBufferBytes);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
  std::string peer = peer_of(fd);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++per_peer_[peer];
    ++in_all_;
  }
  auto connection = std::make_unique<Connection>(fd, std::move(peer), std::move(server), shared_from_this());
  connection->waiting_since = Clock::now();
  connection->deadline = connection->waiting_since + std::chrono::milliseconds(kHeadDeadlineMs);
  connection->head_started = true;  // the head's time runs from the connection's start
  {
    std::lock_guard<std::mutex> lock(mutex_);
    arriving_.push_back(std::move(connection));
  }
  wake();
}

void ConnectionHall::hand_back(std::unique_ptr<Connection> connection, bool keep) {
  auto now = Clock::now();
  connection->stage = Connection::Stage::Reply;
  connection->close_after_reply = !keep;
  connection->waiting_since = now;
  connection->deadline = now + transfer_time(connection->reply.size());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    arriving_.push_back(std::move(connection));
  }
  wake();
}

void ConnectionHall::wake() {
  uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void ConnectionHall::left(const std::string& peer) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = per_peer_.find(peer);
  if (it != per_peer_.end() && --it->second == 0) per_peer_.erase(it);
  --in_all_;
}

size_t ConnectionHall::count_of(const std::string& peer) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = per_peer_.find(peer);
  return it == per_peer_.end() ? 0 : it->second;
}

size_t ConnectionHall::count_in_all() {
  std::lock_guard<std::mutex> lock(mutex_);
  return in_all_;
}

void ConnectionHall::take_in(std::vector<std::unique_ptr<Connection>>& waiting) {
  std::vector<std::unique_ptr<Connection>> arrived;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    arrived.swap(arriving_);
  }
  for (std::unique_ptr<Connection>& connection : arrived) {
    if (connection->served == 0) {
      // Past a cap, the connection that has waited longest makes room; when
      // every other one is being served, the new one is closed instead.
      bool room =
          count_of(connection->peer) <= kConnectionsPerPeer || close_longest_waiting(waiting, &connection->peer);
      room = room && (count_in_all() <= kConnectionsInAll || close_longest_waiting(waiting, nullptr));
      if (!room) {
        connection.reset();
        continue;
      }
    }
    move_on(connection);
    if (connection) waiting.push_back(std::move(connection));
  }
}

// Takes the connection as far as the bytes at hand allow: it then waits on
// its peer, has gone to a worker, or is closed.
void ConnectionHall::move_on(std::unique_ptr<Connection>& connection) {
  using Stage = Connection::Stage;
  Connection& c = *connection;
  for (;;) {
    auto now = Clock::now();
    switch (c.stage) {
      case Stage::Reply:
        if (!c.reply.send_some(c.fd)) {
          connection.reset();
          return;
        }
        if (!c.reply.empty()) return;
        if (c.close_after_reply) {
          c.buffer.release();
          ::shutdown(c.fd, SHUT_WR);
          c.stage = Stage::Drain;
          c.deadline = now + (c.drain_limit > kDrainBytes ? transfer_time(c.drain_limit)
                                                          : std::chrono::milliseconds(kDrainMs));
          return;
        }
        // The next request, which may be here already (pipelined).
        if (c.buffer.pending().empty()) c.buffer.release();  // an idle connection keeps no storage
        c.stage = Stage::Head;
        c.waiting_since = now;
        c.head_started = !c.buffer.pending().empty();
        c.deadline = now + std::chrono::milliseconds(c.head_started ? kHeadDeadlineMs : kIdleBetweenRequestsMs);
        continue;
      case Stage::Head: {
        if (!c.head_started) return;
        HeadScan scan = scan_request_head(c.buffer.pending());
        if (scan.status == HeadStatus::Incomplete) return;
        if (scan.status != HeadStatus::Complete || !c.server->reads_body(scan.head)) {
          to_worker(std::move(connection));  // refused by its head, or served without its body
          return;
        }
        c.stage = Stage::Body;
        c.waiting_since = now;
        c.chunked = scan.head.chunked;
        c.chunks = ChunkedBodyScan();
        const size_t stated =
            c.chunked ? 0 : static_cast<size_t>(std::min<uint64_t>(scan.head.content_length, kMaxBodyBytes + 1));
        c.body_start = scan.head.length;
        c.body_end = c.body_start + stated;
        c.body_limit = c.chunked ? c.body_start + kMaxBodyBytes + kMaxChunkFramingBytes : c.body_end;
        if (!c.chunked && scan.head.content_length > kMaxBodyBytes) {
          // Refused for its length alone: served at once, the body dropped.
          c.body_end = c.body_start;
          c.drain_limit = kDrainBytes + kMaxBodyBytes + 1;
        }
        c.deadline = now + transfer_time(stated);
        const bool whole = !c.chunked && c.buffer.pending().size() >= c.body_end;
        if (scan.head.expects_continue && !whole) c.reply.append(kContinue);
        continue;
      }
      case Stage::Body: {
        if (!c.reply.empty() && !c.reply.send_some(c.fd)) {
          connection.reset();
          return;
        }
        const std::string_view held = c.buffer.pending();
        bool whole = held.size() >= c.body_limit;
        if (c.chunked) {
          // The time grows with what came.
          const std::string_view body = held.substr(std::min(c.body_start, held.size()));
          whole = whole || c.chunks.advance(body) != ChunkedBodyScan::Status::Incomplete;
          c.deadline = c.waiting_since + transfer_time(body.size());
        } else {
          whole = whole || held.size() >= c.body_end;
        }
        // A body broken or past the limit goes to the server too, which
        // refuses it.
        if (whole) to_worker(std::move(connection));
        return;
      }
      case Stage::Drain: return;
    }
  }
}

void ConnectionHall::read_from(std::unique_ptr<Connection>& connection) {
  using Stage = Connection::Stage;
  Connection& c = *connection;
  if (c.stage == Stage::Drain) {
    static char scratch[65536];  // the waiting thread's alone
    for (int turn = 0; turn < 16; ++turn) {
      ssize_t n = ::recv(c.fd, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      c.drained += n > 0 ? static_cast<size_t>(n) : 0;
      if (n <= 0 || c.drained >= c.drain_limit) {
        connection.reset();
        return;
      }
    }
    return;
  }
  if (c.stage == Stage::Reply) {
    move_on(connection);  // room to write, or the connection failed
    return;
  }
  const size_t limit = c.stage == Stage::Body ? c.body_limit : kReceiveLimit;
  ssize_t n = c.buffer.receive(c.fd, limit, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
    if (!c.reply.empty()) move_on(connection);
    return;
  }
  if (n <= 0) {
    connection.reset();  // the client went away, or the connection failed
    return;
  }
  if (c.stage == Stage::Head && !c.head_started) {
    c.head_started = true;
    c.deadline = Clock::now() + std::chrono::milliseconds(kHeadDeadlineMs);
  }
  move_on(connection);
}

void ConnectionHall::time_out(std::unique_ptr<Connection>& connection) {
  // A body that did not come whole in time is refused by the server with
  // what came; a head that did not (or an idle connection whose next
  // request did not start), a reply not read and a drain are closed.
  if (connection->stage == Connection::Stage::Body) {
    to_worker(std::move(connection));
  } else {
    connection.reset();
  }
}

void ConnectionHall::to_worker(std::unique_ptr<Connection> connection) {
  ++connection->served;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.push_back(std::move(connection));
  }
  ready_signal_.notify_one();
}

void ConnectionHall::wait_on_peers() {
  using Stage = Connection::Stage;
  std::vector<std::unique_ptr<Connection>> waiting;
  std::vector<pollfd> fds;
  for (;;) {
    take_in(waiting);
    auto now = Clock::now();
    for (std::unique_ptr<Connection>& c : waiting) {
      if (c->deadline <= now) time_out(c);
    }
    std::erase_if(waiting, [](const std::unique_ptr<Connection>& c) { return c == nullptr; });
    int timeout = -1;
    fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
    for (const std::unique_ptr<Connection>& c : waiting) {
      // A reply is written before the next request is read.
      short events = c->stage == Stage::Reply ? 0 : POLLIN;
      if (!c->reply.empty()) events |= POLLOUT;
      fds.push_back(pollfd{c->fd, events, 0});
      int left = ms_until(c->deadline, now);
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (ready <= 0) continue;
    if (fds[0].revents != 0) {
      uint64_t count;
      (void)!::read(wake_fd_, &count, sizeof count);
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents != 0) read_from(waiting[i - 1]);
    }
    std::erase_if(waiting, [](const std::unique_ptr<Connection>& c) { return c == nullptr; });
  }
}

void ConnectionHall::work() {
  for (;;) {
    std::unique_ptr<Connection> connection;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_signal_.wait(lock, [&] { return !ready_.empty(); });
      connection = std::move(ready_.front());
      ready_.pop_front();
    }
    const bool keep = connection->server->serve(*connection);
    hand_back(std::move(connection), keep);
  }
}

}  // namespace tarnu::http
