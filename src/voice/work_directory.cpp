#include "voice/work_directory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tarnu::voice {
namespace {

// Deeper trees than this are not ours (an archive's tree is far flatter);
// the rest stays rather than the stack growing without bound.
constexpr int kMaxDepth = 64;

bool is_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int open_directory_at(int parent, const char* name) {
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names in the open directory `fd` (".", ".." left out).
std::vector<std::string> entries_of(int fd) {
  std::vector<std::string> names;
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return names;
  }
  ::rewinddir(dir);
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// Removes everything inside the open directory `fd`: files and links are
// unlinked (a link's target is never touched), directories emptied first.
void empty_directory(int fd, int depth) {
  for (const std::string& name : entries_of(fd)) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth >= kMaxDepth) continue;
      int child = open_directory_at(fd, name.c_str());
      if (child < 0) continue;
      empty_directory(child, depth + 1);
      ::close(child);
      ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(fd, name.c_str(), 0);
    }
  }
}

// Removes the directory `name` of `parent` with its contents, given its
// open descriptor `fd`; only when `name` still is that directory.
void remove_tree(int parent, const std::string& name, int fd) {
  struct stat named {};
  struct stat opened {};
  if (::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(fd, &opened) != 0) return;
  if (!S_ISDIR(named.st_mode) || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) return;
  empty_directory(fd, 0);
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

int lock_exclusively(int fd, bool wait) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

Result<WorkDirectory> WorkDirectory::create(const std::string& parent, std::string_view prefix) {
  platform::UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd.valid()) return fail(std::strerror(errno));
  std::string pattern = parent + "/" + std::string(prefix) + "XXXXXX";
  // mkdtemp draws the six characters from letters and digits, mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(std::strerror(errno));
  std::string name = pattern.substr(parent.size() + 1);
  platform::UniqueFd dir(open_directory_at(parent_fd.get(), name.c_str()));
  if (!dir.valid()) {
    int error = errno;
    ::unlinkat(parent_fd.get(), name.c_str(), AT_REMOVEDIR);
    return fail(std::strerror(error));
  }
  const std::string lock_name(kWorkLockName);
  platform::UniqueFd lock(
      ::openat(dir.get(), lock_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  bool locked = lock.valid() && lock_exclusively(lock.get(), false) == 0;
  // A sweep of another instance may have taken the directory between its
  // making and the lock: it is ours only when the name still leads to the
  // directory we opened and the lock file we hold.
  struct stat held {};
  struct stat named {};
  bool still_ours = locked && ::fstat(lock.get(), &held) == 0 &&
                    ::fstatat(dir.get(), lock_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                    held.st_ino == named.st_ino && held.st_dev == named.st_dev;
  struct stat dir_named {};
  struct stat dir_opened {};
  still_ours = still_ours && ::fstatat(parent_fd.get(), name.c_str(), &dir_named, AT_SYMLINK_NOFOLLOW) == 0 &&
               ::fstat(dir.get(), &dir_opened) == 0 && dir_named.st_ino == dir_opened.st_ino &&
               dir_named.st_dev == dir_opened.st_dev;
  if (!still_ours) {
    int error = errno != 0 ? errno : EEXIST;
    remove_tree(parent_fd.get(), name, dir.get());
    return fail(std::strerror(error));
  }
  return WorkDirectory(parent, std::move(name), std::move(dir), std::move(lock));
}

WorkDirectory& WorkDirectory::operator=(WorkDirectory&& other) noexcept {
  if (this != &other) {
    remove();
    parent_ = std::move(other.parent_);
    name_ = std::move(other.name_);
    path_ = std::move(other.path_);
    dir_ = std::move(other.dir_);
    lock_ = std::move(other.lock_);
  }
  return *this;
}

bool WorkDirectory::move_to(const std::string& target) {
  if (!dir_.valid()) return false;
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) return false;
  // The new name is no work directory's, so no sweep looks at it: the lock
  // file can go now.
  ::unlinkat(dir_.get(), std::string(kWorkLockName).c_str(), 0);
  dir_.reset();
  lock_.reset();
  return true;
}

void WorkDirectory::remove() {
  if (!dir_.valid()) return;
  platform::UniqueFd parent(::open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.valid()) remove_tree(parent.get(), name_, dir_.get());
  // Whatever could not be removed is left unlocked for the next sweep.
  dir_.reset();
  lock_.reset();
}

bool is_work_directory_name(std::string_view name) {
  if (name == "voice-models") return false;
  for (std::string_view prefix : {kTranscriptionDirPrefix, kInstallDirPrefix}) {
    if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) continue;
    bool six = true;
    for (char c : name.substr(prefix.size())) six = six && is_letter_or_digit(c);
    if (six) return true;
  }
  return false;
}

void sweep_work_directories(const std::string& data_dir) {
  platform::UniqueFd parent(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return;
  const std::string lock_name(kWorkLockName);
  for (const std::string& name : entries_of(parent.get())) {
    if (!is_work_directory_name(name)) continue;
    struct stat st {};
    if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    platform::UniqueFd dir(open_directory_at(parent.get(), name.c_str()));
    if (!dir.valid()) continue;
    platform::UniqueFd lock(::openat(dir.get(), lock_name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (lock.valid()) {
      // Held: a live operation of another instance; it removes its own.
      if (lock_exclusively(lock.get(), false) != 0) continue;
    } else if (errno != ENOENT) {
      // A lock file that cannot be opened (a link, another owner's) may
      // guard a live directory: leave it.
      continue;
    }
    remove_tree(parent.get(), name, dir.get());
  }
}

}  // namespace tarnu::voice
