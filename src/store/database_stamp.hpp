// DatabaseStamp: what tells, without reading the vault, that the database
// file is the one last read and holds what it held then: the file's
// identity, size and change time, and SQLite's file change counter, which
// every commit by any connection of any process raises by one.
//
// No stamp is read while a rollback journal or a write-ahead log lies beside
// the file: a write is then under way (or was cut off and will be undone),
// and the counter in the file may not be the committed one. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarnu::store {

struct DatabaseStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t change_time_ns = 0;
  uint32_t change_counter = 0;

  friend bool operator==(const DatabaseStamp&, const DatabaseStamp&) = default;
};

class VaultDatabase;

// The stamp of the file at `path` (never following a link), or none when it
// cannot be read, is no SQLite file, or a journal or log lies beside it.
// Never while this process holds a connection's lock on the file: closing
// any descriptor of a file ends every POSIX lock the process holds on it,
// SQLite's too.
std::optional<DatabaseStamp> read_database_stamp(const std::string& path);

// The same stamp read through `db`'s own open file, for use inside its
// transaction (the lock stays).
std::optional<DatabaseStamp> read_database_stamp(VaultDatabase& db, const std::string& path);

// Whether `after` is the same file as `before` with exactly one commit made
// since: the one commit a save has just made itself.
bool is_one_commit_later(const DatabaseStamp& before, const DatabaseStamp& after);

}  // namespace tarnu::store
