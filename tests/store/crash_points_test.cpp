// A first run and a restore killed at every one of their system calls: after
// the next start the directory holds no vault or a whole one (for a
// restore: the old vault with all its side files, or the restored vault
// without them), never a file that locks the user out, and nothing parked.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "platform/files.hpp"
#include "store/backup.hpp"
#include "store/crash_points.hpp"
#include "store/database.hpp"
#include "store/device_unlock.hpp"
#include "store/parked_files.hpp"
#include "store/sealed_files.hpp"
#include "store/store_fixture.hpp"
#include "support/fake_protector.hpp"

namespace tarnu::store {
namespace {

using testing::entity;
using testing::error_of;
using testing::kFastKdf;
using testing::kPassword;
using testing::read_file;
using testing::visit_every_kill_point;
using testing::TempDir;

const std::string kBackupPassword = "the backup's own password";

// Every file of a directory with its bytes (the database's only named: its
// rows are compared through a load), without the restore copies (a copy cut
// short by the kill is no part of either vault) and the journal.
std::map<std::string, std::string> files_in(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("tarnu.before-restore-", 0) == 0) continue;
    // Called after the database has been read: a journal that is still
    // there is none SQLite would roll back (killed before its header was
    // complete), and the next save overwrites it.
    if (name == "tarnu.sqlite-journal") continue;
    files[name] = name == "tarnu.sqlite" ? "" : read_file(e.path().string());
  }
  return files;
}

// Every entry under `dir` (none when it is missing) with its type, mode
// and bytes, in name order: equal for two moments when nothing on the disk
// changed between them.
std::string every_file_in(const std::string& dir) {
  std::map<std::string, std::string> entries;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    const std::filesystem::file_status status = e.symlink_status();
    std::string& text = entries[e.path().string()];
    text = std::to_string(static_cast<int>(status.type())) + " " +
           std::to_string(static_cast<unsigned>(status.permissions())) + " ";
    if (status.type() == std::filesystem::file_type::regular) text += read_file(e.path().string());
  }
  std::string out =
      platform::entry_exists(dir)
          ? "dir " + std::to_string(static_cast<unsigned>(std::filesystem::status(dir).permissions())) + "\n"
          : "none\n";
  for (const auto& [name, text] : entries) out += name + "\n" + std::to_string(text.size()) + "\n" + text;
  return out;
}

std::string stored_vault_id(const std::string& path) {
  Result<StoredVault> stored = load_stored_vault(path);
  return stored.ok() ? stored->header.vault_id : "unreadable: " + stored.error();
}

bool has_entity(const vault::Snapshot& s, const std::string& id) {
  for (const domain::Entity& e : s.entities) {
    if (e.id == id) return true;
  }
  return false;
}

TEST(CrashPoints, AFirstRunKilledAnywhereLeavesNoVaultOrAWholeOne) {
  TempDir dir;
  const std::string data = dir.file("data");
  const std::string path = data + "/tarnu.sqlite";
  // What a kill at the point leaves, copied while the first run waits there.
  const std::string left = dir.file("left");
  const std::string left_path = left + "/tarnu.sqlite";
  size_t points = 0;
  size_t whole = 0;
  // A kill where the files are as they were at the point before leaves the
  // same: that point's next start stands for it.
  std::string checked_files;
  bool checked_whole = false;
  auto next_start = [&](size_t n, bool finished) {
    if (::testing::Test::HasFatalFailure()) return;
    std::string files = every_file_in(data);
    if (files == checked_files) {
      whole += checked_whole;
      if (!finished) ++points;
      return;
    }
    checked_files = std::move(files);
    checked_whole = false;
    std::filesystem::remove_all(left);
    if (platform::entry_exists(data)) std::filesystem::copy(data, left, std::filesystem::copy_options::recursive);
    recover_after_crash(left_path);
    VaultSession next(left_path, kFastKdf);
    if (platform::entry_exists(left_path)) {
      Result<vault::Snapshot> opened = next.unlock_with_password(kPassword);
      ASSERT_TRUE(opened.ok()) << "killed at system call " << n << ": " << opened.error();
      EXPECT_EQ(opened->revision, 0u);
      ++whole;
      checked_whole = true;
    } else {
      ASSERT_EQ(error_of(next.create_vault(kPassword)), "") << "killed at system call " << n << ": a new first run";
    }
    EXPECT_EQ(files_in(left).size(), 1u) << "killed at system call " << n << ": only tarnu.sqlite stays";
    if (!finished) ++points;
  };
  VaultSession first(path, kFastKdf);
  visit_every_kill_point([&] { return first.create_vault(kPassword).ok(); }, next_start);
  EXPECT_GT(points, 50u) << "the first run makes many system calls";
  EXPECT_GE(whole, 1u) << "kills after the move find the whole vault";
}

