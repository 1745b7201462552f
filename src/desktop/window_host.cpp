/*
 * Runs the application's page inside a GTK window and carries messages between the page and native
 * code. open() wires the asset scheme, the injected bridge script and the view's signal handlers,
 * then loads the start page. A page message goes from on_message() to handle_message(), which
 * parses it, has it decided and routes it; the answer travels back through a PendingReply on the
 * main thread. Events take the opposite path: listen stores a subscription under an id, and
 * deliver() turns each matching one into a script call. Subscriptions last until unlisten or the
 * next committed page load.
 */
#include "desktop/window_host.hpp"

#include <libsoup/soup.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "assets/embedded.hpp"
#include "commands/command_args.hpp"
#include "commands/entry_rules.hpp"
#include "desktop/asset_source.hpp"
#include "desktop/bridge_script.hpp"
#include "desktop/main_thread.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/secret.hpp"

namespace tarnu::desktop {

// A reply the page waits for, kept until its answer is delivered on the
// main thread.
struct PendingReply {
  // Both pointers are counted references that the destructor gives back. A plain copy of this
  // struct would release them twice, so it is shared through a shared_ptr.
  WebKitScriptMessageReply* reply;
  // The context the message came from; the reply's string value has to be created in it, so it
  // must stay alive until the answer arrives.
  JSCContext* js;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
};

namespace {

// The scheme name is also spelled out in the allow list of add_page_script() and in kLocalOrigin;
// all three have to change together, or the page loads without its bridge or not at all.
constexpr const char* kScheme = "tarnu";
// Sent for a message that is not a string, is not valid JSON or has no string "cmd".
constexpr const char* kInvalidMessage = "invalid bridge message";

// Whether a page message may be a transcription's (its command name as a
// JSON string anywhere in it): such a message is zeroed after use. A
// false match only zeroes a message that is no longer needed.
bool is_transcription_message(std::string_view body) {
  return body.find("\"transcribe_voice\"") != std::string_view::npos;
}
constexpr const char* kScriptDialogTitle = "Varnello";

// Sends the answer as one JavaScript string holding JSON. Success and failure both use the normal
// return path, so a failed command reaches the page as "ok":false. WebKit calls need the main
// thread.
void finish_reply(PendingReply& pending, const commands::Answer& answer) {
  const std::string text = bridge_reply_text(answer);
  JSCValue* value = jsc_value_new_string(pending.js, text.c_str());
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
}

// The request keeps its own copy of the error, so ours is freed here.
void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Event names as the page may use them: letters, digits, "-", "/", ":", "_".
bool valid_event_name(std::string_view name) {
  // The loop below would accept an empty name, so it is refused first.
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Reads the "event" argument for all the event commands. A missing or mistyped argument returns
// the reader's own error; a name with a forbidden character, such as "my event" with its space,
// gets the message built here.
Result<std::string> event_name(commands::ArgReader& args, std::string_view command) {
  Result<std::string> name = args.text("event");
  if (!name.ok()) return name;
  if (!valid_event_name(*name)) {
    return fail("invalid args `event` for command `" + std::string(command) +
                "`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  return name;
}

// What listen and unlisten both read: for listen the number is the page's callback, for unlisten
// the id that listen returned.
struct EventAndNumber {
  std::string event;
  uint64_t number = 0;
};

// The arguments of listen and unlisten: the event's name and one id.
Result<EventAndNumber> event_and_number(const json::Value& given, const char* command, std::string_view number_key) {
  // The reader works on a copy, since the given arguments are const. The copy is declared before
  // the reader so that it outlives it.
  commands::CommandArgs owned = given;
  commands::ArgReader args(command, owned, commands::kWindowEntry);
  // The event is checked before the number, so when both are wrong the page is told about the
  // event.
  Result<std::string> event = event_name(args, command);
  if (!event.ok()) return event.take_error();
  Result<uint64_t> number = args.u64(number_key);
  if (!number.ok()) return number.take_error();
  return EventAndNumber{std::move(*event), *number};
}

// A script run at document start in the top frame of the local pages only.
void add_page_script(WebKitUserContentManager* content, const char* source) {
  // WebKit reads this list up to the null entry. The pattern keeps the script out of pages from
  // any other origin.
  const gchar* const allow[] = {"tarnu://localhost/*", nullptr};
  // Injection at document start puts the bridge in place before the page's own scripts run and try
  // to use it.
  WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager holds its own reference after the add.
  webkit_user_script_unref(script);
}

// Decodes the embedded PNG images and offers GTK all that could be read, so it can pick a fitting
// size. An image that fails is skipped without affecting the others; if none can be read, the
// window's icon is left alone.
void set_window_icon(GtkWindow* window) {
  GList* icons = nullptr;
  for (const assets::IconImage& image : assets::app_icon_images()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) continue;
    // Closing the loader completes the decoding, so the picture is taken only when both the write
    // and the close succeed.
    const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(image.png.data()),
                                              image.png.size(), nullptr) &&
                      gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns its pixbuf. The extra reference keeps the picture alive after the loader is
    // released below.
    if (pixbuf != nullptr) icons = g_list_append(icons, g_object_ref(pixbuf));
    g_object_unref(loader);
  }
  if (icons != nullptr) gtk_window_set_icon_list(window, icons);
  // GTK took its own references to the icons, so the list and ours are dropped. An empty list is a
  // null pointer, which this call accepts.
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

std::string bridge_reply_text(const commands::Answer& answer) {
  // A successful answer is already JSON text and is spliced in unquoted: the answer [1,2] gives
  // {"ok":true,"data":[1,2]}. It must therefore be one complete JSON value.
  if (answer.ok()) return "{\"ok\":true,\"data\":" + *answer + "}";
  std::string out;
  json::CompactWriter w(out);
  w.begin_object();
  w.key("ok");
  w.boolean(false);
  w.key("error");
  // An error is plain text, so the writer quotes and escapes it.
  w.string(answer.error());
  w.end_object();
  return out;
}

// Compares the key's end with each extension, case-sensitively. The order of the table does not
// matter, because each extension includes its dot: "app.mjs" does not end in ".js", and neither
// does "data.json". A key with no listed extension, "LOGO.PNG" included, is served as a plain byte
// stream.
std::string_view asset_content_type(std::string_view key) {
  struct Type {
    std::string_view extension, mime;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const Type& t : kTypes) {
    if (key.ends_with(t.extension)) return t.mime;
  }
  return "application/octet-stream";
}

// The context is kept by reference and must outlive this object. The event commands are registered
// here, before open() can load a page that calls them.
WindowHost::WindowHost(const AppContext& context, AppCommands app_commands, WindowOptions options)
    : context_(context), options_(options), page_commands_(std::move(app_commands)) {
  register_event_commands();
}

WindowHost::~WindowHost() {
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
  // These are the references open() created; they are still null if it never ran.
  if (content_ != nullptr) g_object_unref(content_);
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

void WindowHost::open() {
  // The configuration must list at least one window; the first one is used here and again in
  // handle_message().
  const WindowSettings& settings = context_.config.windows.front();

  web_context_ = webkit_web_context_new_ephemeral();
  // The handler receives this object as a bare pointer, so the object must outlive the web
  // context's use of the scheme.
  webkit_web_context_register_uri_scheme(web_context_, kScheme, &WindowHost::serve_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Browsers offer microphone capture only to secure contexts, and a custom scheme does not count
  // as one until it is registered so.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  content_ = webkit_user_content_manager_new();
  add_page_script(content_, kBridgeScript);
  // The signal is connected before the handler is registered, so no message can arrive unheard.
  // The part after "::" has to equal the registered handler name.
  g_signal_connect(content_, "script-message-with-reply-received::varnello", G_CALLBACK(&WindowHost::on_message),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeMessageHandler, nullptr);

  // Without the developer option neither the echo script nor its message handler exists, so
  // console text is not forwarded.
  if (options_.developer) {
    add_page_script(content_, kConsoleEchoScript);
    g_signal_connect(content_, "script-message-received::varnello-console", G_CALLBACK(&WindowHost::on_console),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(content_, kConsoleMessageHandler);
  }

  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_enable_media_stream(web_settings, TRUE);
  // Scripts may not open windows without a user action; on_decide_policy() and on_create() turn
  // down the requests that still come.
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  webkit_settings_set_enable_developer_extras(web_settings, options_.developer);
  webkit_settings_set_enable_write_console_messages_to_stdout(web_settings, options_.developer);

  // The web context and the content manager can be given to a view only while it is being
  // constructed, hence the generic constructor with properties.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content_, "settings", web_settings, nullptr));
  // The view holds its own reference to the settings.
  g_object_unref(web_settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WindowHost::on_decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&WindowHost::on_permission), this);
  g_signal_connect(view_, "create", G_CALLBACK(&WindowHost::on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WindowHost::on_load_changed), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(&WindowHost::on_script_dialog), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_widget_set_name(GTK_WIDGET(window_), settings.label.c_str());
  gtk_window_set_title(window_, settings.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(settings.width), static_cast<int>(settings.height));
  // One bound is enough to set the hint, and the absent one becomes 0: a minimum width of 800 with
  // no height gives 800 by 0, which leaves the height unbounded by the settings.
  if (settings.min_width || settings.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(settings.min_width.value_or(0));
    hints.min_height = static_cast<int>(settings.min_height.value_or(0));
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window_, settings.resizable);
  gtk_window_set_decorated(window_, settings.decorations);
  set_window_icon(window_);
  // A new widget starts with a floating reference, which the container takes over. The window thus
  // owns the view, and the destructor has no separate release for it.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Closing the window ends the GTK main loop.
  g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (settings.visible) gtk_widget_show_all(GTK_WIDGET(window_));

  const std::string start = std::string(kLocalOrigin) + "/" + settings.url;
  // Loading comes last, so the policy, permission and message handlers are in place for the very
  // first navigation.
  webkit_web_view_load_uri(view_, start.c_str());
}

// A call before open() does nothing, as there is no window yet.
void WindowHost::bring_forward() {
  if (window_ == nullptr) return;
  gtk_window_deiconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void WindowHost::serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WindowHost*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The scheme is registered for any host, so a URI that is_local_page() does not accept is
  // answered as not found before any asset is looked up.
  if (uri == nullptr || !is_local_page(uri)) return finish_not_found(request);
  std::optional<ServedAsset> served =
      serve_request(*self->context_.assets, self->context_.config.security, path != nullptr ? path : "/");
  if (!served) return finish_not_found(request);

  // The asset's bytes move to a heap string that the GBytes owns: its free function deletes the
  // string once the last reader is done. This avoids copying the asset and lets it outlive this
  // function.
  auto* bytes = new std::string(std::move(served->bytes));
  GBytes* body = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
  // The length is read while this function still holds its reference to the bytes.
  const gint64 length = static_cast<gint64>(g_bytes_get_size(body));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  // The stream keeps the bytes alive from here on, and the response in turn keeps the stream.
  g_bytes_unref(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(asset_content_type(served->key)).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The policy header is sent only for assets that serve_request() returned one with.
  if (served->policy) soup_message_headers_append(headers, "Content-Security-Policy", served->policy->c_str());
  // The response takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

gboolean WindowHost::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                gpointer data) {
  auto* self = static_cast<WindowHost*>(data);
  if (!self->first_message_seen_) {
    // The flag is set before the callback runs, so a message handled during the callback cannot
    // trigger it again.
    self->first_message_seen_ = true;
    if (self->on_first_message) self->on_first_message();
  }
  // The answer may come long after this handler returns, so both the reply and its context are
  // referenced now. The PendingReply is shared because the answer callback is copied along the
  // way.
  std::shared_ptr<PendingReply> pending(new PendingReply{webkit_script_message_reply_ref(reply),
                                                         JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))});
  if (!jsc_value_is_string(message)) {
    // The page is waiting for a result, so even an unusable message gets a reply.
    finish_reply(*pending, fail(kInvalidMessage));
    // TRUE tells WebKit that the reply is taken care of, now or later.
    return TRUE;
  }
  char* text = jsc_value_to_string(message);
  std::string body(text != nullptr ? text : "");
  // A transcription's message holds the whole recording (as Base64): our
  // copies of it are zeroed before they are freed.
  const bool recording = is_transcription_message(body);
  // The length comes from the text itself, so the wipe has to come before the free.
  if (text != nullptr && recording) platform::wipe(text, std::strlen(text));
  g_free(text);
  self->handle_message(body, pending);
  // The wipe waits for handle_message() to return, because that still reads the text.
  if (recording) platform::wipe_string(body);
  return TRUE;
}

// Turns one message into a routed command. The expected form is an object with a string "cmd" and
// optional "args"; anything else is answered at once with the invalid-message error.
void WindowHost::handle_message(const std::string& text, std::shared_ptr<PendingReply> pending) {
  Result<json::Value> parsed = json::parse_value(text);
  // A failed parse and a missing "cmd" both end as a null pointer, so the next line covers both.
  const json::Value* cmd = parsed.ok() ? json::find_member(*parsed, "cmd") : nullptr;
  if (cmd == nullptr || !cmd->is_string()) return finish_reply(*pending, fail(kInvalidMessage));
  const std::string name = cmd->as_string();
  // Missing and null arguments both become an empty object: {"cmd":"x"} and
  // {"cmd":"x","args":null} are routed alike.
  json::Value args = json::Object{};
  if (json::Value* given = parsed->as_object().find("args"); given != nullptr && !given->is_null()) {
    args = std::move(*given);
  }

  // The page's address is taken from the view and not from the message, so the decision rests on
  // what is actually loaded. A view without an address gives an empty string.
  const char* uri = webkit_web_view_get_uri(view_);
  const std::string page_url = uri != nullptr ? uri : "";
  const std::string& label = context_.config.windows.front().label;
  const PageCommand call{name, label, label, page_url};
  const Decision decision = context_.authority->decide(call);
  // An answer may come from any thread; the reply goes out on the main one.
  page_commands_.route(decision, std::move(args), [pending](commands::Answer answer) {
    // A command answered directly on the main thread replies without a trip through the main loop.
    if (on_main_thread()) return finish_reply(*pending, answer);
    post_to_main([pending, answer = std::move(answer)] { finish_reply(*pending, answer); });
  });
}

void WindowHost::register_event_commands() {
  // Stores the page's callback number under a fresh id and returns that id. With callback 7 on a
  // new host, the page gets id 1, and deliver() later calls back 7 with "id":1.
  page_commands_.add_plugin_command("event", "listen", [this](const json::Value& given) -> Result<json::Value> {
    Result<EventAndNumber> read = event_and_number(given, "listen", "handler");
    if (!read.ok()) return read.take_error();
    // The counter is not reset when a page loads, so a late unlisten with an old page's id cannot
    // hit a new page's subscription.
    const uint64_t id = next_event_id_++;
    listeners_[id] = Listener{std::move(read->event), read->number};
    return json::Value(id);
  });
  page_commands_.add_plugin_command("event", "unlisten", [this](const json::Value& given) -> Result<json::Value> {
    Result<EventAndNumber> read = event_and_number(given, "unlisten", "eventId");
    if (!read.ok()) return read.take_error();
    auto it = listeners_.find(read->number);
    // Both the id and the event name must match before anything is removed. An unknown id or
    // another event's name changes nothing and still succeeds with null, so repeating an unlisten
    // is harmless.
    if (it != listeners_.end() && it->second.event == read->event) listeners_.erase(it);
    return json::Value();
  });
  // Builds the handler shared by emit and emit_to, which differ here only in the name used in
  // error messages. The name is kept as a bare pointer, so it must be a string literal or live as
  // long.
  auto emit_command = [this](const char* command) {
    return [this, command](const json::Value& given) -> Result<json::Value> {
      commands::CommandArgs owned = given;
      commands::ArgReader args(command, owned, commands::kWindowEntry);
      Result<std::string> event = event_name(args, command);
      if (!event.ok()) return event.take_error();
      Result<std::optional<json::Value>> payload = args.optional_value("payload");
      if (!payload.ok()) return payload.take_error();
      // An absent payload is delivered as null.
      deliver(*event, json::to_compact_text(payload->value_or(json::Value())));
      return json::Value();
    };
  };
  page_commands_.add_plugin_command("event", "emit", emit_command("emit"));
  page_commands_.add_plugin_command("event", "emit_to", emit_command("emit_to"));
}

void WindowHost::emit(std::string_view event, std::string_view payload_json) {
  if (on_main_thread()) return deliver(event, payload_json);
  // Both texts are copied, because the caller's views may be gone by the time the main loop runs
  // the task.
  post_to_main([this, name = std::string(event), payload = std::string(payload_json)] { deliver(name, payload); });
}

// Makes one script call per subscription, in the order of their ids and so of their registration.
// Two subscriptions to the same event both fire. Before open() there is no view and the event is
// dropped.
void WindowHost::deliver(std::string_view event, std::string_view payload_json) {
  if (view_ == nullptr) return;
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != event) continue;
    // The whole call is built from the writer's output: the page's texts
    // reach the script only as JSON literals, and the payload is a value
    // the application's writer made.
    std::string script = "window.__VARNELLO_IPC__.__deliver(";
    // For callback 7, id 1, event "saved" and payload {"n":2} the finished script is
    // window.__VARNELLO_IPC__.__deliver(7,{"event":"saved","id":1,"payload":{"n":2}});
    json::append_u64(script, listener.handler);
    script += ",";
    json::CompactWriter message(script);
    message.begin_object();
    message.key("event");
    message.string(listener.event);
    message.key("id");
    message.u64(id);
    message.key("payload");
    // The payload is already JSON, so it is appended to the writer's buffer directly; passing it
    // through string() would deliver quoted text instead of a value. It must be exactly one JSON
    // value, or the script would not parse.
    script += payload_json;
    message.end_object();
    script += ");";
    // The script runs asynchronously, and with no completion callback its result and any exception
    // are ignored.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

// FALSE leaves the decision to WebKit's default, which lets a local navigation proceed; TRUE means
// it was settled here. Other decision types, such as responses, keep the default.
gboolean WindowHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && is_local_page(uri)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    default: return FALSE;
  }
}

gboolean WindowHost::on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  bool allow = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const char* uri = webkit_web_view_get_uri(view);
    // The request is granted or denied as a whole, so one for microphone and camera together is
    // denied. The page showing in the view must also be local.
    allow = webkit_user_media_permission_is_for_audio_device(media) &&
            !webkit_user_media_permission_is_for_video_device(media) &&
            !webkit_user_media_permission_is_for_display_device(media) && uri != nullptr && is_local_page(uri);
  }
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  // The request has been answered, so WebKit's default handler must not answer it too.
  return TRUE;
}

// The clearing waits for the commit and not the start of the load: a navigation that is refused or
// fails early leaves the old page in place with its subscriptions working.
void WindowHost::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document has its own callbacks: the old page's subscriptions end.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowHost*>(data)->listeners_.clear();
}

void WindowHost::on_console(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(message));
  std::printf("CONSOLE %s\n", text != nullptr ? text : "");
  // Output to a pipe is buffered in blocks; flushing makes each line visible to the reading
  // process at once.
  std::fflush(stdout);
  g_free(text);
}

