#include "bridge/bridge_server.hpp"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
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

  std::mutex mutex;
  std::condition_variable idle;
  int active = 0;  // connection threads running
};

namespace {

using State = BridgeServer::State;

// A slot for one more connection, unless `max` are being served.
bool claim_connection(State& s) {
  std::lock_guard lock(s.mutex);
  if (s.active >= s.settings.max_connections) return false;
  ++s.active;
  return true;
}

void release_connection(State& s) {
  std::lock_guard lock(s.mutex);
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
    if (!claim_connection(*s)) continue;        // too many: closed at accept
    // The connection is handed over through a shared holder, so that it is
    // closed whether or not the thread starts.
    auto connection = std::make_shared<platform::UniqueFd>(std::move(accepted->connection));
    const bool started = s->settings.start_thread([s, connection] {
      handle_bridge_connection(std::move(*connection), *s->vault, s->settings.timeout);
      release_connection(*s);
    });
    if (!started) {
      connection->reset();
      release_connection(*s);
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

void handle_bridge_connection(platform::UniqueFd connection, commands::Slot<store::VaultSession>& vault,
                              std::chrono::milliseconds timeout) {
  std::string reply;
  Result<json::Value> frame = read_bridge_frame(connection.get(), std::chrono::steady_clock::now() + timeout);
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
  (void)write_bridge_frame(connection.get(), reply, std::chrono::steady_clock::now() + timeout);
}

Result<std::unique_ptr<BridgeServer>> BridgeServer::start(VaultSlot vault, BridgeSettings settings) {
  const uid_t uid = ::geteuid();
  Result<std::string> path = platform::server_socket_path(settings.places, uid);
  if (!path.ok()) return path.take_error();
  Result<platform::InstanceLock> lock = platform::InstanceLock::take(*path + ".lock");
  if (!lock.ok()) return lock.take_error();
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

void start_bridge_server(VaultSlot vault) {
  Result<std::unique_ptr<BridgeServer>> server = BridgeServer::start(std::move(vault));
  if (!server.ok()) return;
  // Never stopped: the bridge ends with the process. The pointer stays
  // reachable for the leak checker.
  static auto* kept = new std::vector<std::unique_ptr<BridgeServer>>();
  kept->push_back(std::move(*server));
}

}  // namespace tarnu::bridge
