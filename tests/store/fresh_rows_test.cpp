// Every save encrypts every row afresh: no record row's storage id and no
// row's nonce or ciphertext (the manifest's included) of one save survives
// the next, in the database file, in backups or in sync documents, while
// every read, by this session or any other, still answers the whole vault.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "store/backup.hpp"
#include "store/database.hpp"
#include "store/row_positions.hpp"
#include "store/store_fixture.hpp"
#include "store/vault_session.hpp"

namespace tarnu::store {
namespace {

using testing::entity;
using testing::error_of;
using testing::kFastKdf;
using testing::kPassword;
using testing::SizedRow;
using testing::TempDir;

std::vector<EncryptedRecord> database_rows(VaultSession& session) {
  Result<StoredVault> stored = load_stored_vault(session.db_path());
  EXPECT_TRUE(stored.ok()) << stored.error();
  return stored.ok() ? std::move(stored->records) : std::vector<EncryptedRecord>{};
}

std::vector<EncryptedRecord> rows_of_document(const Result<std::string>& document) {
  EXPECT_TRUE(document.ok()) << document.error();
  if (!document.ok()) return {};
  Result<Backup> backup = read_backup_text(*document);
  EXPECT_TRUE(backup.ok()) << backup.error();
  return backup.ok() ? std::move(backup->records) : std::vector<EncryptedRecord>{};
}

std::vector<EncryptedRecord> backup_rows(VaultSession& session) {
  return rows_of_document(export_encrypted_backup(session));
}

std::vector<EncryptedRecord> sync_rows(VaultSession& session) {
  Result<vault::Snapshot> s = session.read_snapshot();
  EXPECT_TRUE(s.ok()) << s.error();
  return rows_of_document(build_sync_backup(session, s.ok() ? *s : vault::Snapshot{}));
}

// What of `before` is still found in `after`: record storage ids (the
// manifest's is always "manifest"), nonces and ciphertexts of any row.
struct Survivors {
  size_t ids = 0;
  size_t nonces = 0;
  size_t ciphertexts = 0;
  friend bool operator==(const Survivors&, const Survivors&) = default;
};

Survivors survivors(const std::vector<EncryptedRecord>& before, const std::vector<EncryptedRecord>& after) {
  std::set<std::string> ids;
  std::set<std::vector<uint8_t>> nonces, ciphertexts;
  for (const EncryptedRecord& row : after) {
    if (row.id != "manifest") ids.insert(row.id);
    nonces.insert(row.nonce);
    ciphertexts.insert(row.ciphertext);
  }
  Survivors found;
  for (const EncryptedRecord& row : before) {
    found.ids += ids.count(row.id);
    found.nonces += nonces.count(row.nonce);
    found.ciphertexts += ciphertexts.count(row.ciphertext);
  }
  return found;
}

void PrintTo(const Survivors& s, std::ostream* os) {
  *os << "{ids " << s.ids << ", nonces " << s.nonces << ", ciphertexts " << s.ciphertexts << "}";
}

struct ThirtyEntities {
  TempDir dir;
  VaultSession session{dir.file("tarnu.sqlite"), kFastKdf};
  ThirtyEntities() {
    EXPECT_EQ(error_of(session.create_vault(kPassword)), "");
    vault::Snapshot s;
    for (int i = 0; i < 30; ++i) s.entities.push_back(entity("e" + std::to_string(i), "实体 " + std::to_string(i)));
    EXPECT_EQ(error_of(session.write_snapshot(std::move(s), {})), "");
  }
  vault::Snapshot read() {
    Result<vault::Snapshot> s = session.read_snapshot();
    EXPECT_TRUE(s.ok()) << s.error();
    return s.ok() ? std::move(s).value() : vault::Snapshot{};
  }
  // What a session that never read this file answers.
  vault::Snapshot fresh_read() {
    VaultSession other(session.db_path(), kFastKdf);
    Result<vault::Snapshot> s = other.unlock_with_password(kPassword);
    EXPECT_TRUE(s.ok()) << s.error();
    return s.ok() ? std::move(s).value() : vault::Snapshot{};
  }
};

std::set<std::string> names(const vault::Snapshot& s) {
  std::set<std::string> out;
  for (const domain::Entity& e : s.entities) out.insert(e.id + "=" + e.name);
  return out;
}

domain::Entity* find_entity(vault::Snapshot& s, const std::string& id) {
  for (domain::Entity& e : s.entities) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

// Each change is saved twice in a row, the second time on the vault the
// first save kept, so the texts a save keeps must still be its records'.
TEST(FreshRows, EverySaveReplacesEveryRowAndTheVaultReadsBack) {
  struct Case {
    const char* what;
    void (*change)(vault::Snapshot&, int round);
    size_t rows_after;  // after both saves, the manifest included
  } cases[] = {
      {"one record renamed",
       [](vault::Snapshot& s, int round) { find_entity(s, "e7")->name = "改过的名字 " + std::to_string(round); },
       31},
      {"one record added",
       [](vault::Snapshot& s, int round) { s.entities.push_back(entity("new" + std::to_string(round), "新的")); },
       33},
      {"one record removed", [](vault::Snapshot& s, int) { s.entities.erase(s.entities.begin() + 3); }, 29},
      {"nothing changed", [](vault::Snapshot&, int) {}, 31},
      {"the list reversed, one renamed",
       [](vault::Snapshot& s, int round) {
         std::reverse(s.entities.begin(), s.entities.end());
         find_entity(s, "e0")->name = "倒过来 " + std::to_string(round);
       },
       31},
      {"every record changed",
       [](vault::Snapshot& s, int) {
         for (domain::Entity& e : s.entities) e.name += "!";
       },
       31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ThirtyEntities v;
    for (int round = 1; round <= 2; ++round) {
      const std::vector<EncryptedRecord> before = database_rows(v.session);
      vault::Snapshot next = v.read();
      c.change(next, round);
      const std::set<std::string> sent = names(next);
      Result<vault::Snapshot> saved = v.session.write_snapshot(std::move(next), {});
      ASSERT_TRUE(saved.ok()) << saved.error();
      EXPECT_EQ(survivors(before, database_rows(v.session)), Survivors{}) << "round " << round;
      // Every record reads back, here and in a session that never read the file.
      EXPECT_EQ(names(v.read()), sent);
      EXPECT_EQ(names(v.fresh_read()), sent);
      EXPECT_EQ(v.fresh_read(), v.read());
      EXPECT_EQ(v.fresh_read().revision, 1u + round);
    }
    EXPECT_EQ(database_rows(v.session).size(), c.rows_after);
  }
}

// Two successive copies of the vault, each taken after a save, share no
// record storage id, nonce or ciphertext, wherever the copy is made.
TEST(FreshRows, TwoSavesShareNoRowInAnyCopyOfTheVault) {
  struct Case {
    const char* copy;
    std::vector<EncryptedRecord> (*take)(VaultSession&);
  } cases[] = {
      {"the database file", database_rows},
      {"an encrypted backup", backup_rows},
      {"a sync document", sync_rows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copy);
    ThirtyEntities v;
    std::vector<std::vector<EncryptedRecord>> copies;
    for (const char* id : {"e1", "e2"}) {
      vault::Snapshot next = v.read();
      find_entity(next, id)->name = "只改这一个";
      ASSERT_EQ(error_of(v.session.write_snapshot(std::move(next), {})), "");
      copies.push_back(c.take(v.session));
      EXPECT_EQ(copies.back().size(), 31u);
    }
    EXPECT_EQ(survivors(copies[0], copies[1]), Survivors{});
  }
}

// The rows of the file as SQLite numbered them when they were inserted,
// read by a connection of the test's own.
std::vector<SizedRow> rows_in_file_order(const std::string& path) {
  std::vector<SizedRow> rows;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* q = nullptr;
  EXPECT_EQ(
      sqlite3_prepare_v2(db, "SELECT id, length(ciphertext) FROM encrypted_records ORDER BY rowid", -1, &q, nullptr),
      SQLITE_OK);
  while (q != nullptr && sqlite3_step(q) == SQLITE_ROW) {
    rows.push_back(
        {reinterpret_cast<const char*>(sqlite3_column_text(q, 0)), static_cast<size_t>(sqlite3_column_int64(q, 1))});
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
  return rows;
}

// Two copies of the file, one record renamed between them: the rows of
// the second stand in an order of their own, so no row of one copy can be
// told for the same record's row in the other by its place.
TEST(FreshRows, TwoSavesCannotBeMatchedRowByRow) {
  TempDir dir;
  VaultSession session(dir.file("tarnu.sqlite"), kFastKdf);
  ASSERT_EQ(error_of(session.create_vault(kPassword)), "");
  ASSERT_EQ(error_of(session.write_snapshot(testing::entities_of_varied_sizes(), {})), "");
  // Saved again as read back, so that both saves start from a read.
  Result<vault::Snapshot> read = session.read_snapshot();
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(error_of(session.write_snapshot(std::move(*read), {})), "");
  const std::vector<SizedRow> a = rows_in_file_order(session.db_path());
  ASSERT_EQ(a.size(), 301u);

  read = session.read_snapshot();
  ASSERT_TRUE(read.ok()) << read.error();
  find_entity(*read, "e007")->name = "改过的名字";
  ASSERT_EQ(error_of(session.write_snapshot(std::move(*read), {})), "");
  testing::expect_no_positions_linked(a, rows_in_file_order(session.db_path()));
}

// Whether the file's rows were inserted in the order of their storage ids.
bool in_storage_id_order(const std::vector<SizedRow>& rows) {
  return std::is_sorted(rows.begin(), rows.end(), [](const SizedRow& a, const SizedRow& b) { return a.id < b.id; });
}

// Whichever way the rows are replaced, the file holds them in the order of
// their storage ids: a first run, a save, another session's save, and a
// restore of a backup that lists its rows in another order (it keeps their
// ids).
TEST(FreshRows, EveryReplacementInsertsTheRowsInStorageIdOrder) {
  TempDir dir;
  VaultSession session(dir.file("tarnu.sqlite"), kFastKdf);
  ASSERT_EQ(error_of(session.create_vault(kPassword)), "");
  EXPECT_EQ(rows_in_file_order(session.db_path()).size(), 1u) << "a first run: the manifest";
  ASSERT_EQ(error_of(session.write_snapshot(testing::entities_of_varied_sizes(), {})), "");
  std::vector<SizedRow> rows = rows_in_file_order(session.db_path());
  EXPECT_EQ(rows.size(), 301u);
  EXPECT_TRUE(in_storage_id_order(rows)) << "a save";
  {
    VaultSession other(session.db_path(), kFastKdf);
    Result<vault::Snapshot> s = other.unlock_with_password(kPassword);
    ASSERT_TRUE(s.ok()) << s.error();
    s->entities.push_back(entity("theirs", "另一个窗口"));
    ASSERT_EQ(error_of(other.write_snapshot(std::move(*s), {})), "");
  }
  rows = rows_in_file_order(session.db_path());
  EXPECT_EQ(rows.size(), 302u);
  EXPECT_TRUE(in_storage_id_order(rows)) << "another session's save";

  Result<std::string> exported = export_encrypted_backup(session);
  ASSERT_TRUE(exported.ok()) << exported.error();
  Result<Backup> backup = read_backup_text(*exported);
  ASSERT_TRUE(backup.ok()) << backup.error();
  std::reverse(backup->records.begin(), backup->records.end());
  TempDir elsewhere;
  VaultSession restored(elsewhere.file("tarnu.sqlite"), kFastKdf);
  ASSERT_EQ(error_of(restore_encrypted_backup(restored, write_backup_json(*backup), kPassword)), "");
  const std::vector<SizedRow> restored_rows = rows_in_file_order(restored.db_path());
  EXPECT_TRUE(in_storage_id_order(restored_rows)) << "a restore";
  std::set<std::string> kept, stored;
  for (const SizedRow& row : rows) kept.insert(row.id);
  for (const SizedRow& row : restored_rows) stored.insert(row.id);
  EXPECT_TRUE(kept == stored) << "a restore keeps the backup's storage ids";
}

// After another session's save the kept vault is gone: the save reads the
// rows from the file, keeps both changes, and still leaves no row of the
// file it read.
TEST(FreshRows, ASaveAfterAnotherSessionsSaveReplacesTheRowsItReadFromTheFile) {
  ThirtyEntities v;
  {
    VaultSession other(v.session.db_path(), kFastKdf);
    Result<vault::Snapshot> s = other.unlock_with_password(kPassword);
    ASSERT_TRUE(s.ok()) << s.error();
    s->entities.push_back(entity("theirs", "另一个窗口"));
    ASSERT_EQ(error_of(other.write_snapshot(std::move(*s), {})), "");
  }
  const std::vector<EncryptedRecord> before = database_rows(v.session);
  vault::Snapshot next = v.read();
  ASSERT_EQ(next.entities.size(), 31u);
  find_entity(next, "e0")->name = "我的修改";
  ASSERT_EQ(error_of(v.session.write_snapshot(std::move(next), {})), "");
  EXPECT_EQ(survivors(before, database_rows(v.session)), Survivors{});
  const vault::Snapshot fresh = v.fresh_read();
  EXPECT_EQ(fresh.revision, 3u);
  EXPECT_EQ(names(fresh), names(v.read()));
  EXPECT_TRUE(names(fresh).count("theirs=另一个窗口"));
  EXPECT_TRUE(names(fresh).count("e0=我的修改"));
}

// The record texts kept for the next save go with the kept vault: at lock,
// and when another session's save changed the file (the next read keeps
// the texts of what it read instead).
TEST(FreshRows, TheKeptRecordTextsGoWithTheKeptVault) {
  ThirtyEntities v;
  const size_t after_save = v.session.kept_text_bytes();
  EXPECT_GT(after_save, 30u * 20) << "thirty records' texts";
  {
    VaultSession other(v.session.db_path(), kFastKdf);
    ASSERT_EQ(error_of(other.unlock_with_password(kPassword)), "");
    EXPECT_EQ(other.kept_text_bytes(), after_save) << "a read keeps the texts the save wrote";
    Result<vault::Snapshot> s = other.read_snapshot();
    ASSERT_TRUE(s.ok());
    s->entities.erase(s->entities.begin());
    ASSERT_EQ(error_of(other.write_snapshot(std::move(*s), {})), "");
  }
  ASSERT_TRUE(v.session.read_snapshot().ok());
  EXPECT_LT(v.session.kept_text_bytes(), after_save) << "the texts of the vault read after the other save";
  v.session.lock_session();
  EXPECT_EQ(v.session.kept_text_bytes(), 0u);
}

}  // namespace
}  // namespace tarnu::store
