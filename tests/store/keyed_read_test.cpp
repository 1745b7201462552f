// An unlock's read with the key derived beside it: the key is always the one
// the stored header wraps, whatever header the derivation started from, and
// refusals come in the order of a read followed by an unwrap.
#include "store/keyed_read.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "store/store_fixture.hpp"
#include "store/vault_header.hpp"
#include "store/vault_session.hpp"

namespace tarnu::store {
namespace {

using testing::error_of;
using testing::kFastKdf;
using testing::kPassword;
using testing::TempDir;

std::span<const uint8_t> password_bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A saved vault, and the key its own header unwraps to.
struct KeyedVaultFixture {
  TempDir dir;
  std::string path = dir.file("tarnu.sqlite");
  VaultMeta header;
  SecretKey key;
  KeyedVaultFixture() {
    VaultSession session(path, kFastKdf);
    EXPECT_EQ(error_of(session.create_vault(kPassword)), "");
    vault::Snapshot s;
    s.entities.push_back(testing::entity("e1"));
    EXPECT_EQ(error_of(session.write_snapshot(std::move(s), {})), "");
    Result<StoredVault> stored = load_stored_vault(path);
    header = stored.value().header;
    key = unwrap_vault_key(header, password_bytes(kPassword)).value();
  }
};

bool same_key_bytes(const SecretKey& a, const SecretKey& b) { return std::ranges::equal(a.span(), b.span()); }

TEST(ReadWithPassword, AnswersTheStoredHeadersKeyWhicheverHeaderItStartedFrom) {
  KeyedVaultFixture v;
  // Another vault's header under the same password: the rows come with
  // their own, so the key is derived again from that.
  KeyedVaultFixture replaced;
  struct Case {
    const char* name;
    std::optional<VaultMeta> early;
  };
  const Case cases[] = {
      {"the stored header", v.header},
      {"no header", std::nullopt},
      {"another vault's header", replaced.header},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<KeyedVault> read = read_with_password(v.path, password_bytes(kPassword), c.early);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_TRUE(same_key_bytes(read->key, v.key));
    EXPECT_EQ(read->vault.header, v.header);
    EXPECT_EQ(read->vault.records, load_stored_vault(v.path).value().records);
  }
  Result<KeyedVault> read = read_with_password(v.path, password_bytes(kPassword));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_TRUE(same_key_bytes(read->key, v.key));
}

TEST(ReadWithPassword, RefusesAsAReadFollowedByAnUnwrap) {
  KeyedVaultFixture v;
  EXPECT_EQ(error_of(read_with_password(v.path, password_bytes("wrong password here"))),
            "认证失败：密码错误或数据被篡改");

  // A database without a header answers for that first, whatever the password.
  TempDir empty;
  const std::string path = empty.file("tarnu.sqlite");
  ASSERT_TRUE(open_vault_database(path).ok());
  EXPECT_EQ(error_of(read_with_password(path, password_bytes("wrong password here"))), "Vault 缺失库头");
  EXPECT_EQ(error_of(read_with_password(path, password_bytes(kPassword), v.header)), "Vault 缺失库头");
}

}  // namespace
}  // namespace tarnu::store
