// What the session keeps of its last verified read or own save: answered
// exactly as a read of the database would answer, and never once the
// session is locked (by hand or by the idle time) or the database has been
// changed by anyone else: another session on the file, another process, a
// copy put in its place.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "ai/ai_config.hpp"
#include "json/sorted_keys.hpp"
#include "json/writer.hpp"
#include "store/database_stamp.hpp"
#include "store/sealed_files.hpp"
#include "store/store_fixture.hpp"
#include "store/vault_session.hpp"

namespace tarnu::store {
namespace {

using testing::entity;
using testing::error_of;
using testing::kFastKdf;
using testing::kPassword;
using testing::relation;
using testing::TempDir;

ledger::Account account(std::string id, std::string kind) {
  ledger::Account a;
  a.id = std::move(id);
  a.name = "Account " + a.id;
  a.kind = std::move(kind);
  a.asset = "CNY";
  a.privacy = "PRIVATE";
  return a;
}

ledger::Transaction income(int i) {
  ledger::Transaction t;
  t.id = "tx-" + std::to_string(i);
  t.occurred_at = "2025-03-15";
  t.kind = "INCOME";
  t.legs = {{"cash", {"10.25", "CNY"}, std::nullopt, std::nullopt},
            {"salary", {"-10.25", "CNY"}, std::nullopt, std::nullopt}};
  t.idempotency_key = "key-" + t.id;
  t.created_at = "2025-12-31T10:00:00+00:00";
  t.privacy = "PRIVATE";
  return t;
}

// Several objects of every kind a save writes, so that every list comes
// back from the rows in an order of its own.
vault::Snapshot every_kind() {
  vault::Snapshot s = testing::varied_snapshot();
  s.revision = 0;
  for (int i = 0; i < 12; ++i) s.entities.push_back(entity("e" + std::to_string(i)));
  for (int i = 0; i < 6; ++i)
    s.relations.push_back(relation("rel" + std::to_string(i), "e" + std::to_string(i), "A"));
  for (int i = 0; i < 6; ++i) {
    s.events.push_back(domain::Event{"ev" + std::to_string(i), "e1", "RENEWAL", "2027-08-01", std::nullopt, "yearly",
                                     "AUTO_RENEW", "UPCOMING", "renew"});
  }
  s.ledger_accounts = {account("cash", "ASSET"), account("salary", "INCOME")};
  for (int i = 0; i < 8; ++i) s.transactions.push_back(income(i));
  for (int i = 0; i < 4; ++i) {
    s.finance_records.push_back(
        json::Reader(R"({"id":"f-rate-)" + std::to_string(i) +
                     R"(","type":"rate","asset":"USD","value":{"amount":"7.10","asset":"CNY"},"date":"2024-05-0)" +
                     std::to_string(i + 1) + R"("})")
            .read_value()
            .value());
    s.opaque_records.push_back(
        json::Reader(R"({"kind":"Future","data":{"id":"op-x)" + std::to_string(i) + R"("}})").read_value().value());
  }
  s.ai_config =
      json::record_from_value<ai::AiConfig>(json::Reader(testing::kAiConfigJson).read_value().value()).value();
  return s;
}

// A vault saved with every kind, its session unlocked.
struct SavedVault {
  TempDir dir;
  VaultSession session{dir.file("tarnu.sqlite"), kFastKdf};
  SavedVault() {
    EXPECT_EQ(error_of(session.create_vault(kPassword)), "");
    Result<vault::Snapshot> saved = session.write_snapshot(every_kind(), {});
    EXPECT_TRUE(saved.ok()) << saved.error();
    // The cloud session is stored beside the snapshot, never in its text.
    EXPECT_EQ(error_of(session.store_cloud_session(testing::varied_snapshot().cloud_session)), "");
  }
  // What a session that never read this file answers.
  vault::Snapshot fresh_read() {
    VaultSession other(session.db_path(), kFastKdf);
    Result<vault::Snapshot> read = other.unlock_with_password(kPassword);
    EXPECT_TRUE(read.ok()) << read.error();
    return read.ok() ? std::move(read).value() : vault::Snapshot{};
  }
  std::string text() {
    Result<std::string> t = session.snapshot_text();
    return t.ok() ? *t : "error: " + t.error();
  }
};

// Another session on the same file adds an entity and saves.
void add_from_another_session(SavedVault& v, const std::string& id) {
  VaultSession other(v.session.db_path(), kFastKdf);
  vault::Snapshot s = other.unlock_with_password(kPassword).value();
  s.entities.push_back(entity(id));
  ASSERT_TRUE(other.write_snapshot(std::move(s), {}).ok());
}

