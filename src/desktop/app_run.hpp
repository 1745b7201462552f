// Start-up of the desktop application: `run` builds the shared state and
// the application context, opens window "main", runs `setup_app` and then
// the GTK main loop until the window closes.
//
// The local web server (and, once it exists, the browser bridge) are
// started through functions the program passes in, so this module does
// not depend on them. `run` ends the process itself: with 0 when the loop
// ends, 101 when the framework cannot run (no display) or set-up fails.
// It leaves through _exit, so no destructor waits for a worker that is
// blocked in a dialog.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/app_state.hpp"
#include "commands/quick_capture.hpp"
#include "platform/result.hpp"

namespace tarnu::desktop {

class WindowHost;

using VaultSlot = std::shared_ptr<commands::Slot<store::VaultSession>>;
using WebServerStarter = std::function<Result<commands::WebAccess>(VaultSlot, std::string_view bind,
                                                                   std::string_view token, std::string_view origin)>;
using BridgeStarter = std::function<void(VaultSlot)>;

inline constexpr const char* kWebBindAddress = "127.0.0.1:5011";
inline constexpr const char* kWebOrigin = "http://localhost:5011";
inline constexpr const char* kLocalWebPrefix = "Local web: ";
inline constexpr const char* kRunFailure = "error while running Varnello";
inline constexpr int kRunExitCode = 101;
inline constexpr const char* kPrintWebHandoff = "--print-web-handoff";

// 32 bytes of the system's random source as 64 lower-case hex digits.
std::string new_access_token();

// The set-up hook, in order: data directory (0700) and database path, the
// bridge, the quick-capture settings, a fresh access token and the local
// web server. A server that does not start is reported on `err` as
// "Local web: " and its text; set-up goes on. Answers the data directory.
Result<std::string> setup_app(commands::AppState& state, commands::WebState& web,
                              commands::ShortcutRegistrar& shortcuts, const WebServerStarter& start_web,
                              const BridgeStarter& start_bridge, std::FILE* err);

struct RunOptions {
  WebServerStarter start_web;
  BridgeStarter start_bridge;  // empty while the program has no bridge
  // Write web_open's private hand-off file after set-up and print its path.
  bool print_web_handoff = false;
  // Developer tools and console echo (test and debug builds only).
  bool developer = false;
  // Test builds: a look at the window once it is open, before the loop runs.
  std::function<void(WindowHost&)> on_window;
};

// Reads the program's switches into `options`; false (with the message on
// standard error) for a switch it does not know.
bool read_switches(int argc, char** argv, RunOptions& options);

[[noreturn]] void run(RunOptions options);

}  // namespace tarnu::desktop
