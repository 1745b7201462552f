// tarnu-bridge-serve: the browser bridge alone in a process of its own, for
// the tests of processes and users.
//
//   tarnu-bridge-serve <directory> [--spawn-child]
//
// Makes (or opens) the vault "tarnu.sqlite" in <directory> with a cheap key
// derivation and the password "bridge-test-password", unlocked, and serves the
// bridge at the places of XDG_RUNTIME_DIR and <directory> as the tmp root.
// --spawn-child first starts "sleep 60", a child that outlives this
// process. Prints "serving <socket>" or "no bridge: <text>", then waits for
// standard input to close and leaves through _exit.
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bridge/bridge_server.hpp"
#include "commands/app_state.hpp"
#include "platform/files.hpp"

extern char** environ;

int main(int argc, char** argv) {
  using namespace tarnu;
  if (argc < 2) {
    std::fprintf(stderr, "usage: tarnu-bridge-serve <directory> [--spawn-child]\n");
    return 2;
  }
  const std::string dir = argv[1];
  auto* state = new commands::AppState(store::KdfParams{8192, 1, 1});
  Result<bool> opened = state->vault->with([&](store::VaultSession& s) -> Result<bool> {
    s.set_db_path(dir + "/tarnu.sqlite");
    if (platform::path_exists(s.db_path())) {
      if (Result<vault::Snapshot> r = s.unlock_with_password("bridge-test-password"); !r.ok()) return r.take_error();
    } else if (Result<void> made = s.create_vault("bridge-test-password"); !made.ok()) {
      return made.take_error();
    }
    return true;
  });
  if (!opened.ok()) {
    std::printf("no vault: %s\n", opened.error().c_str());
    std::fflush(stdout);
    ::_exit(1);
  }
  if (argc > 2 && std::strcmp(argv[2], "--spawn-child") == 0) {
    pid_t child = 0;
    char sleep_name[] = "sleep", sixty[] = "60";
    char* child_argv[] = {sleep_name, sixty, nullptr};
    if (posix_spawnp(&child, "sleep", nullptr, nullptr, child_argv, environ) != 0) return 3;
    std::printf("child %d\n", static_cast<int>(child));
  }
  bridge::BridgeSettings settings;
  settings.places.tmp_root = dir;
  Result<std::unique_ptr<bridge::BridgeServer>> server = bridge::BridgeServer::start(state->vault, settings);
  if (server.ok()) {
    std::printf("serving %s\n", (*server)->socket_path().c_str());
    (void)server->release();  // serves until the process ends
  } else {
    std::printf("no bridge: %s\n", server.error().c_str());
  }
  std::fflush(stdout);
  char scratch[64];
  while (::read(STDIN_FILENO, scratch, sizeof scratch) > 0) {
  }
  ::_exit(0);
}
