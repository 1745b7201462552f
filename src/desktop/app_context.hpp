// AppContext: everything fixed about the application that the window host
// takes at start-up: configuration, the embedded front end, the window
// icon, the package identity and the page-permission authority.
//
// build_app_context builds it from compiled-in constants only; start-up runs
// it through build_context_on_thread, on a thread of its own with an 8 MiB
// stack, and a failure there ends the process with exit code 101 before any
// window exists. Immutable once built; the window host owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assets/asset_table.hpp"
#include "desktop/app_config.hpp"
#include "desktop/asset_source.hpp"
#include "desktop/permissions.hpp"
#include "desktop/version.hpp"
#include "platform/result.hpp"

namespace tarnu::desktop {

struct RgbaImage {
  std::vector<uint8_t> pixels;  // 4 bytes a pixel, rows top to bottom
  uint32_t width = 0;
  uint32_t height = 0;
};

struct PackageIdentity {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  AppConfig config;
  std::unique_ptr<AssetSource> assets;
  // Decoded by the window host from the embedded icon (assets/embedded.hpp);
  // absent until then, and absent when it cannot be decoded.
  std::optional<RgbaImage> default_window_icon;
  std::optional<std::vector<uint8_t>> app_icon;  // absent
  PackageIdentity package;
  std::unique_ptr<PermissionAuthority> authority;
  std::optional<std::vector<std::string>> component_scripts;  // absent: no global script object
};

Result<AppContext> build_app_context(assets::AssetTable table);

inline constexpr size_t kContextStackBytes = 8u << 20;
inline constexpr int kContextExitCode = 101;
inline constexpr const char* kContextThreadFailure = "unable to create thread with 8MiB stack";
inline constexpr const char* kContextBuildFailure = "the generated context failed during its creation";

// Runs build_app_context on a thread named "tarnu-context" with an 8 MiB
// stack and waits for it. When the thread cannot be made or the build
// fails, writes the matching line to standard error (the thread line
// followed by ": ", the system's reason and "(os error N)") and ends the
// process with exit code 101; it returns only with a finished context.
AppContext build_context_on_thread(assets::AssetTable table);

}  // namespace tarnu::desktop
