#include "bridge/bridge_server.hpp"

#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <optional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/bridge_frame.hpp"
#include "bridge/bridge_request.hpp"
#include "platform/instance_lock.hpp"

namespace tarnu::bridge {

struct BridgeServer::State {
  State(VaultSlot v, BridgeSettings s, platform::InstanceLock l, platform::UnixListener n, platform::UniqueFd stop)
      : vault(std::move(v)),
        settings(std::move(s)),
        lock(std::move(l)),
        listener(std::move(n)),
        stop_fd(std::move(stop)) {}

  VaultSlot vault;
  BridgeSettings settings;
  platform::InstanceLock lock;  // held as long as the socket is served
  platform::UnixListener listener;
  platform::UniqueFd stop_fd;  // an eventfd: readable once the server stops
  std::thread accept_thread;

  // A connection being served, by its order of arrival.
  struct Served {
    int fd;
    bool frame_in = false;  // its whole request frame has arrived
    bool given_up = false;  // shut down to make room for a newer one
  };

  std::mutex mutex;
  std::condition_variable idle;
  int active = 0;  // connection threads running
  uint64_t arrivals = 0;
  std::map<uint64_t, Served> served;
};

namespace {

using State = BridgeServer::State;

// One connection on a descriptor the caller closes; `request_read` is told
// when the frame's bytes are in (true: a whole frame) and answers whether
// the connection is still to be served.
void serve_connection(int connection, commands::Slot<store::VaultSession>& vault, std::chrono::milliseconds timeout,
                      const std::function<bool(bool whole_frame)>& request_read) {
  std::string reply;
  Result<json::Value> frame = read_bridge_frame(connection, std::chrono::steady_clock::now() + timeout);
  if (!request_read(frame.ok())) return;
  if (!frame.ok()) {
    // A client that sent nothing in time is closed unanswered; one that
    // stopped short is told, in case it still reads.
    if (frame.error() == kTimedOut) return;
    reply = failure_reply(kBadRequest);
  } else if (Result<Request> request = read_request(*frame); !request.ok()) {
    reply = failure_reply(request.error());
  } else {
    reply = answer_request(vault, *request);
  }
  // A reply over the frame limit is dropped: the client reads the close.
  (void)write_bridge_frame(connection, reply, std::chrono::steady_clock::now() + timeout);
}

// Makes room when `max` connections are served: the oldest one whose
// request has not wholly arrived is shut down (its thread then ends at
// once), and the newcomer waits for its slot. False when every one served
// has its request in, or the slot does not come free within the time-out.
bool make_room(State& s, std::unique_lock<std::mutex>& lock) {
  if (s.active < s.settings.max_connections) return true;
  auto oldest = s.served.begin();
  while (oldest != s.served.end() && (oldest->second.frame_in || oldest->second.given_up)) ++oldest;
  if (oldest == s.served.end()) return false;
  oldest->second.given_up = true;
  ::shutdown(oldest->second.fd, SHUT_RDWR);
  return s.idle.wait_for(lock, s.settings.timeout, [&] { return s.active < s.settings.max_connections; });
}

// A slot for one more connection (its arrival number), unless none can be
// made.
std::optional<uint64_t> claim_connection(State& s, int fd) {
  std::unique_lock lock(s.mutex);
  if (!make_room(s, lock)) return std::nullopt;
  ++s.active;
  const uint64_t arrival = ++s.arrivals;
  s.served.emplace(arrival, State::Served{fd});
  return arrival;
}

// Marks the request of `arrival` as in when `whole`; false when the
// connection was given up meanwhile, so it is closed unanswered.
bool request_read(State& s, uint64_t arrival, bool whole) {
  std::lock_guard lock(s.mutex);
  State::Served& served = s.served.at(arrival);
  served.frame_in = served.frame_in || whole;
  return !served.given_up;
}

// Called before the connection's descriptor is closed, so that a shutdown
// never reaches a number the system has handed out again.
void release_connection(State& s, uint64_t arrival) {
  std::lock_guard lock(s.mutex);
  s.served.erase(arrival);
  --s.active;
  s.idle.notify_all();
}

void accept_loop(const std::shared_ptr<State>& s) {
  const uid_t own_uid = ::geteuid();
  for (;;) {
    Result<platform::Accepted> accepted = s->listener.accept_peer(s->stop_fd.get());
    if (!accepted.ok()) {
      // An accept error ends only that attempt; the pause keeps one that
      // repeats (no descriptors left) from spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (!accepted->connection.valid()) return;  // stopped
    if (accepted->uid != own_uid) continue;     // another user: closed unserved
    const std::optional<uint64_t> arrival = claim_connection(*s, accepted->connection.get());
    if (!arrival) continue;  // too many with their requests in: closed at accept
    // The connection is handed over through a shared holder, so that it is
    // closed whether or not the thread starts.
    auto connection = std::make_shared<platform::UniqueFd>(std::move(accepted->connection));
    const bool started = s->settings.start_thread([s, connection, id = *arrival] {
      serve_connection(connection->get(), *s->vault, s->settings.timeout,
                       [&](bool whole) { return request_read(*s, id, whole); });
      release_connection(*s, id);
      connection->reset();
    });
    if (!started) {
      release_connection(*s, *arrival);
      connection->reset();
    }
  }
}

}  // namespace

bool start_detached_thread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

Result<std::unique_ptr<BridgeServer>> BridgeServer::start(VaultSlot vault, BridgeSettings settings) {
  const uid_t uid = ::geteuid();
  // One lock per user in one place, taken before the socket is chosen: a
  // copy started with another XDG_RUNTIME_DIR (or none) finds it held.
  Result<std::string> lock_path = platform::owner_lock_path(settings.places, uid);
  if (!lock_path.ok()) return lock_path.take_error();
  Result<platform::InstanceLock> lock = platform::InstanceLock::take(*lock_path);
  if (!lock.ok()) return lock.take_error();
  Result<std::string> path = platform::server_socket_path(settings.places, uid);
  if (!path.ok()) return path.take_error();
  Result<platform::UnixListener> listener = platform::UnixListener::listen_at(*path);
  if (!listener.ok()) return listener.take_error();
  platform::UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
  if (!stop.valid()) return fail("eventfd");
  auto state = std::make_shared<State>(std::move(vault), std::move(settings), std::move(*lock), std::move(*listener),
                                       std::move(stop));
  try {
    state->accept_thread = std::thread([state] { accept_loop(state); });
    // Named before start returns; the connection threads inherit the name.
    pthread_setname_np(state->accept_thread.native_handle(), kBridgeThreadName);
  } catch (const std::system_error&) {
    return fail("cannot start the bridge thread");
  }
  return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(state)));
}

BridgeServer::BridgeServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

BridgeServer::~BridgeServer() {
  const uint64_t one = 1;
  (void)!::write(state_->stop_fd.get(), &one, sizeof one);
  if (state_->accept_thread.joinable()) state_->accept_thread.join();
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [&] { return state_->active == 0; });
}

const std::string& BridgeServer::socket_path() const { return state_->listener.path(); }

int BridgeServer::active_connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->active;
}

int BridgeServer::requests_in() const {
  std::lock_guard lock(state_->mutex);
  int n = 0;
  for (const auto& [arrival, served] : state_->served) n += served.frame_in;
  return n;
}

void start_bridge_server(VaultSlot vault) { start_bridge_server_with(std::move(vault), BridgeSettings{}); }

void start_bridge_server_with(VaultSlot vault, BridgeSettings settings) {
  Result<std::unique_ptr<BridgeServer>> server = BridgeServer::start(std::move(vault), std::move(settings));
  if (!server.ok()) return;
  // Never stopped: the bridge ends with the process. The pointer stays
  // reachable for the leak checker.
  static auto* kept = new std::vector<std::unique_ptr<BridgeServer>>();
  kept->push_back(std::move(*server));
}

}  // namespace tarnu::bridge