// Returning null tells WebKit that no view was made for the requested window.
GtkWidget* WindowHost::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

namespace {

// One open script dialog: WebKit's request, held until the user answers,
// and the prompt's entry.
struct OpenScriptDialog {
  // A counted reference, released in answer_script_dialog().
  WebKitScriptDialog* request;
  // Null unless the dialog is a prompt. The widget belongs to the dialog box and goes away with
  // it.
  GtkWidget* entry;
};

// Passes the user's choice to WebKit and frees everything the dialog held. Closing the box by its
// window controls gives a response other than OK and so counts as cancelling. An alert has no
// result to set and goes straight to the close.
void answer_script_dialog(GtkDialog* box, gint response, gpointer data) {
  auto* open = static_cast<OpenScriptDialog*>(data);
  const bool confirmed = response == GTK_RESPONSE_OK;
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(open->request);
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(open->request, confirmed);
  } else if (open->entry != nullptr && confirmed) {
    // A cancelled prompt keeps no text, so the page reads null.
    webkit_script_dialog_prompt_set_text(open->request, gtk_entry_get_text(GTK_ENTRY(open->entry)));
  }
  // Closing lets the page's script continue with the result, so the result has to be set before
  // this line.
  webkit_script_dialog_close(open->request);
  webkit_script_dialog_unref(open->request);
  delete open;
  // The box is destroyed last, because the entry read above is part of it.
  gtk_widget_destroy(GTK_WIDGET(box));
}

}  // namespace

