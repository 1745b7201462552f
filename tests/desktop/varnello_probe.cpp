// varnello-probe: the program varnello with a test-only look inside, for
// the window tests and the start-up benchmark. It never ships.
//
// On standard output it prints lines starting with "PROBE ": the X window
// id once the window is open, each finished page load with the page's
// policy header, and the first script message the page sends. Each line
// read on standard input, "<id> <body>", runs <body> as an async function
// in the page and answers "PROBE <id> ok <json>" or "PROBE <id> error
// <text>". End of input closes the window. With TARNU_PROBE_EXIT_ON_FIRST_MESSAGE=1
// standard input is not read and the process ends at the first script message.
// The bridge's owner lock and fallback directory live under $HOME (each
// test's own) rather than /tmp, so windows of tests running at once, or a
// varnello the user runs, never take each other's bridge.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge/bridge_server.hpp"
#include "desktop/app_run.hpp"
#include "desktop/window_host.hpp"
#include "platform/memory.hpp"
#if __has_include("http/web_server.hpp")
#include "http/web_server.hpp"
#define TARNU_PROBE_HAS_WEB 1
#endif

// Last: Xlib's macros (Bool, Status, None) would break the headers above.
#include <gdk/gdkx.h>

namespace {

using tarnu::desktop::WindowHost;

WindowHost* probed = nullptr;

void say(const std::string& line) {
  std::printf("PROBE %s\n", line.c_str());
  std::fflush(stdout);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::string policy = "-";
  if (WebKitWebResource* resource = webkit_web_view_get_main_resource(view); resource != nullptr) {
    if (WebKitURIResponse* response = webkit_web_resource_get_response(resource); response != nullptr) {
      if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response); headers != nullptr) {
        if (const char* csp = soup_message_headers_get_one(headers, "Content-Security-Policy")) policy = csp;
      }
    }
  }
  const char* uri = webkit_web_view_get_uri(view);
  say(std::string("loaded ") + (uri != nullptr ? uri : "") + " " + policy);
}

struct Eval {
  std::string id;
};

void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  Eval* eval = static_cast<Eval*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    say(eval->id + " error " + (error != nullptr ? error->message : "?"));
    if (error != nullptr) g_error_free(error);
  } else {
    char* json = jsc_value_is_undefined(value) ? g_strdup("null") : jsc_value_to_json(value, 0);
    say(eval->id + " ok " + (json != nullptr ? json : "null"));
    g_free(json);
    g_object_unref(value);
  }
  delete eval;
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status =
      (condition & G_IO_IN) ? g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) : G_IO_STATUS_EOF;
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    g_free(line);
    if (probed != nullptr) gtk_widget_destroy(GTK_WIDGET(probed->window()));
    return G_SOURCE_REMOVE;
  }
  if (line == nullptr) return G_SOURCE_CONTINUE;
  std::string text(line, length);
  g_free(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const size_t space = text.find(' ');
  if (space == std::string::npos) return G_SOURCE_CONTINUE;
  auto* eval = new Eval{text.substr(0, space)};
  const std::string body = text.substr(space + 1);
  webkit_web_view_call_async_javascript_function(probed->view(), body.c_str(), -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_evaluated, eval);
  return G_SOURCE_CONTINUE;
}

void install_probe(WindowHost& window) {
  probed = &window;
  g_signal_connect(window.view(), "load-changed", G_CALLBACK(on_load), nullptr);
  const char* exit_early = std::getenv("TARNU_PROBE_EXIT_ON_FIRST_MESSAGE");
  const bool stop = exit_early != nullptr && std::strcmp(exit_early, "1") == 0;
  window.on_first_message = [stop] {
    say("first-message");
    if (stop) std::_Exit(0);
  };
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.window()));
  if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) say("window " + std::to_string(gdk_x11_window_get_xid(gdk)));
  if (stop) return;  // the benchmark sends no scripts
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  g_io_channel_unref(input);
}

}  // namespace

int main(int argc, char** argv) {
  tarnu::platform::keep_freed_heap();
  tarnu::desktop::RunOptions options;
  if (!tarnu::desktop::read_switches(argc, argv, options)) return 2;
#ifdef TARNU_PROBE_HAS_WEB
  options.start_web = &tarnu::http::start_web_server;
#endif
  options.start_bridge = [](tarnu::bridge::VaultSlot vault) {
    tarnu::bridge::BridgeSettings settings;
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') settings.places.tmp_root = home;
    tarnu::bridge::start_bridge_server_with(std::move(vault), std::move(settings));
  };
  options.developer = true;
  options.on_window = install_probe;
  tarnu::desktop::run(std::move(options));
}
