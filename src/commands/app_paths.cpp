#include "commands/app_paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace tarnu::commands {
namespace {

bool is_absolute(const char* path) { return path != nullptr && path[0] == '/'; }

bool is_directory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p; every directory this call makes gets `mode`.
bool make_directories(const std::string& path, mode_t mode) {
  if (is_directory(path)) return true;
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !make_directories(path.substr(0, slash), mode)) return false;
  if (::mkdir(path.c_str(), mode) == 0) return true;
  return errno == EEXIST && is_directory(path);
}

}  // namespace

Result<std::string> resolve_app_data_dir() {
  std::string base;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (is_absolute(data_home)) {
    base = data_home;
  } else if (is_absolute(home)) {
    base = std::string(home) + "/.local/share";
  } else {
    return fail(kAppDirUnavailable);
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string dir = base + "/" + kAppIdentifier;
  if (!make_directories(dir, 0700)) return fail(kAppDirUnavailable);
  return dir;
}

std::string user_runtime_dir(const std::string& fallback) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (is_absolute(runtime) && is_directory(runtime)) return runtime;
  return fallback;
}

}  // namespace tarnu::commands
