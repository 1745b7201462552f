// The page-permission vocabulary and the authority built from it: manifest
// shapes, the resolved 94-command table of window "main", and what a page's
// call is answered with.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "assets/embedded.hpp"
#include "desktop/app_context.hpp"
#include "desktop/page_commands.hpp"
#include "desktop/permission_manifests.hpp"
#include "desktop/permissions.hpp"
#include "json/reader.hpp"

namespace {

using namespace tarnu;
using namespace tarnu::desktop;

// Follows page permissions from the manifests, through the resolved grants, to the answer a page's
// call gets. Two function-local statics, built on first use and const afterwards, are shared by
// the tests: manifests() holds the vocabulary, and context() holds the application context whose
// authority decides calls. The Manifests tests read the vocabulary alone. The Authority tests
// compare the resolved table with a handwritten one and then ask decide() about single calls, and
// the PageCommands test carries such decisions on to handlers and their replies. The last two
// tests give LabelPattern and resolve_capability inputs of their own.
const ManifestMap& manifests() {
  static const ManifestMap m = build_permission_manifests();
  return m;
}

const AppContext& context() {
  // Static, so that the references tests take to the authority inside it stay valid for the whole
  // run.
  static const AppContext c = std::move(build_app_context(assets::window_asset_table())).value();
  return c;
}

// Dereferences default_set unchecked, so it may be called only for a manifest that has one; the
// first Manifests test asserts this for each key.
std::vector<std::string> members(const PermissionManifest& m) { return m.default_set->members; }

// Each component's manifest by name, the permissions and sets the window's
// capability and the other cases rely on, and default sets whose members all
// name something that exists: a component with no permissions or no sets
// of its own is listed with none.
TEST(Manifests, NamedPermissionsSetsAndDefaults) {
  struct Case {
    const char* key;
    // A filled list is a sample: the names in it must exist, but others may too. An empty list is
    // strict and means the manifest must have none. The same holds for sets.
    std::vector<std::string> permissions;
    std::vector<std::string> sets;
  };
  // Rows must stand in the iteration order of ManifestMap, because the keys are compared as a
  // sequence.
  const Case cases[] = {
      {"clipboard-manager",
       {"allow-clear", "deny-clear", "allow-read-image", "deny-read-image", "allow-read-text", "deny-read-text",
        "allow-write-html", "deny-write-html", "allow-write-image", "deny-write-image", "allow-write-text",
        "deny-write-text"},
       {}},
      {"core", {}, {}},
      {"core:app", {"allow-app-hide", "deny-app-hide", "allow-version", "deny-version"}, {}},
      {"core:event",
       {"allow-emit", "deny-emit", "allow-emit-to", "deny-emit-to", "allow-unlisten", "deny-unlisten"},
       {}},
      {"core:image", {"allow-from-bytes", "deny-from-bytes", "allow-size", "deny-size"}, {}},
      {"core:menu", {"allow-append", "deny-append", "allow-text", "deny-text"}, {}},
      {"core:path", {"allow-basename", "deny-basename", "allow-resolve-directory", "deny-resolve-directory"}, {}},
      {"core:resources", {"allow-close", "deny-close"}, {}},
      {"core:tray", {"allow-get-by-id", "deny-get-by-id", "allow-set-visible", "deny-set-visible"}, {}},
      {"core:webview",
       {"allow-clear-all-browsing-data", "deny-clear-all-browsing-data", "allow-webview-size", "deny-webview-size"},
       {}},
      {"core:window", {"allow-activity-name", "deny-activity-name", "allow-unminimize", "deny-unminimize"}, {}},
      {"dialog", {"allow-ask", "deny-confirm", "allow-message", "allow-open", "allow-save"}, {}},
      {"fs",
       {"allow-mkdir", "allow-read-text-file-lines", "deny-read-text-file-lines", "allow-write-file",
        "deny-write-file", "read-all", "read-meta", "write-all", "write-files", "scope", "scope-app-index",
        "scope-app-recursive", "scope-home-index", "scope-applocaldata", "deny-webview-data-linux",
        "deny-webview-data-windows"},
       {"allow-app-meta", "allow-download-read-recursive", "allow-home-write-recursive", "create-app-specific-dirs",
        "read-app-specific-dirs-recursive", "deny-default"}},
      {"global-shortcut",
       {"allow-is-registered", "deny-is-registered", "allow-register", "deny-register", "allow-register-all",
        "deny-register-all", "allow-unregister", "deny-unregister", "allow-unregister-all", "deny-unregister-all"},
       {}},
      {"opener", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}, {}},
  };
  std::vector<std::string> keys, expected_keys;
  for (const auto& [key, m] : manifests()) keys.push_back(key);
  for (const Case& c : cases) expected_keys.push_back(c.key);
  // Comparing the full key lists catches an extra component as well as a missing one; the loop
  // below would notice only the missing one.
  EXPECT_EQ(keys, expected_keys);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const auto it = manifests().find(c.key);
    // Has to stop the test here, since the iterator is dereferenced on the next line.
    ASSERT_NE(it, manifests().end());
    const PermissionManifest& m = it->second;
    if (c.permissions.empty()) {
      EXPECT_TRUE(m.permissions.empty());
    }
    for (const std::string& name : c.permissions) EXPECT_EQ(m.permissions.count(name), 1u) << name;
    if (c.sets.empty()) {
      EXPECT_TRUE(m.permission_sets.empty());
    }
    for (const std::string& name : c.sets) EXPECT_EQ(m.permission_sets.count(name), 1u) << name;
    ASSERT_TRUE(m.default_set.has_value());
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    for (const std::string& member : m.default_set->members) {
      if (std::string(c.key) == "core") {
        // The core default is made of the core modules' own defaults.
        const std::string module = member.substr(0, member.rfind(":default"));
        // For "core:path:default" the module is "core:path", which must be a manifest key. A
        // member without the suffix makes rfind return npos, and substr then keeps the whole text,
        // so ends_with is what rejects it.
        ASSERT_TRUE(member.ends_with(":default") && manifests().count(module) == 1) << member;
        EXPECT_TRUE(manifests().at(module).default_set.has_value()) << member;
      } else {
        // The sum must be exactly 1: 0 means the member names nothing, and 2 means that a
        // permission and a set share the name and the member is ambiguous.
        EXPECT_EQ(m.permissions.count(member) + m.permission_sets.count(member), 1u) << member;
      }
    }
    EXPECT_FALSE(m.global_scope_schema.has_value());
    // The identifier is stored twice, as map key and inside the entry, and the two must agree.
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      EXPECT_FALSE(p.description.has_value()) << id;
      EXPECT_EQ(p.reserved, 0u);
    }
    for (const auto& [id, s] : m.permission_sets) {
      EXPECT_EQ(id, s.identifier);
      EXPECT_EQ(s.description, "");
    }
  }
  // The clipboard and the global shortcuts grant nothing unless asked for.
  EXPECT_EQ(members(manifests().at("clipboard-manager")), std::vector<std::string>{});
  EXPECT_EQ(members(manifests().at("global-shortcut")), std::vector<std::string>{});
}

