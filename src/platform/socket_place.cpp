#include "platform/socket_place.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/unix_socket.hpp"

namespace tarnu::platform {
namespace {

// A directory (not a link) owned by `uid` whose mode grants nothing in
// `forbidden`.
Result<void> check_directory(const std::string& path, uid_t uid, mode_t forbidden) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail("no directory: " + path);
  if (!S_ISDIR(st.st_mode)) return fail("not a directory: " + path);
  if (st.st_uid != uid) return fail("directory of another user: " + path);
  if ((st.st_mode & forbidden) != 0) return fail("directory open to others: " + path);
  return {};
}

Result<std::string> fitting(std::string path) {
  if (path.size() > max_socket_path_bytes()) return fail("socket path too long: " + path);
  return path;
}

// The user's private directory under the tmp root, made (0700) when asked
// and absent; refused, never repaired, when it fails a check.
Result<std::string> private_tmp_dir(const SocketPlaces& places, uid_t uid, bool create) {
  std::string dir = places.tmp_root + "/oskel-tarnu-" + std::to_string(uid);
  if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail("cannot make " + dir);
  if (Result<void> ok = check_directory(dir, uid, S_IRWXG | S_IRWXO); !ok.ok()) return ok.take_error();
  return dir;
}

// lstat follows a link named with a trailing "/": the path is judged
// without its trailing slashes (the root stays "/").
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

SocketPlaces socket_places_from_environment() {
  SocketPlaces places;
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR")) places.runtime_dir = dir;
  return places;
}

Result<std::string> runtime_dir_socket(const SocketPlaces& places, uid_t uid) {
  if (places.runtime_dir.empty() || places.runtime_dir.front() != '/') return fail("no runtime directory");
  const std::string dir = without_trailing_slashes(places.runtime_dir);
  if (Result<void> ok = check_directory(dir, uid, S_IWGRP | S_IWOTH); !ok.ok()) return ok.take_error();
  return fitting(dir + "/oskel-tarnu-" + std::to_string(uid) + ".sock");
}

Result<std::string> private_tmp_socket(const SocketPlaces& places, uid_t uid, bool create) {
  Result<std::string> path = fitting(places.tmp_root + "/oskel-tarnu-" + std::to_string(uid) + "/bridge.sock");
  if (!path.ok()) return path;
  if (Result<std::string> dir = private_tmp_dir(places, uid, create); !dir.ok()) return dir.take_error();
  return path;
}

Result<std::string> server_socket_path(const SocketPlaces& places, uid_t uid) {
  Result<std::string> runtime = runtime_dir_socket(places, uid);
  if (runtime.ok()) return runtime;
  return private_tmp_socket(places, uid, true);
}

Result<std::string> owner_lock_path(const SocketPlaces& places, uid_t uid) {
  Result<std::string> dir = private_tmp_dir(places, uid, true);
  if (!dir.ok()) return dir;
  return *dir + "/bridge.lock";
}

}  // namespace tarnu::platform