std::string compact(const vault::Snapshot& s) {
  std::string out;
  json::write_record(out, s);
  return out;
}

// Runs one statement on the vault's database from another process.
void write_from_another_process(const std::string& path, const char* sql) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ::_exit(rc == SQLITE_OK ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sql;
}

TEST(KeptRead, AnswersWhatAReadOfTheDatabaseAnswers) {
  SavedVault v;
  const vault::Snapshot stored = v.fresh_read();
  ASSERT_EQ(stored.entities.size(), 15u);

  // After the save, after a read, and after a save with nothing read since.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Result<vault::Snapshot> read = v.session.read_snapshot();
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, v.fresh_read()) << "lists in the rows' order, cloud session and settings included";
    EXPECT_EQ(v.text(), compact(v.fresh_read()));
    EXPECT_EQ(v.session.entity_count().value(), v.fresh_read().entities.size());
    if (round == 1) {
      vault::Snapshot next = *read;
      next.entities.insert(next.entities.begin(), entity("late"));
      std::reverse(next.transactions.begin(), next.transactions.end());
      const vault::Snapshot sent = next;
      Result<vault::Snapshot> saved = v.session.write_snapshot(std::move(next), {});
      ASSERT_TRUE(saved.ok()) << saved.error();
      EXPECT_EQ(saved->entities, sent.entities) << "a save answers its lists in the order they were sent";
      EXPECT_EQ(saved->transactions, sent.transactions);
    }
  }
  EXPECT_EQ(v.session.read_snapshot()->cloud_session, testing::varied_snapshot().cloud_session);
}

TEST(KeptRead, AnEntryFormIsMadeOnceAndAnsweredByteForByte) {
  SavedVault v;
  static int made = 0;
  made = 0;
  const VaultSession::TextForm bracketed = [](std::string_view text) {
    ++made;
    return "[" + std::string(text) + "]";
  };
  Result<std::string> first = v.session.snapshot_text("bracketed", bracketed);
  Result<std::string> second = v.session.snapshot_text("bracketed", bracketed);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, "[" + v.text() + "]");
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(v.text(), compact(v.fresh_read())) << "the plain text is kept beside the form";

  vault::Snapshot next = v.session.read_snapshot().value();
  next.entities.push_back(entity("late"));
  ASSERT_TRUE(v.session.write_snapshot(std::move(next), {}).ok());
  Result<std::string> after = v.session.snapshot_text("bracketed", bracketed);
  EXPECT_EQ(made, 2) << "a save drops every form";
  EXPECT_NE(after.value(), *first);
  EXPECT_NE(after->find("\"late\""), std::string::npos);
}

// A form the session keeps is written with the vault whenever it is kept
// (the read after keep_form, a save, an unlock), never made from the text,
// and is exactly what the entry's own reform makes of that text.
TEST(KeptRead, AKeptFormIsWrittenWithTheVaultItself) {
  SavedVault v;
  static int reformed = 0;
  reformed = 0;
  const VaultSession::TextForm sort_text = [](std::string_view text) {
    ++reformed;
    return json::sort_object_keys(text);
  };
  v.session.keep_form("sorted", [](std::string& out, const vault::Snapshot& s) {
    json::SortedCompactWriter writer(out);
    json::write_record(writer, s);
  });
  auto expect_kept_form = [&](const char* after) {
    Result<std::string> form = v.session.snapshot_text("sorted", sort_text);
    ASSERT_TRUE(form.ok()) << after << ": " << form.error();
    EXPECT_EQ(reformed, 0) << after;
    EXPECT_EQ(*form, json::sort_object_keys(v.text())) << after;
    EXPECT_EQ(v.text(), compact(v.fresh_read())) << after;
  };
  expect_kept_form("the first read");

  vault::Snapshot next = v.session.read_snapshot().value();
  next.entities.push_back(entity("late"));
  ASSERT_TRUE(v.session.write_snapshot(std::move(next), {}).ok());
  expect_kept_form("a save");
  EXPECT_NE(v.session.snapshot_text("sorted", sort_text)->find("\"late\""), std::string::npos);

  ASSERT_TRUE(v.session.unlock_with_password(kPassword).ok());
  expect_kept_form("an unlock");
  ASSERT_EQ(error_of(v.session.unlock_keeping(kPassword)), "");
  expect_kept_form("an unlock that answers nothing");
}

