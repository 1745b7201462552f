// A save keeps the stored row (storage id, nonce, ciphertext) of every
// record it did not change and writes new rows only for the changed ones
// and the manifest, while every read, by this session or any other, still
// answers the whole vault.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "store/database.hpp"
#include "store/record_codec.hpp"
#include "store/store_fixture.hpp"
#include "store/vault_session.hpp"

namespace tarnu::store {
namespace {

using testing::entity;
using testing::error_of;
using testing::kFastKdf;
using testing::kPassword;
using testing::TempDir;

// How the stored rows moved between two reads of the file.
struct RowChange {
  size_t gone = 0;       // ids no longer stored
  size_t added = 0;      // ids stored now and not before
  size_t rewritten = 0;  // ids kept with other bytes (the manifest)
  size_t total = 0;
};

std::map<std::string, EncryptedRecord> stored_rows(const std::string& path) {
  Result<StoredVault> stored = load_stored_vault(path);
  EXPECT_TRUE(stored.ok()) << stored.error();
  std::map<std::string, EncryptedRecord> by_id;
  if (stored.ok()) {
    for (EncryptedRecord& row : stored->records) by_id.emplace(row.id, std::move(row));
  }
  return by_id;
}

RowChange change_between(const std::map<std::string, EncryptedRecord>& before,
                         const std::map<std::string, EncryptedRecord>& after) {
  RowChange change;
  change.total = after.size();
  for (const auto& [id, row] : before) {
    auto now = after.find(id);
    if (now == after.end()) {
      ++change.gone;
    } else if (!(now->second == row)) {
      ++change.rewritten;
    }
  }
  for (const auto& [id, row] : after) change.added += before.count(id) == 0 ? 1 : 0;
  return change;
}

struct RowCountingVault {
  TempDir dir;
  VaultSession session{dir.file("tarnu.sqlite"), kFastKdf};
  RowCountingVault() {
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

TEST(ChangedRows, ASaveWritesOnlyTheRowsOfTheRecordsItChanged) {
  struct Case {
    const char* what;
    void (*change)(vault::Snapshot&);
    RowChange rows;  // gone, added, rewritten (the manifest), total
  } cases[] = {
      {"one record renamed", [](vault::Snapshot& s) { s.entities[7].name = "改过的名字"; }, {1, 1, 1, 31}},
      {"one record added", [](vault::Snapshot& s) { s.entities.push_back(entity("new", "新的")); }, {0, 1, 1, 32}},
      {"one record removed", [](vault::Snapshot& s) { s.entities.erase(s.entities.begin() + 3); }, {1, 0, 1, 30}},
      {"nothing changed", [](vault::Snapshot&) {}, {0, 0, 1, 31}},
      {"every record changed",
       [](vault::Snapshot& s) {
         for (domain::Entity& e : s.entities) e.name += "!";
       },
       {30, 30, 1, 31}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RowCountingVault v;
    const auto before = stored_rows(v.session.db_path());
    vault::Snapshot next = v.read();
    c.change(next);
    const std::set<std::string> sent = names(next);
    Result<vault::Snapshot> saved = v.session.write_snapshot(std::move(next), {});
    ASSERT_TRUE(saved.ok()) << saved.error();
    const RowChange moved = change_between(before, stored_rows(v.session.db_path()));
    EXPECT_EQ(moved.gone, c.rows.gone);
    EXPECT_EQ(moved.added, c.rows.added);
    EXPECT_EQ(moved.rewritten, c.rows.rewritten);
    EXPECT_EQ(moved.total, c.rows.total);
    // Every record reads back, here and in a session that never read the file.
    EXPECT_EQ(names(v.read()), sent);
    EXPECT_EQ(names(v.fresh_read()), sent);
    EXPECT_EQ(v.fresh_read(), v.read());
    EXPECT_EQ(v.fresh_read().revision, 2u);
  }
}

// After another session's save the kept copy is gone: the save reads the
// rows from the file and still keeps those of the records it left alone.
TEST(ChangedRows, ASaveAfterAnotherSessionsSaveKeepsTheRowsItReadFromTheFile) {
  RowCountingVault v;
  {
    VaultSession other(v.session.db_path(), kFastKdf);
    Result<vault::Snapshot> s = other.unlock_with_password(kPassword);
    ASSERT_TRUE(s.ok()) << s.error();
    s->entities.push_back(entity("theirs", "另一个窗口"));
    ASSERT_EQ(error_of(other.write_snapshot(std::move(*s), {})), "");
  }
  const auto before = stored_rows(v.session.db_path());
  vault::Snapshot next = v.read();
  ASSERT_EQ(next.entities.size(), 31u);
  for (domain::Entity& e : next.entities) {
    if (e.id == "e0") e.name = "我的修改";
  }
  ASSERT_EQ(error_of(v.session.write_snapshot(std::move(next), {})), "");
  const RowChange moved = change_between(before, stored_rows(v.session.db_path()));
  EXPECT_EQ(moved.gone, 1u);
  EXPECT_EQ(moved.added, 1u);
  EXPECT_EQ(moved.total, 32u);
  const vault::Snapshot fresh = v.fresh_read();
  EXPECT_EQ(fresh.revision, 3u);
  EXPECT_EQ(names(fresh), names(v.read()));
  EXPECT_TRUE(names(fresh).count("theirs=另一个窗口"));
  EXPECT_TRUE(names(fresh).count("e0=我的修改"));
}

}  // namespace
}  // namespace tarnu::store