// The page's alert, confirm and prompt as a dialog of this application, in
// the page's language: WebKitGTK's own is titled after the page's address
// ("JavaScript - tarnu://localhost/index.html") with English buttons. The
// dialog answers from the main loop (no nested loop inside the signal); the
// page's script waits until then.
gboolean WindowHost::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<WindowHost*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // An alert gets a single button; confirm, prompt and the leave-page question also get a cancel
  // button.
  const bool asks = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  // The page's message is passed as an argument to "%s", so a text such as "100% done" is shown as
  // written and not read as a format.
  GtkWidget* box = gtk_message_dialog_new(
      self->window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      asks ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), kScriptDialogTitle);
  if (asks) gtk_dialog_add_button(GTK_DIALOG(box), "取消", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), "确定", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  // WebKit would end the dialog when this handler returns; the extra reference keeps it open until
  // the user answers.
  auto* open = new OpenScriptDialog{webkit_script_dialog_ref(dialog), nullptr};
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    open->entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(open->entry), webkit_script_dialog_prompt_get_default_text(dialog));
    // Enter in the text field triggers the default response, which is OK.
    gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), open->entry);
  }
  g_signal_connect(box, "response", G_CALLBACK(answer_script_dialog), open);
  gtk_widget_show_all(box);
  // TRUE keeps WebKit from showing its own dialog as well.
  return TRUE;
}

}  // namespace tarnu::desktop
