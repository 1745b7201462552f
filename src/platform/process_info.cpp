/*
 * Answers questions about other processes from procfs, with getpgid for the group. Each call
 * builds its path from the pid and keeps nothing for the next call. A process that has exited or
 * may not be inspected gives nullopt, or is passed over in the socket search.
 */
#include "platform/process_info.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>

namespace tarnu::platform {
namespace {

std::optional<pid_t> pid_of(std::string_view name) {
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // The whole name must be a positive number: "self" does not parse, and "12ab" stops before its
  // end.
  if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

std::optional<std::string> read_small_file(const std::string& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[4096];
  // The limit is tested between reads, so the text can exceed it by up to 4095 bytes.
  while (out.size() < limit) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

std::vector<pid_t> pids_holding_socket(uint64_t inode) {
  std::vector<pid_t> out;
  // The kernel shows a socket descriptor as a link with this text, such as "socket:[12345]" for
  // inode 12345.
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  Dir proc(opendir("/proc"));
  if (!proc) return out;
  while (dirent* entry = readdir(proc.get())) {
    std::optional<pid_t> pid = pid_of(entry->d_name);
    if (!pid) continue;
    const std::string fd_dir = "/proc/" + std::to_string(*pid) + "/fd";
    Dir fds(opendir(fd_dir.c_str()));
    if (!fds) continue;
    while (dirent* fd = readdir(fds.get())) {
      if (fd->d_name[0] == '.') continue;
      char target[PATH_MAX];
      const std::string link = fd_dir + "/" + fd->d_name;
      ssize_t n = ::readlink(link.c_str(), target, sizeof target);
      // readlink adds no terminating NUL, so the text is bounded by the length it returned.
      if (n > 0 && std::string_view(target, static_cast<size_t>(n)) == wanted) {
        out.push_back(*pid);
        // One match is enough; stopping here lists a process once even if several of its
        // descriptors share the socket.
        break;
      }
    }
  }
  return out;
}

std::optional<std::string> process_program(pid_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char* resolved = ::realpath(link.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::optional<std::string> process_environment_value(pid_t pid, std::string_view name) {
  std::optional<std::string> text = read_small_file("/proc/" + std::to_string(pid) + "/environ", 1 << 20);
  if (!text) return std::nullopt;
  std::string_view rest(*text);
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    std::string_view entry = rest.substr(0, end);
    // The size test comes first so that entry[name.size()] is in range. For "HOME", the entry
    // "HOME=/root" has '=' at index 4 and its value starts at 5; "HOMEDIR=/x" has 'D' there and is
    // passed over.
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=') {
      return std::string(entry.substr(name.size() + 1));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::optional<pid_t> process_group(pid_t pid) {
  pid_t group = ::getpgid(pid);
  if (group < 0) return std::nullopt;
  return group;
}

std::optional<uid_t> process_owner(pid_t pid) {
  struct stat st {};
  const std::string dir = "/proc/" + std::to_string(pid);
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  return st.st_uid;
}

}  // namespace tarnu::platform