// The old vault A with its three side files; the restore brings vault B.
struct RestoreScene {
  RestoreScene() {
    VaultSession b(b_dir.file("tarnu.sqlite"), kFastKdf);
    EXPECT_EQ(error_of(b.create_vault(kBackupPassword)), "");
    vault::Snapshot s;
    s.entities = {entity("only-in-B")};
    EXPECT_TRUE(b.write_snapshot(s, {}).ok());
    backup = export_encrypted_backup(b).value();
    b_id = b.header()->vault_id;

    VaultSession a(template_dir.file("tarnu.sqlite"), kFastKdf);
    a.set_device_protector(std::make_shared<test_support::FakeProtector>());
    EXPECT_EQ(error_of(a.create_vault(kPassword)), "");
    s.entities = {entity("only-in-A")};
    EXPECT_TRUE(a.write_snapshot(s, {}).ok());
    EXPECT_EQ(error_of(configure_device_unlock(a, true)), "");
    EXPECT_EQ(error_of(write_sealed_file(a, kSyncName, bytes_of(R"({"settings":1})"))), "");
    EXPECT_EQ(error_of(save_idle_minutes(a, 30)), "");
    a_id = a.header()->vault_id;
    a_files = files_in(template_dir.path());
    EXPECT_EQ(a_files.size(), 4u);
  }
  // A fresh copy of the old vault's directory.
  void copy_old_vault_to(const std::string& dir) const {
    std::filesystem::remove_all(dir);
    std::filesystem::copy(template_dir.path(), dir);
  }

  TempDir b_dir;
  TempDir template_dir;
  std::string backup;
  std::string a_id;
  std::string b_id;
  std::map<std::string, std::string> a_files;
};

TEST(CrashPoints, ARestoreKilledAnywhereLeavesTheOldOrTheNewVaultWhole) {
  RestoreScene scene;
  TempDir dir;
  const std::string data = dir.file("data");
  const std::string path = data + "/tarnu.sqlite";
  // What a kill at the point leaves, copied while the restore waits there.
  const std::string left = dir.file("left");
  const std::string left_path = left + "/tarnu.sqlite";
  size_t old_whole = 0;
  size_t new_whole = 0;
  // A kill where the files are as they were at the point before leaves the
  // same: that point's next start stands for it.
  std::string checked_files;
  bool checked_old = false;
  auto next_start = [&](size_t n, bool) {
    if (::testing::Test::HasFatalFailure()) return;
    std::string files = every_file_in(data);
    if (files == checked_files) {
      ++(checked_old ? old_whole : new_whole);
      return;
    }
    checked_files = std::move(files);
    std::filesystem::remove_all(left);
    std::filesystem::copy(data, left, std::filesystem::copy_options::recursive);
    recover_after_crash(left_path);  // the next start
    const std::string standing = stored_vault_id(left_path);
    VaultSession next(left_path, kFastKdf);
    checked_old = standing == scene.a_id;
    if (checked_old) {
      EXPECT_EQ(files_in(left), scene.a_files)
          << "killed at system call " << n << ": the old vault and its side files";
      Result<vault::Snapshot> opened = next.unlock_with_password(kPassword);
      ASSERT_TRUE(opened.ok()) << "killed at system call " << n << ": " << opened.error();
      EXPECT_TRUE(has_entity(*opened, "only-in-A"));
      EXPECT_EQ(next.idle_timeout(), std::optional<IdleTimeout>(std::chrono::minutes(30)));
      ++old_whole;
    } else {
      ASSERT_EQ(standing, scene.b_id) << "killed at system call " << n;
      EXPECT_EQ(files_in(left).size(), 1u) << "killed at system call " << n << ": the restored vault, no side files";
      Result<vault::Snapshot> opened = next.unlock_with_password(kBackupPassword);
      ASSERT_TRUE(opened.ok()) << "killed at system call " << n << ": " << opened.error();
      EXPECT_TRUE(has_entity(*opened, "only-in-B"));
      ++new_whole;
    }
  };
  scene.copy_old_vault_to(data);
  VaultSession restoring(path, kFastKdf);
  visit_every_kill_point([&] { return restore_encrypted_backup(restoring, scene.backup, kBackupPassword).ok(); },
                         next_start);
  EXPECT_GT(old_whole, 20u);
  EXPECT_GE(new_whole, 2u) << "kills after the commit, and the finished restore";
}

}  // namespace
}  // namespace tarnu::store
