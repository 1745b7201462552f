/*
 * Derives the data directory from the environment and creates it level by level.
 * resolve_app_data_dir runs make_app_data_dir and swaps whatever error it gives for one fixed
 * text.
 */
#include "commands/app_paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tarnu::commands {
namespace {

bool is_absolute(const char* path) { return path != nullptr && path[0] == '/'; }

// stat follows symbolic links, so a link to a directory counts; a failing stat reads as no
// directory.
bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p; every directory this call makes gets `mode`. 0, or the errno
// of the step that failed.
int make_directories(const std::string& path, mode_t mode) {
  if (is_directory(path)) return 0;
  size_t slash = path.find_last_of('/');
  // Ends the recursion: "/a" has its slash at 0, so the root is never passed on.
  if (slash != std::string::npos && slash > 0) {
    if (int err = make_directories(path.substr(0, slash), mode); err != 0) return err;
  }
  if (::mkdir(path.c_str(), mode) == 0) return 0;
  // Another process may have made the directory since the check above, which counts as success.
  if (errno == EEXIST) return is_directory(path) ? 0 : ENOTDIR;
  return errno;
}

}  // namespace

Result<std::string> make_app_data_dir() {
  std::string base;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // A relative or empty value is treated as unset, so "data" falls through to HOME.
  if (is_absolute(data_home)) {
    base = data_home;
  } else if (is_absolute(home)) {
    base = std::string(home) + "/.local/share";
  } else {
    return fail(kAppDirUnavailable);
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // A base of "/" gives a path starting with "//", whose parent in make_directories is "/".
  std::string dir = base + "/" + kAppIdentifier;
  if (int err = make_directories(dir, 0700); err != 0) return fail(std::strerror(err));
  return dir;
}

Result<std::string> resolve_app_data_dir() {
  Result<std::string> dir = make_app_data_dir();
  if (!dir.ok()) return fail(kAppDirUnavailable);
  return dir;
}

std::string user_runtime_dir(const std::string& fallback) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (is_absolute(runtime) && is_directory(runtime)) return runtime;
  return fallback;
}

}  // namespace tarnu::commands
