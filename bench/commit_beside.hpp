// For the benchmarks of a read after the database changed under the
// session: one commit by another connection that leaves the vault as it
// was, so the session's kept vault no longer answers and its next read
// reads, verifies, decrypts, parses and validates the stored rows, as after
// a save of another process.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>

#include "store/database_stamp.hpp"

namespace tarnu::bench {

// False when the commit failed or did not show in the database's stamp.
inline bool commit_beside(const std::string& path) {
  const std::optional<store::DatabaseStamp> before = store::read_database_stamp(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // A row rewritten unchanged commits nothing: the date gains or loses a
  // trailing space.
  const int done = sqlite3_exec(db,
                                "UPDATE schema_migrations SET applied_at = CASE WHEN applied_at LIKE '% ' THEN "
                                "rtrim(applied_at) ELSE applied_at || ' ' END",
                                nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return done == SQLITE_OK && store::read_database_stamp(path) != before;
}

}  // namespace tarnu::bench
