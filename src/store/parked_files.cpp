#include "store/parked_files.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>

#include "platform/files.hpp"
#include "platform/hex.hpp"
#include "store/record_codec.hpp"
#include "store/sealed_files.hpp"
#include "store/vault_session.hpp"

namespace tarnu::store {
namespace {

// The files beside the database that belong to the vault a restore
// replaces, with the text a restore answers when one cannot be removed.
struct SideFile {
  std::string_view name;
  const char* remove_failed;
};

constexpr std::array<SideFile, 3> kSideFiles = {{
    {kDeviceUnlockName, "无法关闭设备解锁"},
    {kSyncName, "无法关闭同步"},
    {kLockPolicyName, "无法重置锁定设置"},
}};

constexpr size_t kMaxRecordBytes = 1024;

std::string record_path(const std::string& db_path) { return platform::with_extension(db_path, "restore-parked"); }

// Writes a new file at `path` and flushes it and its directory; -1 on
// failure (nothing left at `path`), else the open descriptor.
int write_record(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  const bool written = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && platform::write_all(fd, text);
  if (!written || ::fsync(fd) != 0) {
    ::unlink(path.c_str());
    ::close(fd);
    return -1;
  }
  platform::flush_directory(path);
  return fd;
}

// Whether another process holds the record's lock (its restore runs now).
bool record_is_held(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// The identity of the vault at `db_path`, "" when none is there, none when
// the database cannot be read (the file is never created here).
std::optional<std::string> identity_at(const std::string& db_path) {
  if (!platform::entry_exists(db_path)) return std::string();
  Result<VaultDatabase> db = open_vault_database(db_path);
  if (!db.ok()) return std::nullopt;
  return stored_vault_identity(load_vault_rows(*db));
}

void settle_parked_side_files(const std::string& db_path) {
  const std::string record = record_path(db_path);
  std::vector<std::string_view> parked;
  for (const SideFile& side : kSideFiles) {
    if (platform::entry_exists(parked_side_file_path(db_path, side.name))) parked.push_back(side.name);
  }
  if (record_is_held(record)) return;
  if (parked.empty()) {
    // Written before anything was parked, or left after the last one went.
    platform::remove_file(record);
    return;
  }
  const std::optional<std::string> standing = identity_at(db_path);
  if (!standing) return;
  std::string owner;
  // Without the record the owner is unknown; removing is then the safe
  // side: another vault's sealed files would stop every unlock.
  const bool owner_known = platform::read_file_limited(record, kMaxRecordBytes, owner) == platform::FileError::None;
  const bool old_vault_stands = owner_known && owner == *standing;
  bool settled = true;
  for (std::string_view name : parked) {
    const std::string from = parked_side_file_path(db_path, name);
    settled = (old_vault_stands ? platform::move_file(from, sealed_file_path(db_path, name))
                                : platform::remove_file(from)) &&
              settled;
  }
  platform::flush_directory(db_path);
  if (settled) platform::remove_file(record);
}

}  // namespace

std::string stored_vault_identity(const Result<std::optional<StoredVault>>& stored) {
  if (!stored.ok()) return "damaged";
  if (!stored->has_value()) return {};
  std::string identity = (*stored)->header.vault_id + ":";
  for (const EncryptedRecord& r : (*stored)->records) {
    if (r.id == kManifestId) platform::append_hex(identity, r.nonce);
  }
  return identity;
}

std::string parked_side_file_path(const std::string& db_path, std::string_view name) {
  return platform::with_extension(db_path, std::string(name) + ".parked");
}

ParkedSideFiles::~ParkedSideFiles() {
  if (record_fd_ >= 0) ::close(record_fd_);
}

Result<void> ParkedSideFiles::park(const std::string& owner) {
  const SideFile* first = nullptr;
  for (const SideFile& side : kSideFiles) {
    if (first == nullptr && platform::entry_exists(sealed_file_path(db_path_, side.name))) first = &side;
  }
  if (first == nullptr) return {};
  const std::string record = record_path(db_path_);
  // Another process's restore holds it now; otherwise it is a leftover
  // that recover_after_crash has settled.
  if (record_is_held(record)) return fail(first->remove_failed);
  platform::remove_file(record);
  record_fd_ = write_record(record, owner);
  if (record_fd_ < 0) return fail(first->remove_failed);
  for (const SideFile& side : kSideFiles) {
    const std::string path = sealed_file_path(db_path_, side.name);
    if (!platform::entry_exists(path)) continue;
    std::string parked_path = parked_side_file_path(db_path_, side.name);
    // A directory could be parked but never removed as a file afterwards.
    // A parked name already taken is a leftover nothing could settle.
    if ((platform::path_exists(path) && !platform::regular_file_exists(path)) ||
        platform::entry_exists(parked_path) || !platform::move_file(path, parked_path)) {
      put_back();
      return fail(side.remove_failed);
    }
    parked_.push_back({path, std::move(parked_path), side.remove_failed});
  }
  platform::flush_directory(db_path_);
  return {};
}

void ParkedSideFiles::put_back() {
  bool all_back = true;
  for (const Parked& p : parked_) all_back = platform::move_file(p.parked_path, p.path) && all_back;
  parked_.clear();
  platform::flush_directory(db_path_);
  // One that stays parked is put back by the next start, which needs the record.
  if (all_back) drop_record();
}

Result<void> ParkedSideFiles::remove() {
  const char* failed = nullptr;
  for (const Parked& p : parked_) {
    if (!platform::remove_file(p.parked_path) && failed == nullptr) failed = p.remove_failed;
  }
  parked_.clear();
  platform::flush_directory(db_path_);
  // A file that stays parked is settled by the next start.
  if (failed == nullptr) drop_record();
  if (failed != nullptr) return fail(failed);
  return {};
}

void ParkedSideFiles::drop_record() {
  if (record_fd_ < 0) return;
  platform::remove_file(record_path(db_path_));
  ::close(record_fd_);
  record_fd_ = -1;
}

void recover_after_crash(const std::string& db_path) {
  if (db_path.empty()) return;
  const std::string building = new_vault_path(db_path);
  platform::remove_file(building + "-journal");
  platform::remove_file(building);
  settle_parked_side_files(db_path);
}

}  // namespace tarnu::store
