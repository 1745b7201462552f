// The page-permission authority: which framework commands a page of a
// window may call, and where an allowed call goes.
//
// The allowed-command table is resolved from the window's capability (the
// core default set plus the dialog's open and save, for window "main",
// local pages only) against the permission manifests. decide() is what the
// window host asks for every command a page sends. Built once on the
// context thread, read-only afterwards; any thread may call decide().
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/permission_manifests.hpp"
#include "json/value.hpp"
#include "platform/result.hpp"

namespace tarnu::desktop {

// A shell-style label pattern ("*", "?", "[...]" with "!" negation and
// ranges; "\" escapes the next character). Without wildcards it matches
// only the label equal to it.
class LabelPattern {
 public:
  // The error names the position (in bytes) and what is wrong.
  static Result<LabelPattern> compile(std::string_view source);
  bool matches(std::string_view label) const;
  const std::string& source() const { return source_; }

 private:
  struct Token;
  std::string source_;
  std::shared_ptr<const std::vector<Token>> tokens_;  // shared between copies
};

enum class ExecutionContext { local, remote };

struct CommandGrant {
  ExecutionContext context = ExecutionContext::local;
  std::optional<LabelPattern> remote_url;  // the page address pattern of a remote grant
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
  std::optional<uint64_t> scope;  // key into the command-scope table
};

struct ScopeValues {
  std::vector<json::Value> allow;
  std::vector<json::Value> deny;
};

using CommandTable = std::map<std::string, std::vector<CommandGrant>>;

// The page that sends a command: the labels of its window and webview and
// its address. A page is local only when it is one the application serves
// itself, under "tarnu://localhost/".
struct PageCommand {
  std::string_view name;  // the full command name, as the page sends it
  std::string_view window;
  std::string_view webview;
  std::string_view page_url;
};

bool is_local_page(std::string_view page_url);

struct Decision {
  enum class Kind { application, plugin, refused };
  Kind kind = Kind::refused;
  std::string_view component;  // plugin: between "plugin:" and "|"
  std::string_view command;    // plugin: after "|"; application: the name
  std::vector<const CommandGrant*> grants;
  std::string error;  // refused: "Command <name> not allowed by ACL"
};

class PermissionAuthority {
 public:
  PermissionAuthority(ManifestMap manifests, CommandTable allowed, CommandTable denied,
                      std::map<uint64_t, ScopeValues> command_scopes,
                      std::map<std::string, ScopeValues> global_scopes, bool app_permissions);

  const ManifestMap& manifests() const { return manifests_; }
  const CommandTable& allowed_commands() const { return allowed_; }
  const CommandTable& denied_commands() const { return denied_; }
  const std::map<uint64_t, ScopeValues>& command_scopes() const { return command_scopes_; }
  const std::map<std::string, ScopeValues>& global_scopes() const { return global_scopes_; }
  bool app_permissions() const { return app_permissions_; }

  // The grants of the exact command name that fit the page, or nothing when
  // the command is denied for it or no grant fits.
  std::optional<std::vector<const CommandGrant*>> lookup(const PageCommand& call) const;

  Decision decide(const PageCommand& call) const;

 private:
  ManifestMap manifests_;
  CommandTable allowed_;
  CommandTable denied_;
  std::map<uint64_t, ScopeValues> command_scopes_;
  std::map<std::string, ScopeValues> global_scopes_;
  bool app_permissions_;
};

// A window's capability: its window label patterns and the permissions it
// grants, as "<manifest key>:<permission or set>" ("core:default" is the
// core default set).
struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> permissions;
};

// The capability of window "main".
Capability main_window_capability();

// The commands the capability's permissions allow and deny, keyed
// "plugin:<module>|<command>" (core modules named without "core:"), each
// with one local grant for the capability's windows. Fails when a window
// pattern does not compile or a permission names nothing.
struct ResolvedCommands {
  CommandTable allowed;
  CommandTable denied;
};
Result<ResolvedCommands> resolve_capability(const ManifestMap& manifests, const Capability& capability);

// The two failure texts a page's call gets.
std::string not_allowed_text(std::string_view full_name);
std::string not_found_text(std::string_view command);

}  // namespace tarnu::desktop
