// The sync run tests' devices: a data directory with one vault each (the
// second a restore of the first's backup, so both hold the same vault),
// small edits through the page's save, and the bytes of what a run must
// leave alone (database, sealed settings, remote file).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/backup.hpp"
#include "store/sealed_files.hpp"
#include "store/store_fixture.hpp"
#include "store/vault_session.hpp"
#include "sync/sync_run.hpp"
#include "sync/sync_settings.hpp"

namespace tarnu::sync::testing {

using store::testing::error_of;
using store::testing::kFastKdf;
using store::testing::kPassword;
using store::testing::read_file;
using store::testing::TempDir;

struct Device {
  TempDir dir;
  store::VaultSession session{dir.file("tarnu.sqlite"), kFastKdf};

  std::string sync_file() const { return store::sealed_file_path(session.db_path(), store::kSyncName); }
  std::string conflicts_dir() const { return dir.file(std::string(kConflictCopiesDirectory)); }
  std::vector<std::string> conflict_copies() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(conflicts_dir(), ec)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  vault::Snapshot snapshot() {
    Result<vault::Snapshot> s = session.read_snapshot();
    EXPECT_TRUE(s.ok()) << s.error();
    return s.ok() ? std::move(*s) : vault::Snapshot{};
  }
  // An entity added or renamed through the page's save.
  void put_entity(const std::string& id, const std::string& name) {
    vault::Snapshot s = snapshot();
    auto found = std::find_if(s.entities.begin(), s.entities.end(), [&](const auto& e) { return e.id == id; });
    if (found == s.entities.end()) {
      s.entities.push_back(store::testing::entity(id, name));
    } else {
      found->name = name;
      found->updated_at = "2026-02-02T00:00:00+00:00";
    }
    Result<vault::Snapshot> saved = session.write_snapshot(std::move(s), {});
    ASSERT_TRUE(saved.ok()) << saved.error();
  }
  // "id=name" of every entity, in id order.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const domain::Entity& e : snapshot().entities) out.push_back(e.id + "=" + e.name);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::optional<State> state() {
    Result<std::optional<State>> loaded = load_sync_state(session);
    EXPECT_TRUE(loaded.ok()) << loaded.error();
    return loaded.ok() ? std::move(*loaded) : std::nullopt;
  }
  void configure(const std::string& kind, const std::string& url, const std::string& user,
                 const std::string& password) {
    Result<SyncStatus> configured = configure_sync(session, Config(kind, url, user, password, true));
    ASSERT_TRUE(configured.ok()) << configured.error();
  }
};

// A new vault on `first`; `second` (when given) restores its backup.
inline void make_devices(Device& first, Device* second = nullptr) {
  ASSERT_TRUE(first.session.create_vault(kPassword).ok());
  if (second == nullptr) return;
  Result<std::string> backup = store::export_encrypted_backup(first.session);
  ASSERT_TRUE(backup.ok()) << backup.error();
  Result<vault::Snapshot> restored = store::restore_encrypted_backup(second->session, *backup, kPassword);
  ASSERT_TRUE(restored.ok()) << restored.error();
}

// The bytes a refused run must leave as they were.
struct Untouched {
  std::string database;
  std::string sealed;
  std::optional<std::string> remote;
  friend bool operator==(const Untouched&, const Untouched&) = default;
};

inline Untouched untouched(const Device& device, std::optional<std::string> remote) {
  return Untouched{read_file(device.session.db_path()), read_file(device.sync_file()), std::move(remote)};
}

inline mode_t mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace tarnu::sync::testing
