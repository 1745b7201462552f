// The permission vocabulary of the window framework's core modules and of
// the five components the application registers: one PermissionManifest per
// component, fifteen in all, keyed "core", "core:app", ..., "dialog", "fs".
//
// Each command x of a component has allow-x and deny-x (x with "_" written
// "-"); the manifests are generated from per-module command lists by that
// rule plus the listed exceptions. Built once by build_app_context; pure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"

namespace tarnu::desktop {

enum class PlatformCode : uint8_t { windows = 1, linux_desktop = 2 };

struct Permission {
  std::string identifier;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::string> description;               // absent throughout
  std::optional<std::vector<json::Value>> scope_allow;  // one-key objects
  std::optional<std::vector<json::Value>> scope_deny;
  std::optional<std::vector<PlatformCode>> platforms;
  uint64_t reserved = 0;  // 0 throughout
};

struct PermissionSet {
  std::string identifier;
  std::string description;           // the empty text throughout
  std::vector<std::string> members;  // in stored order
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<json::Value> global_scope_schema;  // absent throughout
};

using ManifestMap = std::map<std::string, PermissionManifest>;

ManifestMap build_permission_manifests();

// "allow-" or "deny-" and the command with "_" written "-".
std::string permission_identifier(std::string_view prefix, std::string_view command);

}  // namespace tarnu::desktop
