// The sync tests' vault: a cheap vault in a private directory, unlocked,
// with the path of its sealed sync file.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "store/sealed_files.hpp"
#include "store/store_fixture.hpp"
#include "store/vault_session.hpp"

namespace tarnu::sync::testing {

using store::testing::error_of;
using store::testing::kFastKdf;
using store::testing::kPassword;
using store::testing::TempDir;

class SyncVault : public ::testing::Test {
 protected:
  SyncVault() : session(dir.file("tarnu.sqlite"), kFastKdf) {}
  void SetUp() override { ASSERT_TRUE(session.create_vault(kPassword).ok()); }
  std::string sync_file() const { return store::sealed_file_path(session.db_path(), store::kSyncName); }

  TempDir dir;
  store::VaultSession session;
};

}  // namespace tarnu::sync::testing
