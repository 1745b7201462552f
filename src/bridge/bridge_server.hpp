// The browser bridge: a Unix socket only this user can use, served by the
// thread "tarnu-native-br"; each accepted connection gets a thread of its
// own that reads one request frame, answers it and closes.
//
// The first instance of the user owns the bridge through one lock file in
// the user's private tmp directory, whatever its environment; a second one
// starts none. A peer of another uid is closed unserved. A connection whose
// request is not in, or whose reply cannot be written, within the time-out
// is closed. At most `max_connections` are served at once: a newcomer then
// takes the place of the oldest connection whose request has not wholly
// arrived (closed unanswered), and is closed at accept when every one has
// its request in. start_bridge_server is the program's: it reports nothing
// and the bridge lives as long as the process.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "commands/slot.hpp"
#include "platform/result.hpp"
#include "platform/socket_place.hpp"
#include "platform/unix_socket.hpp"
#include "store/vault_session.hpp"

namespace tarnu::bridge {

using VaultSlot = std::shared_ptr<commands::Slot<store::VaultSession>>;

inline constexpr const char* kBridgeThreadName = "tarnu-native-br";

// Starts `work` on a detached thread; false when no thread can be made.
using ThreadStarter = std::function<bool(std::function<void()> work)>;
bool start_detached_thread(std::function<void()> work);

struct BridgeSettings {
  platform::SocketPlaces places = platform::socket_places_from_environment();
  std::chrono::milliseconds timeout{10'000};
  int max_connections = 32;
  ThreadStarter start_thread = &start_detached_thread;
};

class BridgeServer {
 public:
  // Binds the socket (the lock first) and starts the accept thread.
  static Result<std::unique_ptr<BridgeServer>> start(VaultSlot vault, BridgeSettings settings = {});

  // Stops accepting, waits for the connections being served and for the
  // accept thread; the socket file stays, as after a crash.
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  const std::string& socket_path() const;
  // Connections being served now, and of those the ones whose request
  // frame has wholly arrived.
  int active_connections() const;
  int requests_in() const;

  struct State;

 private:
  explicit BridgeServer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// The program's bridge: started once, never stopped; every failure silent.
void start_bridge_server(VaultSlot vault);
// The same with its settings (a test program's own places).
void start_bridge_server_with(VaultSlot vault, BridgeSettings settings);

}  // namespace tarnu::bridge
