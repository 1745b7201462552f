// raw_open: the raw references' database, a bare SQLite file of the
// store's one records table, opened with the pragmas the store sets (a
// delete journal, synchronous=EXTRA, secure_delete), so the raw side of a
// ratio pays the same durability and erasure as the store's side.
#pragma once

#include <sqlite3.h>

#include <string>

namespace tarnu::bench {

inline sqlite3* raw_open(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=DELETE;PRAGMA synchronous=EXTRA;PRAGMA secure_delete=ON;"
               "CREATE TABLE IF NOT EXISTS encrypted_records (id TEXT PRIMARY KEY, nonce BLOB NOT NULL, ciphertext "
               "BLOB NOT NULL)",
               nullptr, nullptr, nullptr);
  return db;
}

}  // namespace tarnu::bench
