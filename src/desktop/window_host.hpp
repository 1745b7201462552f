// WindowHost: window "main" on GTK 3 with one WebKitGTK view showing the
// embedded page from tarnu://localhost/, and the page's command channel.
//
// Every page command passes decide() once and is routed by its decision
// (PageCommands): application commands go to the AppCommands callback,
// which answers later from any thread; the event commands
// (plugin:event|listen, unlisten, emit, emit_to) are answered here.
// Navigation away from tarnu://localhost/ and new windows are ignored; the
// only permission granted is the microphone, to the local page. The web
// profile is ephemeral. All members run on the GTK main thread except
// emit(), which any thread may call.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "commands/ports.hpp"
#include "desktop/app_context.hpp"
#include "desktop/page_commands.hpp"
#include "json/value.hpp"

namespace tarnu::desktop {

struct PendingReply;

inline constexpr const char* kLocalOrigin = "tarnu://localhost";

struct WindowOptions {
  // Developer tools and the page's console echoed to standard output: only
  // test and debug builds set this.
  bool developer = false;
};

class WindowHost final : public commands::EventEmitter {
 public:
  WindowHost(const AppContext& context, AppCommands app_commands, WindowOptions options);
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;
  ~WindowHost() override;

  // Creates window "main" from its settings and starts loading its page.
  void open();

  // Delivers the event to every listener the page registered for it.
  void emit(std::string_view event, std::string_view payload_json) override;

  // Leaves the minimised state, shows the window and gives it the focus.
  void bring_forward();

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  // Called once, on the first script message the page sends (benchmarks).
  std::function<void()> on_first_message;

 private:
  struct Listener {
    std::string event;
    uint64_t handler = 0;
  };

  static void serve_scheme(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);
  static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_console(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);

  void handle_message(const std::string& text, std::shared_ptr<PendingReply> pending);
  void register_event_commands();
  void deliver(std::string_view event, std::string_view payload_json);

  const AppContext& context_;
  WindowOptions options_;
  PageCommands page_commands_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::map<uint64_t, Listener> listeners_;  // by event id
  uint64_t next_event_id_ = 1;
  bool first_message_seen_ = false;
};

// The reply text the bridge reads: {"ok":true,"data":…} or {"ok":false,"error":"…"}.
std::string bridge_reply_text(const commands::Answer& answer);

// The MIME type a served asset gets from its key's extension.
std::string_view asset_content_type(std::string_view key);

}  // namespace tarnu::desktop
