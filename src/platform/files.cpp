/*
 * Reads, writes, copies, renames and removes files through POSIX calls and std::filesystem,
 * reporting outcomes as bools or small enums. New files are made by open_new_private, which
 * refuses a name in use, and are filled by write_all. Where contents must survive a crash the
 * order matters: write, fsync, close, rename if there is one, then flush the directory. When
 * writing a new file fails, it is unlinked before the error is returned.
 */
#include "platform/files.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>

#include "platform/random.hpp"

namespace tarnu::platform {
namespace {

// Closes a descriptor on every path out of a function.
class Descriptor {
 public:
  // Takes ownership of fd. A negative value from a failed open is accepted; ok() then answers
  // false and nothing is closed.
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close_now(); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes and answers whether close reported success.
  bool close_now() {
    if (fd_ < 0) return true;
    const int r = ::close(fd_);
    // Forgetting the number even after a failed close keeps the destructor from closing it again,
    // when it may already belong to another file.
    fd_ = -1;
    return r == 0;
  }

 private:
  int fd_;
};

std::string temporary_name() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<uint8_t, 6> bytes;
  random_bytes(bytes);
  std::string name = ".tmp";
  // 248 = 4 * 62: values from 248 up would favour the first letters.
  for (uint8_t& b : bytes) {
    while (b >= 248) random_bytes(std::span<uint8_t>(&b, 1));
    // Below 248 each character has exactly four byte values; 247 % 62 = 61 picks '9'.
    name += kAlphabet[b % 62];
  }
  return name;
}


// A new file of mode 0600 that was not there before (never one opened
// through a link); errno tells why when it could not be made.
int open_new_private(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// A new or moved entry is durable only once its directory is flushed.
void flush_directory_of(const std::string& path) {
  Descriptor dir_fd(::open(parent_directory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failure here is not reported, since the callers have already put the entry in place.
  if (dir_fd.ok()) ::fsync(dir_fd.get());
}

}  // namespace

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool regular_file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

FileError read_file_limited(const std::string& path, size_t limit, std::string& out) {
  out.clear();
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return FileError::ReadFailed;
  std::array<char, 65536> chunk;
  for (;;) {
    // The one extra byte tells a full file from an oversized one. With limit 10, a 10-byte file
    // leaves room for 1 and the next read meets the end; an 11-byte file exceeds the limit.
    const size_t room = limit + 1 - out.size();
    const ssize_t n = ::read(fd.get(), chunk.data(), room < chunk.size() ? room : chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      out.clear();
      return FileError::ReadFailed;
    }
    if (n == 0) return FileError::None;
    out.append(chunk.data(), static_cast<size_t>(n));
    if (out.size() > limit) {
      out.clear();
      return FileError::TooLarge;
    }
  }
}

std::string parent_directory(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

FileError write_file_atomically(const std::string& path, std::string_view bytes) {
  const std::string dir = parent_directory(path);
  // A bare name such as "a.db" has no parent part. The temporary file must share the target's
  // directory because rename does not work across file systems.
  if (dir.empty()) return FileError::NoDirectory;
  std::string temp;
  int raw = -1;
  // A name already taken (a leftover of a crash) is simply drawn again.
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temp = dir + "/" + temporary_name();
    raw = open_new_private(temp);
    // Only a taken name is worth another draw; an error such as a missing directory would just
    // repeat.
    if (raw < 0 && errno != EEXIST) break;
  }
  if (raw < 0) return FileError::CreateFailed;
  Descriptor fd(raw);
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete contents. close counts too, as some file systems report write errors only there.
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !fd.close_now()) {
    ::unlink(temp.c_str());
    return FileError::WriteFailed;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return FileError::MoveFailed;
  }
  flush_directory_of(path);
  return FileError::None;
}

NewFile write_new_private_file(const std::string& path, std::string_view bytes) {
  Descriptor fd(open_new_private(path));
  // errno still comes from open, because the Descriptor constructor makes no system call.
  if (!fd.ok()) return errno == EEXIST ? NewFile::Exists : NewFile::Failed;
  if (!write_all(fd.get(), bytes) || !fd.close_now()) {
    ::unlink(path.c_str());
    return NewFile::Failed;
  }
  return NewFile::Written;
}

bool make_private_directories(const std::string& path) {
  if (path.empty()) return true;
  std::filesystem::path p(path);
  std::filesystem::path built;
  // "/a/b" yields "/", "a" and "b", so mkdir runs on "/a" and then "/a/b"; the root is skipped.
  for (const auto& part : p) {
    built /= part;
    if (built.string().empty() || built == built.root_path()) continue;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  // EEXIST is also the answer when a plain file holds the name, so the final path must prove to be
  // a directory.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string with_extension(const std::string& path, std::string_view extension) {
  std::filesystem::path p(path);
  // Only the last extension is replaced: "a.tar.gz" with "sync" becomes "a.tar.sync".
  p.replace_extension(std::string(extension));
  return p.string();
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

bool remove_tree(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  return !error && !entry_exists(path);
}

bool copy_file_privately(const std::string& from, const std::string& to) {
  Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return false;
  Descriptor out(open_new_private(to));
  if (!out.ok()) return false;
  std::array<char, 65536> chunk;
  bool copied = true;
  for (;;) {
    const ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero is the end of the file, a negative count a read error; only the first leaves a
      // complete copy.
      copied = n == 0;
      break;
    }
    if (!write_all(out.get(), std::string_view(chunk.data(), static_cast<size_t>(n)))) {
      copied = false;
      break;
    }
  }
  if (!copied || ::fsync(out.get()) != 0 || !out.close_now()) {
    ::unlink(to.c_str());
    return false;
  }
  flush_directory_of(to);
  return true;
}

// Nothing is flushed here, unlike in move_to_new_name; call flush_directory afterwards when the
// new name must last.
bool move_file(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool entry_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

MoveNew move_to_new_name(const std::string& from, const std::string& to) {
  // The kernel checks and renames in one step, so no other process can create the target between a
  // test and the move.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return errno == EEXIST ? MoveNew::Taken : MoveNew::Failed;
  }
  flush_directory_of(to);
  return MoveNew::Moved;
}

void flush_directory(const std::string& path) { flush_directory_of(path); }

bool write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // write may accept only part of the bytes; the loop continues from the first one not yet
    // written.
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace tarnu::platform