TEST(Manifests, DefaultSetsInStoredOrder) {
  // Takes the list by value and rewrites it in place, so the expectations can be written as
  // command names: "emit_to" becomes "allow-emit-to". The comparisons below are between vectors,
  // so the order of the members counts too.
  auto allow = [](std::vector<std::string> commands) {
    for (std::string& c : commands) c = permission_identifier("allow-", c);
    return commands;
  };
  EXPECT_EQ(members(manifests().at("core")),
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(members(manifests().at("core:app")),
            allow({"version", "name", "framework_version", "identifier", "bundle_type", "register_listener",
                   "remove_listener", "supports_multiple_windows"}));
  EXPECT_EQ(members(manifests().at("core:event")), allow({"listen", "unlisten", "emit", "emit_to"}));
  EXPECT_EQ(members(manifests().at("core:webview")),
            allow({"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}));
  EXPECT_EQ(members(manifests().at("dialog")),
            (std::vector<std::string>{"allow-message", "allow-save", "allow-open"}));
  EXPECT_EQ(members(manifests().at("opener")),
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
  EXPECT_EQ(
      members(manifests().at("fs")),
      (std::vector<std::string>{"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}));
  // Only the two ends of this long list are pinned here. The window commands the page ends up with
  // are spelled out in expected_allowed_table.
  EXPECT_EQ(members(manifests().at("core:window")).front(), "allow-get-all-windows");
  EXPECT_EQ(members(manifests().at("core:window")).back(), "allow-internal-toggle-maximize");
}

TEST(Manifests, TheRuleAndItsExceptions) {
  struct Case {
    const char* manifest;
    const char* permission;
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
  };
  const Case cases[] = {
      // the rule: "-" in the identifier is "_" in the command
      {"core:event", "allow-emit-to", {"emit_to"}, {}},
      {"core:event", "deny-emit-to", {}, {"emit_to"}},
      {"core:app", "allow-framework-version", {"framework_version"}, {}},
      // ask and confirm govern the command message
      {"dialog", "allow-ask", {"message"}, {}},
      {"dialog", "deny-confirm", {}, {"message"}},
      {"dialog", "allow-open", {"open"}, {}},
      // wider allows, narrow denials
      {"fs", "allow-read-text-file-lines", {"read_text_file_lines", "read_text_file_lines_next"}, {}},
      {"fs", "deny-read-text-file-lines", {}, {"read_text_file_lines"}},
      {"fs", "allow-write-file", {"write_file", "open", "write"}, {}},
      {"fs", "deny-write-file", {}, {"write_file"}},
      {"fs", "read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}, {}},
      {"fs", "scope", {}, {}},
      {"opener", "allow-default-urls", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.manifest) + " " + c.permission);
    // at() throws for a name that does not exist, which googletest reports as a failure, so a
    // mistyped row cannot pass unnoticed.
    const Permission& p = manifests().at(c.manifest).permissions.at(c.permission);
    // Both lists are compared whole, so a command too many fails like one too few. Where both are
    // empty, as for "scope", the permission by itself allows and denies no command.
    EXPECT_EQ(p.commands_allowed, c.allowed);
    EXPECT_EQ(p.commands_denied, c.denied);
  }
  EXPECT_EQ(manifests().at("dialog").permissions.count("allow-ask"), 1u);
  // A permission without scope entries has no list at all, which is different from having an empty
  // one.
  EXPECT_FALSE(manifests().at("fs").permissions.at("scope").scope_allow.has_value());
  EXPECT_FALSE(manifests().at("core:event").permissions.at("allow-listen").scope_allow.has_value());
}

TEST(Manifests, ScopeEntries) {
  const auto& fs = manifests().at("fs");
  // Collects the "path" text of each entry and expects it to be the entry's only member. The
  // optional is dereferenced unchecked, so pass only a list that the permission is known to carry.
  auto paths = [](const std::optional<std::vector<json::Value>>& list) {
    std::vector<std::string> out;
    for (const json::Value& v : *list) {
      EXPECT_EQ(v.as_object().size(), 1u);
      out.push_back(v.as_object().find("path")->as_string());
    }
    return out;
  };
  EXPECT_EQ(paths(fs.permissions.at("scope-home-index").scope_allow), (std::vector<std::string>{"$HOME"}));
  EXPECT_EQ(paths(fs.permissions.at("scope-applocaldata").scope_allow),
            (std::vector<std::string>{"$APPLOCALDATA", "$APPLOCALDATA/*"}));
  EXPECT_EQ(paths(fs.permissions.at("scope-app-recursive").scope_allow),
            (std::vector<std::string>{"$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**", "$APPLOCALDATA",
                                      "$APPLOCALDATA/**", "$APPCACHE", "$APPCACHE/**", "$APPLOG", "$APPLOG/**"}));
  EXPECT_EQ(paths(fs.permissions.at("scope-app-index").scope_allow),
            (std::vector<std::string>{"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}));
  // The webview data rules fill scope_deny instead of scope_allow, and each is tied to a platform.
  const Permission& linux_data = fs.permissions.at("deny-webview-data-linux");
  EXPECT_EQ(paths(linux_data.scope_deny).size(), 9u);
  EXPECT_EQ(*linux_data.platforms, std::vector<PlatformCode>{PlatformCode::linux_desktop});
  const Permission& windows_data = fs.permissions.at("deny-webview-data-windows");
  EXPECT_EQ(paths(windows_data.scope_deny), (std::vector<std::string>{"$APPLOCALDATA/EBWebView/**"}));
  // Compares the underlying number, so renumbering PlatformCode fails here even if the
  // enumerator's name stays the same.
  EXPECT_EQ(static_cast<int>(windows_data.platforms->at(0)), 1);

  // A set holds names of permissions, not commands. "deny-default" is itself a member of the fs
  // default set, so sets can be nested.
  EXPECT_EQ(fs.permission_sets.at("allow-download-read-recursive").members,
            (std::vector<std::string>{"read-all", "scope-download-recursive"}));
  EXPECT_EQ(fs.permission_sets.at("deny-default").members,
            (std::vector<std::string>{"deny-webview-data-linux", "deny-webview-data-windows"}));

  // These entries are keyed by "url" instead of "path", so the paths helper above cannot read
  // them.
  std::vector<std::string> urls;
  for (const json::Value& v : *manifests().at("opener").permissions.at("allow-default-urls").scope_allow)
    urls.push_back(v.as_object().find("url")->as_string());
  EXPECT_EQ(urls, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

// The commands the local page of window "main" may call, by module.
std::set<std::string> expected_allowed_table() {
  // The modules contribute 8, 2, 4, 5, 22, 8, 1, 12, 4 and 28 commands in the order listed, 94 in
  // total. Change the total asserted in the next test along with this table.
  const std::pair<const char*, std::vector<const char*>> modules[] = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "framework_version"}},
      {"dialog", {"open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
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
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                  "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                  "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                  "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                  "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                  "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                  "scale_factor",       "scene_identifier",   "theme",           "title"}},
  };
  std::set<std::string> keys;
  // Builds keys such as "plugin:event|emit_to". The module stands here without the "core:" that
  // its manifest key carries, so manifest "core:event" appears as "event".
  for (const auto& [module, commands] : modules)
    for (const char* c : commands) keys.insert("plugin:" + std::string(module) + "|" + c);
  return keys;
}

TEST(Authority, AllowedTableIsTheMainWindowsTable) {
  const PermissionAuthority& a = *context().authority;
  std::set<std::string> keys;
  for (const auto& [key, grants] : a.allowed_commands()) {
    keys.insert(key);
    // Exactly one grant for each command, asserted before front() is called on the list.
    ASSERT_EQ(grants.size(), 1u) << key;
    const CommandGrant& g = grants.front();
    EXPECT_EQ(g.context, ExecutionContext::local) << key;
    ASSERT_EQ(g.windows.size(), 1u);
    EXPECT_EQ(g.windows.front().source(), "main");
    // The grant is tied to the window's label alone: no webview pattern and no scope narrows it
    // further.
    EXPECT_TRUE(g.webviews.empty());
    EXPECT_FALSE(g.scope.has_value());
  }
  const std::set<std::string> expected = expected_allowed_table();
  // Checks the handwritten table itself. Because it is a set, a command entered twice would merge
  // and lower the count, which this reports apart from a difference in the authority.
  EXPECT_EQ(expected.size(), 94u);
  EXPECT_EQ(keys, expected);
  // Nothing is denied or scoped in the application's own authority, so a refusal in the next test
  // comes from the lack of a matching grant or from the page's address, not from a denial.
  EXPECT_TRUE(a.denied_commands().empty());
  EXPECT_TRUE(a.command_scopes().empty());
  EXPECT_TRUE(a.global_scopes().empty());
  EXPECT_FALSE(a.app_permissions());
  // The manifests of all 15 components are kept, including those such as fs and opener from which
  // the window is granted nothing.
  EXPECT_EQ(a.manifests().size(), 15u);
}

constexpr const char* kLocal = "tarnu://localhost/index.html";

TEST(Authority, DecidesThePagesCalls) {
  // plugin means a framework command that a grant covers, application means a name without the
  // "plugin:" form that is passed on to the dispatcher, and refused means that the call goes no
  // further.
  enum Outcome { plugin, application, refused };
  struct Case {
    const char* name;
    const char* window;
    const char* url;
    Outcome outcome;
    // Only printed in the trace when a case fails; it does not take part in the check.
    const char* why;
  };
  const Case cases[] = {
      {"plugin:event|listen", "main", kLocal, plugin, "the page follows the application's events"},
      {"plugin:event|unlisten", "main", kLocal, plugin, "and stops following them"},
      {"plugin:event|listen", "other", kLocal, refused, "grants name window main only"},
      {"plugin:event|listen", "main-2", kLocal, refused, "a label pattern without wildcards matches exactly"},
      {"plugin:dialog|open", "main", kLocal, plugin, "allow-open is granted"},
      {"plugin:dialog|save", "main", kLocal, plugin, "allow-save is granted"},
      {"plugin:dialog|message", "main", kLocal, refused, "the dialog's default set is not granted"},
      {"plugin:opener|open_url", "main", kLocal, refused, "no opener permission is granted"},
      {"plugin:fs|read_file", "main", kLocal, refused, "no fs permission is granted"},
      {"plugin:clipboard-manager|read_text", "main", kLocal, refused, "no clipboard permission"},
      {"plugin:global-shortcut|register", "main", kLocal, refused, "no shortcut permission"},
      {"plugin:window|title", "main", kLocal, plugin, "queries are granted"},
      {"plugin:window|set_title", "main", kLocal, refused, "changing the window is not"},
      {"plugin:window|close", "main", kLocal, refused, "nor closing it"},
      {"plugin:app|exit", "main", kLocal, refused, "nor ending the application"},
      {"plugin:app|default_window_icon", "main", kLocal, refused, "a query outside the default set"},
      {"plugin:Event|listen", "main", kLocal, refused, "module names match case-sensitively"},
      {"plugin:event|Listen", "main", kLocal, refused, "command names too"},
      {"plugin:event|liste", "main", kLocal, refused, "one character less"},
      {"plugin:event|listen ", "main", kLocal, refused, "one character more"},
      {"plugin:event|listen", "main", "https://example.com/", refused, "a remote page gets no framework command"},
      {"plugin:event|listen", "main", "tarnu://localhost.evil/", refused, "local means under tarnu://localhost/"},
      {"plugin:event|listen", "main", "http://localhost:5011/", refused, "the local web page is not the window's"},
      {"vault_status", "main", "https://example.com/", refused, "a remote page gets no application command"},
      {"vault_status", "main", kLocal, application, "application commands from the local page go to the dispatcher"},
      {"no_such_command", "main", kLocal, application, "the dispatcher answers unknown names"},
      {"plugin:image|from_path", "main", kLocal, plugin, "granted although nothing handles it"},
  };
  const PermissionAuthority& a = *context().authority;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " from " + c.window + " at " + c.url + ": " + c.why);
    const Decision d = a.decide(PageCommand{c.name, c.window, c.window, c.url});
    switch (c.outcome) {
      case plugin:
        EXPECT_EQ(d.kind, Decision::Kind::plugin);
        // Matches the table test above, where each command has one grant; a call covered by two
        // grants would show here.
        EXPECT_EQ(d.grants.size(), 1u);
        break;
      case application:
        EXPECT_EQ(d.kind, Decision::Kind::application);
        EXPECT_EQ(d.command, c.name);
        break;
      case refused:
        EXPECT_EQ(d.kind, Decision::Kind::refused);
        // The refusal quotes the full name as the page sent it, with the "plugin:" prefix and any
        // stray space.
        EXPECT_EQ(d.error, "Command " + std::string(c.name) + " not allowed by ACL");
        break;
    }
  }
  const Decision listen = a.decide(PageCommand{"plugin:event|emit_to", "main", "", kLocal});
  // A framework call is split for routing: "plugin:event|emit_to" gives component "event" and
  // command "emit_to". An application call keeps its whole name as the command, as the loop above
  // checks.
  EXPECT_EQ(listen.component, "event");
  EXPECT_EQ(listen.command, "emit_to");
}

TEST(PageCommands, RoutesToHandlersAndAnswersTheFixedTexts) {
  // The application's dispatch point, as the command table answers.
  PageCommands routes([](std::string name, json::Value, commands::Reply reply) {
    // Returning from the lambda here keeps the reply to one per call; without it, the not-found
    // answer below would be sent as a second one.
    if (name == "vault_status") return reply(commands::json_answer(json::Value("locked")));
    reply(fail(not_found_text(name)));
  });
  // Echoes its arguments, so getting "args" back proves that the call's value reached the handler
  // and its result reached the reply.
  routes.add_plugin_command("event", "listen", [](const json::Value& args) -> Result<json::Value> { return args; });
  struct Case {
    const char* name;
    const char* url;
    const char* result;  // nullptr: an error
    const char* error;
  };
  // The error text tells which stage answered. A command that is granted but has no handler is
  // named bare ("from_path"), while a refused one keeps its full name ("plugin:dialog|message").
  // The dispatcher's text for an unknown application command has the same form as the one for a
  // missing handler.
  const Case cases[] = {
      {"vault_status", kLocal, "locked", nullptr},
      {"plugin:event|listen", kLocal, "args", nullptr},
      {"no_such_command", kLocal, nullptr, "Command no_such_command not found"},
      {"plugin:image|from_path", kLocal, nullptr, "Command from_path not found"},
      {"plugin:tray|new", kLocal, nullptr, "Command new not found"},
      {"plugin:dialog|message", kLocal, nullptr, "Command plugin:dialog|message not allowed by ACL"},
      {"vault_status", "https://example.com/", nullptr, "Command vault_status not allowed by ACL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PageCommand call{c.name, "main", "main", c.url};
    // Starts as an error so that a route which never calls back fails with "no answer". The result
    // is read right after route() returns, so the answer must come before then; a later one would
    // also write through a reference to a local that is gone.
    Result<json::Value> r = fail("no answer");
    routes.route(context().authority->decide(call), json::Value("args"), [&r](commands::Answer answer) {
      if (answer.ok()) {
        // A successful answer carries JSON text, which is parsed back so that it can be compared
        // as a value.
        r = json::parse_value(*answer);
      } else {
        r = answer.take_error();
      }
    });
    if (c.result) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->as_string(), c.result);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(LabelPatterns, MatchAndCompileErrors) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // "*" may match nothing ("main*" takes "main"), while "?" needs exactly one character ("m?in"
  // rejects "min"). "!" after the bracket negates a class, and a "]" placed first in a class is an
  // ordinary member. In C++ source "\\*" is the pattern \*, which matches only a literal star. The
  // empty pattern matches the empty label and nothing longer.
  const Case cases[] = {
      {"main", "main", true},     {"main", "Main", false},    {"main", "mai", false},
      {"main", "main2", false},   {"main*", "main-2", true},  {"main*", "main", true},
      {"*n", "main", true},       {"m?in", "main", true},     {"m?in", "min", false},
      {"[a-c]x", "bx", true},     {"[!a-c]x", "bx", false},   {"[!a-c]x", "dx", true},
      {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false}, {"\\*", "*", true},
      {"\\*", "a", false},        {"[]]", "]", true},         {"", "", true},
      {"", "main", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.label);
    Result<LabelPattern> p = LabelPattern::compile(c.pattern);
    // Stops before p is used, because a pattern that failed to compile has nothing to match with.
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p->matches(c.label), c.matches);
  }
  // An unclosed class, a reversed range and a backslash with nothing after it are reported when
  // the pattern is compiled, not as a failed match later. The text must contain " at ".
  for (const char* bad : {"main[", "[z-a]", "trailing\\"}) {
    Result<LabelPattern> p = LabelPattern::compile(bad);
    ASSERT_FALSE(p.ok()) << bad;
    EXPECT_NE(p.error().find(" at "), std::string::npos) << p.error();
  }
}

TEST(Capability, UnknownPermissionFailsTheResolution) {
  // Three ways to name nothing: an unknown name under "core", an unknown component, and a name
  // with no component in front. Each must fail the whole resolution; skipping the entry would
  // leave a capability that silently grants less than it says.
  for (const char* permission : {"core:nope", "nope:allow-x", "no-component"}) {
    Result<ResolvedCommands> r = resolve_capability(manifests(), Capability{{"main"}, {permission}});
    EXPECT_FALSE(r.ok()) << permission;
  }
  // A granted denial lands in the denied table and refuses its command.
  Result<ResolvedCommands> r =
      resolve_capability(manifests(), Capability{{"main"}, {"core:event:default", "core:event:deny-listen"}});
  // The tables are read through r on the next line, so a failed resolution has to stop the test
  // here.
  ASSERT_TRUE(r.ok());
  // The event default set still allows listen, so that command is in the allowed and the denied
  // table at once. The refusal below shows that the denial wins, and emit, which no denial names,
  // shows that the rest of the set stays granted.
  PermissionAuthority a(manifests(), r->allowed, r->denied, {}, {}, false);
  EXPECT_EQ(a.decide(PageCommand{"plugin:event|listen", "main", "", kLocal}).kind, Decision::Kind::refused);
  EXPECT_EQ(a.decide(PageCommand{"plugin:event|emit", "main", "", kLocal}).kind, Decision::Kind::plugin);
}

}  // namespace
