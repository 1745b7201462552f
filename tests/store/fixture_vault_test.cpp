// A vault made once and kept: its header must unwrap with its password and
// its rows must decrypt, so the wrap label, the record label and the
// associated data can never change without this test failing.
//
// The fixture is rewritten only on request:
//   TARNU_WRITE_STORE_FIXTURE=1 tarnu_store_tests --gtest_filter='FixtureVault.*'
#include <gtest/gtest.h>

#include <cstdlib>

#include "store/database.hpp"
#include "store/record_codec.hpp"
#include "store/store_fixture.hpp"
#include "store/vault_header.hpp"
#include "store/vault_session.hpp"

namespace tarnu::store {
namespace {

const std::string kFixture = std::string(TARNU_TEST_DATA_DIR) + "/fixture-vault.sqlite";
const std::string kFixturePassword = "fixture vault password 固定";

vault::Snapshot fixture_contents() {
  vault::Snapshot s;
  s.entities = {testing::entity("fixture-a", "Fixture entity A"), testing::entity("fixture-b", "Fixture entity B")};
  s.relations = {testing::relation("fixture-r", "fixture-a", "fixture-b")};
  s.opaque_records = {json::Reader(R"({"kind":"Later","data":{"id":"fixture-o"}})").read_value().value()};
  return s;
}

TEST(FixtureVault, WriteOnRequest) {
  if (std::getenv("TARNU_WRITE_STORE_FIXTURE") == nullptr) GTEST_SKIP() << "fixture kept as committed";
  std::filesystem::remove(kFixture);
  VaultSession session(kFixture);
  ASSERT_TRUE(session.create_vault(kFixturePassword).ok());
  ASSERT_TRUE(session.write_snapshot(fixture_contents(), {}).ok());
}

TEST(FixtureVault, UnwrapsAndDecryptsAsCommitted) {
  testing::TempDir dir;
  const std::string copy = dir.file("tarnu.sqlite");
  std::filesystem::copy_file(kFixture, copy);
  Result<VaultDatabase> db = open_vault_database(copy);
  ASSERT_TRUE(db.ok());
  Result<std::optional<StoredVault>> stored = load_vault_rows(*db);
  ASSERT_TRUE(stored.ok() && stored->has_value());
  const StoredVault& v = **stored;
  EXPECT_EQ(v.header.kdf_params, kNewVaultKdf);
  EXPECT_EQ(v.header.format_version, 1u);
  EXPECT_EQ(v.records.size(), 5u);

  Result<SecretKey> key = unwrap_vault_key(v.header, bytes_of(kFixturePassword));
  ASSERT_TRUE(key.ok()) << key.error();
  Result<vault::Snapshot> snapshot = decrypt_records(*key, v.header.vault_id, v.records);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  vault::Snapshot expected = fixture_contents();
  expected.revision = 1;
  // Loaded in storage-id order: compare the collections as sets.
  auto by_id = [](auto list) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return list;
  };
  EXPECT_EQ(by_id(snapshot->entities), expected.entities);
  EXPECT_EQ(snapshot->relations, expected.relations);
  EXPECT_EQ(snapshot->opaque_records, expected.opaque_records);
  EXPECT_EQ(snapshot->revision, 1u);

  VaultSession session(copy);
  ASSERT_TRUE(session.unlock_with_password(kFixturePassword).ok());
}

}  // namespace
}  // namespace tarnu::store