// Every way of saving keeps what it wrote while the rows are written: once
// committed, the vault, its text and the forms are what a read of the new
// rows answers (the saved lists put in the rows' order); a save refused at
// its last step keeps nothing, and the stored vault is answered.
TEST(KeptRead, EverySaveKeepsWhatItsRowsAnswerAndARefusedOneNothing) {
  SavedVault v;
  v.session.keep_form("sorted", [](std::string& out, const vault::Snapshot& s) {
    json::SortedCompactWriter writer(out);
    json::write_record(writer, s);
  });
  auto expect_as_read = [&](const char* after, size_t entities) {
    SCOPED_TRACE(after);
    const vault::Snapshot stored = v.fresh_read();
    EXPECT_EQ(stored.entities.size(), entities);
    EXPECT_EQ(v.session.read_snapshot().value(), stored);
    EXPECT_EQ(v.text(), compact(stored));
    Result<std::string> form = v.session.snapshot_text(
        "sorted", [](std::string_view) { return std::string("made from the text: the form was not kept"); });
    ASSERT_TRUE(form.ok()) << form.error();
    EXPECT_EQ(*form, json::sort_object_keys(compact(stored)));
  };
  const auto add = [](const char* id) {
    return [id](vault::Snapshot& s) -> Result<VaultSession::UnlinkIds> {
      s.entities.insert(s.entities.begin() + 3, entity(id));
      std::reverse(s.relations.begin(), s.relations.end());
      return VaultSession::UnlinkIds(std::vector<std::string>{});
    };
  };

  vault::Snapshot next = v.session.read_snapshot().value();
  next.entities.push_back(entity("written"));
  next.entities[1].name = "Renamed in place";  // a record of a kept id, changed
  std::reverse(next.events.begin(), next.events.end());
  ASSERT_TRUE(v.session.write_snapshot(std::move(next), {}).ok());
  expect_as_read("write_snapshot", 16);

  ASSERT_TRUE(v.session.edit_snapshot(add("edited")).ok());
  expect_as_read("edit_snapshot", 17);

  vault::Snapshot merged = v.session.read_snapshot().value();
  merged.entities.push_back(entity("merged"));
  ASSERT_TRUE(v.session.write_merged_snapshot(merged).ok());
  expect_as_read("write_merged_snapshot", 18);

  ASSERT_EQ(error_of(v.session.store_cloud_session(std::nullopt)), "");
  expect_as_read("store_cloud_session", 18);

  merged.entities.push_back(entity("never-committed"));
  EXPECT_EQ(error_of(v.session.write_merged_snapshot(
                merged, []() -> Result<void> { return fail("远端又有更新，请重试同步"); })),
            "远端又有更新，请重试同步");
  expect_as_read("a merge refused before its commit", 18);
}

// The form kept beside a save is what an entry may answer for that save:
// after each save that kept its vault it is the form of the rows as a read
// of them gives it; after a read, a save that wrote nothing or a refused
// one, and for a form never asked for, there is none, and the entry writes
// the form itself.
TEST(KeptRead, TheSavedFormIsTheLastSavesOwn) {
  SavedVault v;
  v.session.keep_form("sorted", [](std::string& out, const vault::Snapshot& s) {
    json::SortedCompactWriter writer(out);
    json::write_record(writer, s);
  });
  const auto expect_saved_form = [&](const char* after) {
    SCOPED_TRACE(after);
    const VaultSession::SharedText form = v.session.saved_form("sorted");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(*form, json::sort_object_keys(compact(v.fresh_read())));
    EXPECT_EQ(v.session.saved_form("unsorted"), nullptr) << "a form never asked for";
  };
  const auto expect_none = [&](const char* after) { EXPECT_EQ(v.session.saved_form("sorted"), nullptr) << after; };
  ASSERT_TRUE(v.session.read_snapshot().ok());
  expect_none("a read");

  vault::Snapshot next = v.session.read_snapshot().value();
  next.entities.push_back(entity("saved"));
  std::reverse(next.entities.begin(), next.entities.end());
  ASSERT_TRUE(v.session.write_snapshot(std::move(next), {}).ok());
  expect_saved_form("write_snapshot");

  ASSERT_TRUE(v.session
                  .edit_snapshot([](vault::Snapshot& s) -> Result<VaultSession::UnlinkIds> {
                    s.entities.push_back(entity("edited"));
                    return VaultSession::UnlinkIds(std::vector<std::string>{});
                  })
                  .ok());
  expect_saved_form("edit_snapshot");

  ASSERT_TRUE(v.session
                  .edit_snapshot(
                      [](vault::Snapshot&) -> Result<VaultSession::UnlinkIds> { return VaultSession::UnlinkIds(); })
                  .ok());
  expect_none("an edit that wrote nothing");

  vault::Snapshot merged = v.session.read_snapshot().value();
  merged.entities.push_back(entity("merged"));
  ASSERT_TRUE(v.session.write_merged_snapshot(merged).ok());
  expect_saved_form("write_merged_snapshot");

  merged.entities.push_back(entity("never-committed"));
  EXPECT_EQ(error_of(v.session.write_merged_snapshot(
                merged, []() -> Result<void> { return fail("远端又有更新，请重试同步"); })),
            "远端又有更新，请重试同步");
  expect_none("a merge refused before its commit");

  ASSERT_EQ(error_of(v.session.store_cloud_session(std::nullopt)), "");
  expect_saved_form("store_cloud_session");
  v.session.lock_session();
  expect_none("a lock");
}

