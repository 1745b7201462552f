/*
 * Builds, in code, the table of permissions that capabilities can refer to, one manifest per
 * module or plugin. Most manifests come from rule_manifest, which derives an allow and a deny
 * permission from each command name; the dialog, opener and fs manifests add entries that the rule
 * cannot express. Permissions and sets refer to each other by identifier strings alone, and
 * nothing here checks that a named member exists, so a renamed command or directory must be
 * followed through every list that mentions it. build_permission_manifests assembles the whole map
 * afresh on each call.
 */
#include "desktop/permission_manifests.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

namespace tarnu::desktop {

namespace {

using Names = std::initializer_list<std::string_view>;

// Commands are spelled with underscores and identifiers with hyphens, so "read_dir" becomes
// "read-dir" here.
std::string hyphenated(std::string_view command) {
  std::string out(command);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

// The way back for a command name written with hyphens; one already in underscores, such as
// "set_icon", passes through unchanged.
std::string underscored(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '-') c = '_';
  return out;
}

void add(PermissionManifest& m, Permission p) {
  // The key is copied out first because p is moved in the same call, and argument evaluation order
  // is not fixed. A second permission with the same identifier is dropped, not merged, which is
  // why fs_manifest edits existing entries in place.
  std::string key = p.identifier;
  m.permissions.emplace(std::move(key), std::move(p));
}

void add_set(PermissionManifest& m, std::string identifier, std::vector<std::string> members) {
  // The identifier is stored twice, as the map key and inside the set, and the two must agree.
  // Members may be permissions or other sets.
  m.permission_sets.emplace(identifier, PermissionSet{identifier, "", std::move(members)});
}

// allow-x allowing [x'] and deny-x denying [x'] for each command x.
void add_command_rule(PermissionManifest& m, Names commands) {
  for (std::string_view c : commands) {
    // For "set_icon" this makes allow-set-icon with set_icon among the allowed commands, and the
    // next line makes deny-set-icon with it among the denied ones.
    add(m, Permission{permission_identifier("allow-", c), {underscored(c)}, {}});
    add(m, Permission{permission_identifier("deny-", c), {}, {underscored(c)}});
  }
}

PermissionSet default_set(std::vector<std::string> members) {
  return PermissionSet{"default", "", std::move(members)};
}

// The default set made of the allow- permissions of these commands.
PermissionSet default_allowing(Names commands) {
  std::vector<std::string> members;
  // Only the identifier is formed, not the permission. Each command given here must therefore also
  // have gone through add_command_rule or an equivalent, or the set names something that does not
  // exist.
  for (std::string_view c : commands) members.push_back(permission_identifier("allow-", c));
  return default_set(std::move(members));
}

// An empty defaults list leaves a default set without members: the permissions exist, but the
// default grants none of them.
PermissionManifest rule_manifest(Names commands, Names defaults) {
  PermissionManifest m;
  add_command_rule(m, commands);
  m.default_set = default_allowing(defaults);
  return m;
}

json::Value scope_entry(std::string_view key, std::string value) {
  json::Object o;
  o.insert(std::string(key), json::Value(std::move(value)));
  return json::Value(std::move(o));
}

// The core modules: each command under the rule, the default set the
// commands it lists. Module order here is the core default set's order.
struct CoreModule {
  std::string_view name;
  // An initializer_list does not own its elements. The backing arrays live as long as kCoreModules
  // because its braces initialise these members directly; a CoreModule filled from a local list
  // would be left dangling.
  Names commands;
  Names defaults;
};

// In path, event, image, resources, menu and tray the defaults cover every command, merely in
// another order. The window, webview and app defaults are narrower: close, create_webview and
// exit, for instance, have permissions but must be granted by name. A new command belongs in the
// first list, and in the second only if every user of the default set should get it.
const CoreModule kCoreModules[] = {
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}, {"listen", "unlisten", "emit", "emit_to"}},
    {"window",
     {"activity_name",
      "available_monitors",
      "center",
      "close",
      "create",
      "current_monitor",
      "cursor_position",
      "destroy",
      "get_all_windows",
      "hide",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "maximize",
      "minimize",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "request_user_attention",
      "scale_factor",
      "scene_identifier",
      "set_always_on_bottom",
      "set_always_on_top",
      "set_background_color",
      "set_badge_count",
      "set_badge_label",
      "set_closable",
      "set_content_protected",
      "set_cursor_grab",
      "set_cursor_icon",
      "set_cursor_position",
      "set_cursor_visible",
      "set_decorations",
      "set_effects",
      "set_enabled",
      "set_focus",
      "set_focusable",
      "set_fullscreen",
      "set_fullscreen_on_monitor",
      "set_icon",
      "set_ignore_cursor_events",
      "set_max_size",
      "set_maximizable",
      "set_min_size",
      "set_minimizable",
      "set_overlay_icon",
      "set_position",
      "set_progress_bar",
      "set_resizable",
      "set_shadow",
      "set_simple_fullscreen",
      "set_size",
      "set_size_constraints",
      "set_skip_taskbar",
      "set_theme",
      "set_title",
      "set_title_bar_style",
      "set_visible_on_all_workspaces",
      "show",
      "start_dragging",
      "start_resize_dragging",
      "theme",
      "title",
      "toggle_maximize",
      "unmaximize",
      "unminimize"},
     {"get_all_windows",    "scale_factor",
      "inner_position",     "outer_position",
      "inner_size",         "outer_size",
      "is_fullscreen",      "is_minimized",
      "is_maximized",       "is_focused",
      "is_decorated",       "is_resizable",
      "is_maximizable",     "is_minimizable",
      "is_closable",        "is_visible",
      "is_enabled",         "title",
      "current_monitor",    "primary_monitor",
      "monitor_from_point", "available_monitors",
      "cursor_position",    "theme",
      "is_always_on_top",   "activity_name",
      "scene_identifier",   "internal_toggle_maximize"}},
    {"webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
      "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
      "webview_hide", "webview_position", "webview_show", "webview_size"},
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"app",
     {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
      "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
      "set_dock_visibility", "supports_multiple_windows", "framework_version", "version"},
     {"version", "name", "framework_version", "identifier", "bundle_type", "register_listener", "remove_listener",
      "supports_multiple_windows"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"resources", {"close"}, {"close"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"},
     {"new",
      "append",
      "prepend",
      "insert",
      "remove",
      "remove_at",
      "items",
      "get",
      "popup",
      "create_default",
      "set_as_app_menu",
      "set_as_window_menu",
      "text",
      "set_text",
      "is_enabled",
      "set_enabled",
      "set_accelerator",
      "set_as_windows_menu_for_nsapp",
      "set_as_help_menu_for_nsapp",
      "is_checked",
      "set_checked",
      "set_icon"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"}},
};

PermissionManifest dialog_manifest() {
  // ask, confirm and message are three ways of showing the one command
  // message; open and save are their own commands.
  PermissionManifest m;
  // The first pair is spelled out so that the list's element type can be deduced; the other braces
  // then convert to it. The stem names the permission and the command is what it governs.
  for (auto [stem, command] : {std::pair<std::string_view, std::string_view>{"ask", "message"},
                               {"confirm", "message"},
                               {"message", "message"},
                               {"open", "open"},
                               {"save", "save"}}) {
    add(m, Permission{permission_identifier("allow-", stem), {std::string(command)}, {}});
    // Because the command is shared, deny-ask denies message, the very command that allow-confirm
    // and allow-message allow.
    add(m, Permission{permission_identifier("deny-", stem), {}, {std::string(command)}});
  }
  // allow-message alone is enough for ask and confirm too, since all three allow the same command.
  m.default_set = default_allowing({"message", "save", "open"});
  return m;
}

PermissionManifest opener_manifest() {
  // The defaults are left empty here because the default set is assigned below, once the URL scope
  // exists.
  PermissionManifest m = rule_manifest({"open_path", "open_url", "reveal_item_in_dir"}, {});
  Permission urls{"allow-default-urls", {}, {}};
  // The scope is optional and must hold a list before anything is pushed. This permission allows
  // no command; it only supplies the URL patterns that go with allow-open-url.
  urls.scope_allow.emplace();
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
    urls.scope_allow->push_back(scope_entry("url", pattern));
  add(m, std::move(urls));
  // open_path is left out, so opening a file by path needs allow-open-path granted explicitly.
  m.default_set = default_set({"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"});
  return m;
}

Permission fs_bundle(std::string identifier, Names commands) {
  Permission p{std::move(identifier), {}, {}};
  // The names are stored as given, without the conversion the rule applies, so they must already
  // be in underscores.
  for (std::string_view c : commands) p.commands_allowed.emplace_back(c);
  return p;
}

Permission fs_scope(std::string identifier, const std::vector<std::string>& paths) {
  // A scope permission carries paths and no commands; it has to be combined with a command
  // permission, as the sets below do.
  Permission p{std::move(identifier), {}, {}};
  p.scope_allow.emplace();
  for (const std::string& path : paths) p.scope_allow->push_back(scope_entry("path", path));
  return p;
}

Permission fs_webview_denial(std::string identifier, PlatformCode platform, Names paths) {
  Permission p{std::move(identifier), {}, {}};
  p.scope_deny.emplace();
  for (std::string_view path : paths) p.scope_deny->push_back(scope_entry("path", std::string(path)));
  // The denial is tied to one platform, because the web view's data lies in different places on
  // each; the other permissions built here leave this field unset.
  p.platforms = std::vector<PlatformCode>{platform};
  return p;
}

PermissionManifest fs_manifest() {
  PermissionManifest m = rule_manifest({"copy_file",
                                        "create",
                                        "exists",
                                        "fstat",
                                        "ftruncate",
                                        "lstat",
                                        "mkdir",
                                        "open",
                                        "read",
                                        "read_dir",
                                        "read_file",
                                        "read_text_file",
                                        "read_text_file_lines",
                                        "read_text_file_lines_next",
                                        "remove",
                                        "rename",
                                        "seek",
                                        "size",
                                        "start_accessing_security_scoped_resource",
                                        "stat",
                                        "stop_accessing_security_scoped_resource",
                                        "truncate",
                                        "unwatch",
                                        "watch",
                                        "write",
                                        "write_file",
                                        "write_text_file"},
                                       {});
  // The two exceptions to the rule: reading lines also allows the next-line
  // call, writing a file also allows open and write; their denials stay
  // narrow.
  m.permissions.at("allow-read-text-file-lines").commands_allowed = {"read_text_file_lines",
                                                                     "read_text_file_lines_next"};
  // Assignment replaces the list the rule made, so write_file has to be repeated. at() throws if
  // the rule did not create the entry, which exposes a command renamed in only one place.
  m.permissions.at("allow-write-file").commands_allowed = {"write_file", "open", "write"};

  add(m, fs_bundle("read-all",
                   {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
                    "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch", "unwatch"}));
  add(m, fs_bundle("read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}));
  // These are the read-all commands without read_dir, watch and unwatch.
  add(m, fs_bundle("read-files", {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
                                  "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists"}));
  // size appears in this bundle but not in read-all, so the meta sets are not simply a subset of
  // the read sets.
  add(m, fs_bundle("read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}));
  add(m, fs_bundle("write-all", {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate",
                                 "write", "write_file", "write_text_file"}));
  // Differs from write-all only in lacking mkdir. Neither bundle has open, unlike allow-write-file
  // above.
  add(m, fs_bundle("write-files", {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write",
                                   "write_file", "write_text_file"}));
  // Neither commands nor paths: an empty permission that exists for its identifier.
  add(m, Permission{"scope", {}, {}});

  const char* directories[] = {"appcache", "appconfig", "appdata", "applocaldata", "applog",   "audio",    "cache",
                               "config",   "data",      "desktop", "document",     "download", "exe",      "font",
                               "home",     "localdata", "log",     "picture",      "public",   "resource", "runtime",
                               "temp",     "template",  "video",   "app"};
  for (std::string d : directories) {
    std::vector<std::string> variables;
    // "app" is no directory of its own but stands for the five application directories together,
    // so its scopes list five variables where the others list one.
    if (d == "app") {
      variables = {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"};
    } else {
      std::string v = "$";
      // Upper-cases by offset, which holds only for the letters a to z: 'd' is 100 - 97 + 65 = 68,
      // 'D', and "desktop" becomes "$DESKTOP". A directory name with a digit or hyphen would come
      // out garbled.
      for (char c : d) v += static_cast<char>(c - 'a' + 'A');
      variables = {v};
    }
    std::vector<std::string> index, one_level, recursive;
    for (const std::string& v : variables) {
      index.push_back(v);
      one_level.insert(one_level.end(), {v, v + "/*"});
      recursive.insert(recursive.end(), {v, v + "/**"});
    }
    add(m, fs_scope("scope-" + d + "-index", index));
    add(m, fs_scope("scope-" + d, one_level));
    add(m, fs_scope("scope-" + d + "-recursive", recursive));

    // The plain meta set takes the index scope, so it covers the directory itself and not its
    // files, whereas the plain read and write sets take the one-level scope. The recursive
    // variants of all three share one scope.
    add_set(m, "allow-" + d + "-meta", {"read-meta", "scope-" + d + "-index"});
    add_set(m, "allow-" + d + "-meta-recursive", {"read-meta", "scope-" + d + "-recursive"});
    add_set(m, "allow-" + d + "-read", {"read-all", "scope-" + d});
    add_set(m, "allow-" + d + "-read-recursive", {"read-all", "scope-" + d + "-recursive"});
    add_set(m, "allow-" + d + "-write", {"write-all", "scope-" + d});
    add_set(m, "allow-" + d + "-write-recursive", {"write-all", "scope-" + d + "-recursive"});
  }

  add(m, fs_webview_denial(
             "deny-webview-data-linux", PlatformCode::linux_desktop,
             {"$APPLOCALDATA/CacheStorage/**", "$APPLOCALDATA/cookies", "$APPLOCALDATA/hsts-storage.sqlite",
              "$APPLOCALDATA/serviceworkers/**", "$APPLOCALDATA/WebKitCache/**", "$APPLOCALDATA/databases/**",
              "$APPLOCALDATA/localstorage/**", "$APPLOCALDATA/mediakeys/**", "$APPLOCALDATA/storage/**"}));
  add(m, fs_webview_denial("deny-webview-data-windows", PlatformCode::windows, {"$APPLOCALDATA/EBWebView/**"}));

  // With the index scope, mkdir reaches the five application directories themselves but nothing
  // below them.
  add_set(m, "create-app-specific-dirs", {"allow-mkdir", "scope-app-index"});
  add_set(m, "read-app-specific-dirs-recursive",
          {"allow-read-dir", "allow-read-file", "allow-read-text-file", "allow-read-text-file-lines",
           "allow-read-text-file-lines-next", "allow-exists", "scope-app-recursive"});
  // Both platforms' denials are listed together; the platforms field of each tells where it
  // applies.
  add_set(m, "deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"});
  // All three members are themselves sets, so expanding the default takes two steps: default to
  // create-app-specific-dirs, then to allow-mkdir and scope-app-index.
  m.default_set = default_set({"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"});
  return m;
}

}  // namespace

std::string permission_identifier(std::string_view prefix, std::string_view command) {
  // The prefix is used as it stands and must bring its own hyphen: "allow-" and "open_url" give
  // "allow-open-url".
  return std::string(prefix) + hyphenated(command);
}

ManifestMap build_permission_manifests() {
  ManifestMap manifests;
  PermissionManifest core;
  std::vector<std::string> core_defaults;
  for (const CoreModule& module : kCoreModules) {
    const std::string key = "core:" + std::string(module.name);
    manifests.emplace(key, rule_manifest(module.commands, module.defaults));
    // The core default set refers to a module's default by its qualified name, such as
    // "core:path:default", because that set lives in another manifest.
    core_defaults.push_back(key + ":default");
  }
  // The "core" manifest has no permissions of its own, only this set gathering the modules'
  // defaults.
  core.default_set = default_set(std::move(core_defaults));
  manifests.emplace("core", std::move(core));
  manifests.emplace("dialog", dialog_manifest());
  manifests.emplace("fs", fs_manifest());
  manifests.emplace("opener", opener_manifest());
  // With no defaults, reading or writing the clipboard through these commands takes an explicit
  // grant, and so do the global shortcut commands below.
  manifests.emplace(
      "clipboard-manager",
      rule_manifest({"clear", "read_image", "read_text", "write_html", "write_image", "write_text"}, {}));
  manifests.emplace(
      "global-shortcut",
      rule_manifest({"is_registered", "register", "register_all", "unregister", "unregister_all"}, {}));
  return manifests;
}

}  // namespace tarnu::desktop
