#include "desktop/app_run.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/embedded.hpp"
#include "commands/app_paths.hpp"
#include "commands/command_host.hpp"
#include "desktop/app_context.hpp"
#include "desktop/display_loss.hpp"
#include "desktop/gtk_ports.hpp"
#include "desktop/main_thread.hpp"
#include "desktop/serial_worker.hpp"
#include "desktop/window_host.hpp"
#include "json/writer.hpp"
#include "platform/hex.hpp"
#include "platform/random.hpp"
#include "platform/url.hpp"

#include <sodium.h>

namespace tarnu::desktop {
namespace {

// The opener of the hand-off switch: prints the private file's path instead
// of starting a browser.
class PrintingOpener final : public commands::UrlOpener {
 public:
  bool open(std::string_view url) override {
    constexpr std::string_view kFile = "file://";
    if (!url.starts_with(kFile)) return false;
    const std::string path = platform::percent_decode(url.substr(kFile.size()));
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    return true;
  }
};

}  // namespace

std::string new_access_token() {
  uint8_t bytes[32];
  platform::random_bytes(bytes);
  std::string token = platform::hex_text(bytes);
  sodium_memzero(bytes, sizeof bytes);
  return token;
}

Result<std::string> setup_app(commands::AppState& state, commands::WebState& web,
                              commands::ShortcutRegistrar& shortcuts, const WebServerStarter& start_web,
                              const BridgeStarter& start_bridge, std::FILE* err) {
  Result<std::string> data_dir = commands::prepare_data_directory(state);
  if (!data_dir.ok()) return data_dir;
  // A former run that crashed or was killed left its forwarding file, and
  // the token in it, behind.
  commands::remove_secret_url_files(commands::user_runtime_dir(*data_dir));
  // A crashed transcription left its recording in clear; a live one of
  // another instance holds its directory's lock and stays.
  commands::sweep_voice_leftovers(*data_dir);
  if (start_bridge) start_bridge(state.vault);
  if (Result<void> loaded = commands::load_quick_capture_settings(state, shortcuts, data_dir); !loaded.ok()) {
    return loaded.take_error();
  }
  std::string token = new_access_token();
  Result<commands::WebAccess> access = start_web ? start_web(state.vault, kWebBindAddress, token, kWebOrigin)
                                                 : Result<commands::WebAccess>(fail("网页服务未构建"));
  commands::wipe_text(token);
  if (!access.ok()) {
    std::fprintf(err, "%s%s\n", kLocalWebPrefix, access.error().c_str());
    std::fflush(err);
    return data_dir;
  }
  Result<bool> stored = web.with([&](std::optional<commands::WebAccess>& slot) -> Result<bool> {
    slot = std::move(*access);
    return true;
  });
  if (!stored.ok()) return stored.take_error();
  return data_dir;
}

bool read_switches(int argc, char** argv, RunOptions& options) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kPrintWebHandoff) == 0) {
      options.print_web_handoff = true;
    } else {
      std::fprintf(stderr, "unknown switch: %s (known: %s)\n", argv[i], kPrintWebHandoff);
      return false;
    }
  }
  return true;
}

void run(RunOptions options) {
  // Everything below lives until the process ends: the loop's end leaves
  // through _exit, so no destructor waits on a worker blocked in a dialog.
  commands::AppState& state = *new commands::AppState();
  commands::WebState& web = *commands::new_web_state().release();
  AppContext& context = *new AppContext(build_context_on_thread(assets::window_asset_table()));

  GError* gtk_error = nullptr;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &gtk_error)) {
    std::fprintf(stderr, "%s: %s\n", kRunFailure,
                 gtk_error != nullptr && gtk_error->message != nullptr ? gtk_error->message : "cannot open display");
    if (gtk_error != nullptr) g_error_free(gtk_error);
    std::fflush(stderr);
    std::_Exit(kRunExitCode);
  }
  mark_main_thread();
  keybinder_init();
  // Ctrl+C, a service manager's stop, a closed terminal: the same orderly
  // end as closing the window, so the runtime dies with us and the hand-off
  // file goes. Taken before that file is written; the loop runs the end
  // once it turns (a signal before then waits for it).
  for (int quitting : {SIGINT, SIGTERM, SIGHUP}) {
    g_unix_signal_add(
        quitting,
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  // A lost display (the X server stopped with the session, as xvfb-run's
  // does on Ctrl+C) ends the process without the loop's end: the hand-off
  // file goes first there.
  before_display_loss_exit([] { commands::remove_own_secret_url_file(); });

  auto* worker = new SerialWorker();
  WindowHost* window = nullptr;
  auto* dialogs = new GtkFileDialogs([&window] { return window != nullptr ? window->window() : nullptr; });
  auto* clipboard = new GtkClipboardText();
  auto* opener = new GioOpener();
  auto* shortcuts = new KeybinderShortcuts([&window](const commands::QuickCaptureShortcut& pressed) {
    if (window == nullptr) return;
    window->bring_forward();
    window->emit(commands::kQuickCaptureEvent, json::to_compact_text(json::Value(std::string(pressed.action))));
  });
  commands::CommandSettings settings;
  commands::CommandHost* host = nullptr;

  // The one dispatch point of the window's commands: the command table.
  AppCommands route = [&host, worker](std::string name, json::Value args, commands::Reply reply) {
    std::optional<commands::Runs> runs = host->runs_of(name);
    if (!runs) return reply(fail(commands::unknown_command_text(name)));
    if (*runs == commands::Runs::Async) {
      // A task on the pool: dispatching only starts it.
      host->dispatch_command(name, std::move(args), std::move(reply));
      return;
    }
    worker->post([host, name = std::move(name), args = std::move(args), reply]() mutable {
      host->dispatch_command(name, std::move(args), reply);
    });
  };

  window = new WindowHost(context, route, WindowOptions{options.developer});
  host = new commands::CommandHost(state, web, commands::Ports{dialogs, clipboard, opener, window, shortcuts},
                                   settings);
  window->open();

  Result<std::string> set_up = setup_app(state, web, *shortcuts, options.start_web, options.start_bridge, stderr);
  if (!set_up.ok()) {
    std::fprintf(stderr, "%s: %s\n", kRunFailure, set_up.error().c_str());
    std::fflush(stderr);
    std::_Exit(kRunExitCode);
  }
  if (options.print_web_handoff) {
    PrintingOpener printer;
    commands::CommandHost handoff(state, web, commands::Ports{nullptr, nullptr, &printer, nullptr}, settings);
    commands::Answer opened = handoff.call("web_open", json::Value(json::Object{}));
    if (!opened.ok()) std::fprintf(stderr, "%s\n", opened.error().c_str());
    std::fflush(stderr);
  }
  if (options.on_window) options.on_window(*window);

  gtk_main();

  stop_main_steps();
  // No destructor runs after the loop: the runtime is stopped here.
  commands::stop_local_runtime(*state.local_runtime, *state.local_runtime_group, std::chrono::seconds(2));
  // The key is wiped before the process goes; a command still holding the
  // vault finishes first.
  (void)state.vault->with([](store::VaultSession& session) -> Result<bool> {
    session.lock_session();
    return true;
  });
  commands::remove_own_secret_url_file();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace tarnu::desktop
