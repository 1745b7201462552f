#include "http/connection_hall.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "http/request_head.hpp"

namespace tarnu::http {
namespace {

using Clock = std::chrono::steady_clock;

// The head and what the client sent with it in the same breath.
constexpr size_t kReceiveLimit = kMaxHeadBytes + 4096;
constexpr size_t kFirstStorage = 4096;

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

int ms_until(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count() + 1;
  return static_cast<int>(std::min<long long>(left, 60000));
}

// Closes the connection of `peer` (of any peer, when null) that has waited
// longest; false when none waits.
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

ssize_t ConnectionBuffer::receive(int fd, size_t limit, int flags) {
  const size_t held = end_ - start_;
  if (held >= limit) {
    errno = ENOBUFS;
    return -1;
  }
  if (data_.size() - end_ < std::min(limit - held, kFirstStorage)) {
    // Moves the pending bytes to the front of storage large enough for them
    // and the next reads, wiping the old place.
    size_t wanted = std::max(kFirstStorage, std::min(limit, std::max(data_.size() * 2, held + kFirstStorage)));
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
  const size_t room = std::min(data_.size() - end_, limit - held);
  ssize_t n;
  do {
    n = ::recv(fd, data_.data() + end_, room, flags);
  } while (n < 0 && errno == EINTR);
  if (n > 0) end_ += static_cast<size_t>(n);
  return n;
}

void ConnectionBuffer::release() {
  if (!data_.empty()) sodium_memzero(data_.data(), data_.size());
  std::vector<char>().swap(data_);
  start_ = end_ = 0;
}

bool next_head_within(Connection& connection, int wait_ms) {
  auto head_there = [&] { return scan_request_head(connection.buffer.pending()).status != HeadStatus::Incomplete; };
  if (head_there()) return true;
  pollfd p{connection.fd, POLLIN, 0};
  if (::poll(&p, 1, wait_ms) <= 0) return false;
  // The end of the connection, or a failure, is for the hall to find.
  return connection.buffer.receive(connection.fd, kReceiveLimit, MSG_DONTWAIT) > 0 && head_there();
}

Connection::Connection(int socket, std::string peer_address, std::shared_ptr<ConnectionServer> by,
                       std::shared_ptr<ConnectionHall> in)
    : fd(socket), peer(std::move(peer_address)), server(std::move(by)), hall_(std::move(in)) {}

Connection::~Connection() {
  buffer.release();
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
      hall->wait_for_heads();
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

void ConnectionHall::hand_back(std::unique_ptr<Connection> connection) {
  // An idle connection keeps no storage.
  if (connection->buffer.pending().empty()) connection->buffer.release();
  auto now = Clock::now();
  connection->waiting_since = now;
  connection->head_started = !connection->buffer.pending().empty();
  connection->deadline =
      now + std::chrono::milliseconds(connection->head_started ? kHeadDeadlineMs : kIdleBetweenRequestsMs);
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
    // A head may be whole already (pipelined behind the last request).
    if (connection->head_started &&
        scan_request_head(connection->buffer.pending()).status != HeadStatus::Incomplete) {
      to_worker(std::move(connection));
      continue;
    }
    waiting.push_back(std::move(connection));
  }
}

void ConnectionHall::read_from(std::unique_ptr<Connection>& connection) {
  ssize_t n = connection->buffer.receive(connection->fd, kReceiveLimit, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    connection.reset();  // the client went away, or the connection failed
    return;
  }
  if (!connection->head_started) {
    connection->head_started = true;
    connection->deadline = Clock::now() + std::chrono::milliseconds(kHeadDeadlineMs);
  }
  if (scan_request_head(connection->buffer.pending()).status != HeadStatus::Incomplete) {
    to_worker(std::move(connection));
  }
}

void ConnectionHall::to_worker(std::unique_ptr<Connection> connection) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.push_back(std::move(connection));
  }
  ready_signal_.notify_one();
}

void ConnectionHall::wait_for_heads() {
  std::vector<std::unique_ptr<Connection>> waiting;
  std::vector<pollfd> fds;
  for (;;) {
    take_in(waiting);
    auto now = Clock::now();
    // A head that did not come whole in time, or an idle connection whose
    // next request did not start, is closed without a reply.
    std::erase_if(waiting, [&](const std::unique_ptr<Connection>& c) { return c->deadline <= now; });
    int timeout = -1;
    fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
    for (const std::unique_ptr<Connection>& c : waiting) {
      fds.push_back(pollfd{c->fd, POLLIN, 0});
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
    if (connection->server->serve(*connection)) hand_back(std::move(connection));
  }
}

}  // namespace tarnu::http
