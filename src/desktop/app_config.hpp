// AppConfig: the application's built-in configuration, member 1 of the
// application context: identity, window "main", its security settings, the
// build and packaging settings.
//
// make_app_config builds it from the constants of config/app_identity.hpp;
// it reads no file and no setting. The only fallible step is parsing the
// development page address (kept as data; nothing loads it).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "platform/result.hpp"
#include "platform/url.hpp"

namespace tarnu::desktop {

// The security group: the window's content security policy and what the
// window framework may add to a page.
struct SecuritySettings {
  std::optional<std::string> content_security_policy;
  std::optional<std::string> dev_content_security_policy;  // absent
  bool freeze_prototype = false;
  bool disable_policy_modification = false;  // hashes may be added to script-src
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  bool isolation_pattern = false;  // the plain pattern: no isolation frame
  std::vector<std::string> capabilities;
};

// The policy of the window's pages: seven directives, connect-src allowing
// the command channel and the exchange-rate service.
std::string window_content_security_policy();

// The settings of one window, in the record's order. Only the title and the
// four sizes are the application's own choices; every other value is what a
// window without that setting gets.
struct WindowSettings {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";  // a page of the application
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x, y;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool general_autofill_enabled = true;
};

struct BuildSettings {
  platform::Url dev_url;      // the development page address
  std::string frontend_dist;  // the built front end
  bool remove_unused_commands = false;
  std::vector<std::string> additional_watch_folders;
};

struct BundleSettings {
  bool active = true;
  std::vector<std::string> icons;
  std::vector<std::string> external_bin;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  bool with_global_script_object = false;
  BuildSettings build;
  BundleSettings bundle;
  std::map<std::string, json::Value> plugins;  // empty: every component keeps its defaults
};

Result<AppConfig> make_app_config();

// The configuration built from a given development page address text.
Result<AppConfig> make_app_config(std::string_view dev_url);

}  // namespace tarnu::desktop