// The entries' unlock keeps the vault it read without answering it: what
// the session then answers is the database's, as after any unlock.
TEST(KeptRead, AnUnlockThatAnswersNothingKeepsTheVaultAsRead) {
  SavedVault v;
  v.session.lock_session();
  EXPECT_EQ(error_of(v.session.unlock_keeping("wrong password here")), "认证失败：密码错误或数据被篡改");
  EXPECT_EQ(error_of(v.session.read_snapshot()), "Vault 已锁定");

  ASSERT_EQ(error_of(v.session.unlock_keeping(kPassword)), "");
  EXPECT_EQ(v.session.read_snapshot().value(), v.fresh_read());
  EXPECT_EQ(v.text(), compact(v.fresh_read()));

  v.session.lock_session();
  add_from_another_session(v, "while-locked");
  ASSERT_EQ(error_of(v.session.unlock_keeping(kPassword)), "");
  EXPECT_EQ(v.session.entity_count().value(), 16u);
  EXPECT_EQ(v.text(), compact(v.fresh_read()));
}

// Each way the database or the session changes under a session that has
// kept its last read; afterwards every answer is the database's own.
struct Change {
  const char* name;
  void (*apply)(SavedVault& v, testing::ManualSteadyClock& clock);
  size_t entities;    // when the answers succeed
  const char* error;  // every answer's error, "*" for any, "" for none
};

void another_session_saves(SavedVault& v, testing::ManualSteadyClock&) { add_from_another_session(v, "from-other"); }

void another_process_deletes_a_row(SavedVault& v, testing::ManualSteadyClock&) {
  write_from_another_process(v.session.db_path(),
                             "DELETE FROM encrypted_records WHERE id = "
                             "(SELECT id FROM encrypted_records WHERE id <> 'manifest' LIMIT 1)");
}

void another_process_commits_nothing_new(SavedVault& v, testing::ManualSteadyClock&) {
  write_from_another_process(v.session.db_path(), "UPDATE encrypted_records SET id = id");
}

void file_replaced_by_another_vault(SavedVault& v, testing::ManualSteadyClock&) {
  SavedVault other;
  std::filesystem::copy_file(other.session.db_path(), v.session.db_path(),
                             std::filesystem::copy_options::overwrite_existing);
}

void locked(SavedVault& v, testing::ManualSteadyClock&) { v.session.lock_session(); }

void idle_time_runs_out(SavedVault& v, testing::ManualSteadyClock& clock) {
  ASSERT_EQ(error_of(save_idle_minutes(v.session, 5)), "");
  ASSERT_EQ(v.session.entity_count().value(), 15u);
  clock.advance(std::chrono::minutes(5));
}

const Change kChanges[] = {
    {"AnotherSessionSaves", &another_session_saves, 16, ""},
    {"AnotherProcessDeletesARow", &another_process_deletes_a_row, 0, "*"},
    {"AnotherProcessCommitsNothingNew", &another_process_commits_nothing_new, 15, ""},
    {"TheFileIsReplacedByAnotherVault", &file_replaced_by_another_vault, 0, "本地 Vault 已被替换，请重新解锁"},
    {"TheSessionIsLocked", &locked, 0, "Vault 已锁定"},
    {"TheIdleTimeRunsOut", &idle_time_runs_out, 0, "Vault 已锁定"},
};

void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

class KeptReadAfter : public ::testing::TestWithParam<Change> {};

