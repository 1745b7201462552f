// Where the application keeps its files on this machine: the data
// directory ($XDG_DATA_HOME/org.pexoni.tarnu, by default
// ~/.local/share/org.pexoni.tarnu, created with mode 0700) and the user's
// runtime directory for short-lived private files. Reads the environment;
// any thread.
#pragma once

#include <string>

#include "platform/result.hpp"

namespace tarnu::commands {

inline constexpr const char* kAppIdentifier = "org.pexoni.tarnu";
inline constexpr const char* kVaultFileName = "tarnu.sqlite";
inline constexpr const char* kAppDirUnavailable = "应用目录不可用";

// The data directory, created with its missing parents (the last one with
// mode 0700) when absent. "应用目录不可用" when neither XDG_DATA_HOME nor
// HOME gives an absolute path, or the directory cannot be made.
Result<std::string> resolve_app_data_dir();

// The same directory for start-up, which reports why it failed: the
// system's error text when the directory cannot be made.
Result<std::string> make_app_data_dir();

// XDG_RUNTIME_DIR when it names an absolute directory, else `fallback`.
std::string user_runtime_dir(const std::string& fallback);

}  // namespace tarnu::commands
