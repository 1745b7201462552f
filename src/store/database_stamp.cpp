#include "store/database_stamp.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include <sqlite3.h>

#include "store/database.hpp"

namespace tarnu::store {
namespace {

// SQLite's file header: the magic text, and the change counter at byte 24
// (four bytes, big-endian).
constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};
constexpr size_t kHeaderBytes = 28;
constexpr size_t kChangeCounterOffset = 24;

bool lies_beside(const std::string& path, const char* suffix) {
  struct stat st;
  return ::lstat((path + suffix).c_str(), &st) == 0;
}

}  // namespace

namespace {

// The stamp of a file whose first bytes and metadata were read.
std::optional<DatabaseStamp> stamp_of(const std::string& path, const std::array<unsigned char, kHeaderBytes>& header,
                                      const struct stat& st) {
  if (std::string_view(reinterpret_cast<const char*>(header.data()), kSqliteMagic.size()) != kSqliteMagic) {
    return std::nullopt;
  }
  // Checked after the counter was read: a journal still there means the
  // counter may belong to a commit that is not finished.
  if (lies_beside(path, "-journal") || lies_beside(path, "-wal")) return std::nullopt;
  const unsigned char* c = header.data() + kChangeCounterOffset;
  DatabaseStamp stamp;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.change_time_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  stamp.change_counter = (uint32_t{c[0]} << 24) | (uint32_t{c[1]} << 16) | (uint32_t{c[2]} << 8) | uint32_t{c[3]};
  return stamp;
}

}  // namespace

std::optional<DatabaseStamp> read_database_stamp(const std::string& path) {
  if (path.empty()) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<unsigned char, kHeaderBytes> header{};
  struct stat st;
  const bool read_whole = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                          ::pread(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
  ::close(fd);
  if (!read_whole) return std::nullopt;
  return stamp_of(path, header, st);
}

std::optional<DatabaseStamp> read_database_stamp(VaultDatabase& db, const std::string& path) {
  sqlite3_file* file = nullptr;
  if (db.handle() == nullptr ||
      sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr) {
    return std::nullopt;
  }
  std::array<unsigned char, kHeaderBytes> header{};
  struct stat st;
  // lstat opens nothing, so no lock of the connection is touched.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (file->pMethods->xRead(file, header.data(), static_cast<int>(header.size()), 0) != SQLITE_OK)
    return std::nullopt;
  return stamp_of(path, header, st);
}

bool is_one_commit_later(const DatabaseStamp& before, const DatabaseStamp& after) {
  return after.device == before.device && after.inode == before.inode &&
         after.change_counter == before.change_counter + 1;
}

}  // namespace tarnu::store