TEST_P(KeptReadAfter, AnswersTheDatabaseOrTheLock) {
  const Change& change = GetParam();
  testing::ManualSteadyClock clock;
  SavedVault v;
  ASSERT_EQ(v.session.entity_count().value(), 15u);
  ASSERT_TRUE(v.session.snapshot_text().ok());
  change.apply(v, clock);

  Result<size_t> count = v.session.entity_count();
  std::optional<vault::Snapshot> viewed;
  Result<void> view = v.session.view_snapshot([&](const vault::Snapshot& s) -> Result<void> {
    viewed = s;
    return {};
  });
  Result<vault::Snapshot> read = v.session.read_snapshot();
  Result<std::string> text = v.session.snapshot_text("form", [](std::string_view t) { return std::string(t); });
  const std::string error = change.error;
  if (error.empty()) {
    EXPECT_EQ(count.value(), change.entities);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, v.fresh_read());
    EXPECT_EQ(text.value(), compact(v.fresh_read()));
    ASSERT_TRUE(view.ok()) << view.error();
    ASSERT_TRUE(viewed.has_value());
    EXPECT_EQ(*viewed, v.fresh_read());
    return;
  }
  ASSERT_FALSE(count.ok());
  ASSERT_FALSE(view.ok());
  EXPECT_FALSE(viewed.has_value()) << "nothing is shown of a vault that cannot be read";
  ASSERT_FALSE(read.ok());
  ASSERT_FALSE(text.ok());
  if (error != "*") {
    EXPECT_EQ(count.error(), error);
    EXPECT_EQ(view.error(), error);
    EXPECT_EQ(read.error(), error);
    EXPECT_EQ(text.error(), error);
  }
}

// A view's refusal is the answer; the views after it see the stored vault.
TEST(KeptRead, AViewAnswersItsOwnRefusal) {
  SavedVault v;
  const vault::Snapshot stored = v.fresh_read();
  ASSERT_EQ(error_of(v.session.view_snapshot([](const vault::Snapshot&) -> Result<void> { return fail("no"); })),
            "no");
  size_t entities = 0;
  ASSERT_EQ(error_of(v.session.view_snapshot([&](const vault::Snapshot& s) -> Result<void> {
              entities = s.entities.size();
              EXPECT_EQ(s, stored);
              return {};
            })),
            "");
  EXPECT_EQ(entities, 15u);
  EXPECT_EQ(v.session.read_snapshot().value(), stored);
}

