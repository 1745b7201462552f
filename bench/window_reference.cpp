// The reference point of the window start-up benchmark: the least a
// WebKitGTK program does to show the same page from the same asset table
// and receive its first script message. It serves tarnu://localhost/ from
// the embedded table, injects the same bridge script so that the page sends
// its commands, and ends the process at the first message it receives.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "assets/embedded.hpp"
#include "desktop/app_config.hpp"
#include "desktop/asset_source.hpp"
#include "desktop/bridge_script.hpp"

namespace {

// Both globals are filled in main before the page load starts, because serve reads them on each
// request and gets no user data of its own.
tarnu::desktop::EmbeddedAssets* assets = nullptr;
tarnu::desktop::SecuritySettings security;

// Finishes the request on both paths: with a not-found error when serve_request returns nothing,
// otherwise with a response built around the served bytes.
void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<tarnu::desktop::ServedAsset> served =
      tarnu::desktop::serve_request(*assets, security, path ? path : "/");
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes move to a heap string because WebKit may still read the stream after this function
  // has returned. The GBytes points into that string without copying it, and its free function
  // deletes the string when the last reference goes.
  auto* bytes = new std::string(std::move(served->bytes));
  GBytes* body = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  // The stream holds its own reference to the bytes and the response its own to the stream, so the
  // local ones are dropped here.
  g_bytes_unref(body);
  g_object_unref(stream);
  const bool html = served->key.ends_with(".html");
  // The key's ending picks the type: "index.html" gives text/html, and a key with neither ending
  // is sent as text/javascript.
  webkit_uri_scheme_response_set_content_type(response, html                            ? "text/html"
                                                        : served->key.ends_with(".css") ? "text/css"
                                                                                        : "text/javascript");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer) {
  std::printf("first-message\n");
  // _Exit runs no exit handlers and does not flush stdio, so without this flush the line could be
  // lost when stdout is a pipe.
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  assets = new tarnu::desktop::EmbeddedAssets(tarnu::assets::window_asset_table());
  security.content_security_policy = tarnu::desktop::window_content_security_policy();

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "tarnu", serve, nullptr, nullptr);
  WebKitSecurityManager* manager = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(manager, "tarnu");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(manager, "tarnu");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Injected at document start, so the bridge exists before the page's own scripts run.
  WebKitUserScript* bridge =
      webkit_user_script_new(tarnu::desktop::kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  // Connected before the handler is registered, so no message can arrive unheard. The detail after
  // "::" must equal the name registered below.
  g_signal_connect(content, "script-message-with-reply-received::varnello", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "varnello", nullptr);

  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "tarnu://localhost/index.html");
  gtk_main();
  // A run that receives its message leaves through on_message with status 0, so status 1 means the
  // main loop ended without one.
  return 1;
}