INSTANTIATE_TEST_SUITE_P(EachChange, KeptReadAfter, ::testing::ValuesIn(kChanges),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(KeptRead, ANewUnlockReadsTheDatabaseAgain) {
  SavedVault v;
  ASSERT_TRUE(v.session.read_snapshot().ok());
  v.session.lock_session();
  write_from_another_process(v.session.db_path(), "UPDATE encrypted_records SET id = id");
  ASSERT_TRUE(v.session.unlock_with_password(kPassword).ok());
  EXPECT_EQ(v.text(), compact(v.fresh_read()));
  // A saved change made while locked by another session shows at once.
  v.session.lock_session();
  add_from_another_session(v, "while-locked");
  ASSERT_TRUE(v.session.unlock_with_password(kPassword).ok());
  EXPECT_EQ(v.session.entity_count().value(), 16u);
}

// A command's edit reads the vault once and saves it as write_snapshot
// would: the same rules, the same refusals, nothing written on a refusal.
TEST(EditSnapshot, SavesAsWriteSnapshotSavesAndRefusesWhatItRefuses) {
  SavedVault v;
  const vault::Snapshot before = v.fresh_read();
  const std::optional<DatabaseStamp> untouched = read_database_stamp(v.session.db_path());

  // A refusal of the edit, and an edit that leaves a vault validation
  // refuses: each is the answer, and the database is as it was.
  struct Refused {
    const char* name;
    std::function<Result<VaultSession::UnlinkIds>(vault::Snapshot&)> edit;
    std::string error;
  };
  const std::vector<Refused> refusals = {
      {"the edit's own refusal",
       [](vault::Snapshot& s) -> Result<VaultSession::UnlinkIds> {
         s.entities.clear();
         return fail("已拒绝");
       },
       "已拒绝"},
      {"an entity status validation refuses",
       [](vault::Snapshot& s) -> Result<VaultSession::UnlinkIds> {
         s.entities.front().status = "NOT_A_STATUS";
         return VaultSession::UnlinkIds(std::vector<std::string>{});
       },
       "无效资产状态"},
      {"a revision the save rules refuse",
       [](vault::Snapshot& s) -> Result<VaultSession::UnlinkIds> {
         s.revision += 5;
         return VaultSession::UnlinkIds(std::vector<std::string>{});
       },
       "数据已在插件或其他入口更新；请刷新后重试"},
  };
  for (const Refused& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(error_of(v.session.edit_snapshot(r.edit)), r.error);
    EXPECT_EQ(read_database_stamp(v.session.db_path()), untouched) << "nothing written";
    EXPECT_EQ(v.session.read_snapshot().value(), before);
  }
  // The same invalid vault sent whole is refused the same way.
  vault::Snapshot invalid = before;
  invalid.entities.front().status = "NOT_A_STATUS";
  EXPECT_EQ(error_of(v.session.write_snapshot(std::move(invalid), {})), "无效资产状态");

  // Nothing to save: the vault as read, nothing written.
  Result<vault::Snapshot> as_read = v.session.edit_snapshot(
      [](vault::Snapshot&) -> Result<VaultSession::UnlinkIds> { return VaultSession::UnlinkIds(); });
  ASSERT_TRUE(as_read.ok()) << as_read.error();
  EXPECT_EQ(*as_read, before);
  EXPECT_EQ(read_database_stamp(v.session.db_path()), untouched);
  EXPECT_EQ(v.text(), compact(before));

  // A change another session saved meanwhile is the vault the edit sees.
  {
    VaultSession other(v.session.db_path(), kFastKdf);
    vault::Snapshot s = other.unlock_with_password(kPassword).value();
    s.entities.push_back(entity("from-elsewhere"));
    ASSERT_TRUE(other.write_snapshot(std::move(s), {}).ok());
  }
  Result<vault::Snapshot> saved = v.session.edit_snapshot([](vault::Snapshot& s) -> Result<VaultSession::UnlinkIds> {
    s.entities.push_back(entity("edited"));
    return VaultSession::UnlinkIds(std::vector<std::string>{});
  });
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved->revision, before.revision + 2);
  EXPECT_EQ(saved->entities.size(), before.entities.size() + 2);
  EXPECT_EQ(saved->cloud_session, testing::varied_snapshot().cloud_session) << "the stored cloud session stays";
  const vault::Snapshot stored = v.fresh_read();
  EXPECT_EQ(stored.entities.size(), before.entities.size() + 2);
  EXPECT_EQ(v.session.read_snapshot().value(), stored);
  EXPECT_EQ(v.text(), compact(stored));

  v.session.lock_session();
  EXPECT_EQ(error_of(v.session.edit_snapshot([](vault::Snapshot&) -> Result<VaultSession::UnlinkIds> {
              return VaultSession::UnlinkIds(std::vector<std::string>{});
            })),
            "Vault 已锁定");
}

TEST(DatabaseStamp, MovesWithEveryCommitAndOnlyThen) {
  SavedVault v;
  const std::string path = v.session.db_path();
  const std::optional<DatabaseStamp> first = read_database_stamp(path);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(read_database_stamp(path), first) << "reading changes nothing";
  {
    VaultSession reader(path, kFastKdf);
    ASSERT_TRUE(reader.unlock_with_password(kPassword).ok());
  }
  EXPECT_EQ(read_database_stamp(path), first) << "another session's read changes nothing";

  write_from_another_process(path, "UPDATE encrypted_records SET id = id");
  const std::optional<DatabaseStamp> second = read_database_stamp(path);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(is_one_commit_later(*first, *second));
  write_from_another_process(path, "UPDATE encrypted_records SET id = id");
  EXPECT_FALSE(is_one_commit_later(*first, *read_database_stamp(path))) << "two commits";

  // No stamp while a journal lies beside the file, for a link, or for what is no database.
  { std::ofstream(path + "-journal") << "x"; }
  EXPECT_EQ(read_database_stamp(path), std::nullopt);
  std::filesystem::remove(path + "-journal");
  std::filesystem::create_symlink(path, v.dir.file("link.sqlite"));
  EXPECT_EQ(read_database_stamp(v.dir.file("link.sqlite")), std::nullopt);
  { std::ofstream(v.dir.file("text.sqlite")) << std::string(200, 'x'); }
  EXPECT_EQ(read_database_stamp(v.dir.file("text.sqlite")), std::nullopt);
  EXPECT_EQ(read_database_stamp(v.dir.file("missing.sqlite")), std::nullopt);
}

}  // namespace
}  // namespace tarnu::store
