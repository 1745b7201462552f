// Device unlock: switching it on and off, the unlock with the sealed key,
// and every refusal of a file that cannot open this vault. The cases run
// with a protector double everywhere, and again with the real Secret
// Service inside the CTest entry that starts a keyring for them.
#include "store/device_unlock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "store/database.hpp"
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
using testing::TempDir;

const std::string kRelock = "Vault 已锁定，请重新解锁";
const std::string kRefused = "系统密钥环无法处理设备解锁凭据，请使用主密码";
const std::string kMismatch = "设备凭据与当前 Vault 不匹配，请使用主密码";
const std::string kDamaged = "设备解锁数据损坏";

bool environment_says(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string(value) == "1";
}


void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The 32-number key array of a payload.
std::string key_array(size_t count, int value = 7) {
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(value);
  return text + "]";
}

// A payload of our own making; `tail` goes after the key.
std::string payload(int version, const std::string& vault_id, const std::string& key, const std::string& tail = "") {
  return R"({"version":)" + std::to_string(version) + R"(,"vault_id":")" + vault_id + R"(","key":)" + key + tail +
         "}";
}

enum class Protector { Double, SecretService };

// A vault with some content, unlocked, whose session seals with the
// protector of the test's parameter.
class DeviceUnlockTest : public ::testing::TestWithParam<Protector> {
 public:
  void SetUp() override {
    if (GetParam() == Protector::SecretService) {
      if (!environment_says("TARNU_SECRET_SERVICE")) GTEST_SKIP() << "needs the keyring session of its CTest entry";
      protector = platform::make_secret_service_protector(std::string(kDeviceUnlockEntropy));
    } else {
      protector = std::make_shared<test_support::FakeProtector>();
    }
    session.set_device_protector(protector);
    ASSERT_EQ(error_of(session.create_vault(kPassword)), "");
    vault::Snapshot s;
    s.entities = {entity("A"), entity("B")};
    Result<vault::Snapshot> saved = session.write_snapshot(s, {});
    ASSERT_TRUE(saved.ok()) << saved.error();
  }

  std::string device_path() const { return device_unlock_path(session.db_path()); }
  std::string vault_id() const { return session.header()->vault_id; }
  // Seals a payload of our own making into the device-unlock file.
  void seal_into_file(const std::string& payload) {
    Result<platform::SecretBytes> sealed = protector->protect(bytes_of(payload));
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    write_file(device_path(), std::string(sealed->text()));
  }
  std::string unlock_error() {
    std::string e = error_of(unlock_with_device_key(session));
    EXPECT_EQ(e.empty(), session.is_session_active()) << "a failed unlock leaves the vault locked";
    return e;
  }

  TempDir dir;
  VaultSession session{dir.file("tarnu.sqlite"), kFastKdf};
  std::shared_ptr<platform::DeviceProtector> protector;
};

TEST_P(DeviceUnlockTest, OpensTheSameVaultAsThePassword) {
  ASSERT_EQ(error_of(save_idle_minutes(session, 15)), "");
  ASSERT_EQ(error_of(configure_device_unlock(session, true)), "");
  EXPECT_EQ(device_path(), dir.file("tarnu.device-unlock.dpapi"));
  EXPECT_TRUE(device_unlock_enabled(session));
  // Nothing of the payload is in the file in clear.
  EXPECT_EQ(read_file(device_path()).find(vault_id()), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(device_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Result<vault::Snapshot> by_password = session.unlock_with_password(kPassword);
  ASSERT_TRUE(by_password.ok());
  session.lock_session();
  Result<vault::Snapshot> by_device = unlock_with_device_key(session);
  ASSERT_TRUE(by_device.ok()) << by_device.error();
  EXPECT_EQ(*by_device, *by_password);
  EXPECT_TRUE(session.is_session_active());
  // The session is a full one: it saves, and the idle policy holds.
  EXPECT_EQ(session.idle_timeout(), std::optional<IdleTimeout>(std::chrono::minutes(15)));
  vault::Snapshot next = *by_device;
  next.entities.push_back(entity("C"));
  EXPECT_TRUE(session.write_snapshot(next, {}).ok());
  // Locking does not touch the file.
  session.lock_session();
  EXPECT_TRUE(device_unlock_enabled(session));
}

TEST_P(DeviceUnlockTest, SwitchingNeedsAnUnlockedVaultAndOffTwiceIsFine) {
  ASSERT_EQ(error_of(configure_device_unlock(session, true)), "");
  const std::string first = read_file(device_path());
  ASSERT_EQ(error_of(configure_device_unlock(session, true)), "");
  EXPECT_NE(read_file(device_path()), first) << "switching on again seals afresh";
  ASSERT_EQ(error_of(configure_device_unlock(session, false)), "");
  EXPECT_FALSE(device_unlock_enabled(session));
  EXPECT_EQ(error_of(configure_device_unlock(session, false)), "");
  EXPECT_EQ(unlock_error(), "这台电脑尚未开启自动解锁");

  ASSERT_TRUE(session.unlock_with_password(kPassword).ok());
  ASSERT_EQ(error_of(configure_device_unlock(session, true)), "");
  session.lock_session();
  EXPECT_EQ(error_of(configure_device_unlock(session, true)), kRelock);
  EXPECT_EQ(error_of(configure_device_unlock(session, false)), kRelock);
  EXPECT_TRUE(device_unlock_enabled(session)) << "a locked vault's refusal removes nothing";
}

// Each case starts from an unlocked vault with device unlock switched on,
// changes one thing and expects the unlock's answer, with the vault locked
// afterwards.
TEST_P(DeviceUnlockTest, RefusesEveryFileThatCannotOpenThisVault) {
  struct Case {
    const char* name;
    std::function<void(DeviceUnlockTest&)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"the database is gone (before the missing file)",
       [](DeviceUnlockTest& t) {
         std::filesystem::remove(t.session.db_path());
         std::filesystem::remove(t.device_path());
       },
       "尚未创建 Vault"},
      {"never switched on", [](DeviceUnlockTest& t) { std::filesystem::remove(t.device_path()); },
       "这台电脑尚未开启自动解锁"},
      {"a file of 16385 bytes", [](DeviceUnlockTest& t) { write_file(t.device_path(), std::string(16385, 'x')); },
       "设备解锁文件损坏"},
      {"an empty file", [](DeviceUnlockTest& t) { write_file(t.device_path(), ""); }, "设备解锁数据无效"},
      {"one byte changed",
       [](DeviceUnlockTest& t) {
         std::string bytes = read_file(t.device_path());
         bytes[bytes.size() / 2] ^= 0x20;
         write_file(t.device_path(), bytes);
       },
       kRefused},
      {"a directory at the path",
       [](DeviceUnlockTest& t) {
         std::filesystem::remove(t.device_path());
         std::filesystem::create_directory(t.device_path());
       },
       "设备解锁读取失败"},
      {"version 2", [](DeviceUnlockTest& t) { t.seal_into_file(payload(2, t.vault_id(), key_array(32))); },
       kMismatch},
      {"another vault's id",
       [](DeviceUnlockTest& t) {
         t.seal_into_file(payload(1, "3f2504e0-4f89-41d3-9a0c-0305e82c3301", key_array(32)));
       },
       kMismatch},
      {"a key of 31 numbers", [](DeviceUnlockTest& t) { t.seal_into_file(payload(1, t.vault_id(), key_array(31))); },
       kDamaged},
      {"a key of 33 numbers", [](DeviceUnlockTest& t) { t.seal_into_file(payload(1, t.vault_id(), key_array(33))); },
       kDamaged},
      {"a key number over 255",
       [](DeviceUnlockTest& t) { t.seal_into_file(payload(1, t.vault_id(), key_array(32, 256))); }, kDamaged},
      {"an extra key",
       [](DeviceUnlockTest& t) { t.seal_into_file(payload(1, t.vault_id(), key_array(32), R"(,"x":1)")); },
       kDamaged},
      {"a missing key",
       [](DeviceUnlockTest& t) { t.seal_into_file(R"({"version":1,"vault_id":")" + t.vault_id() + R"("})"); },
       kDamaged},
      {"not JSON", [](DeviceUnlockTest& t) { t.seal_into_file("not json"); }, kDamaged},
      {"the right vault id with a wrong key",
       [](DeviceUnlockTest& t) { t.seal_into_file(payload(1, t.vault_id(), key_array(32))); },
       "认证失败：密码错误或数据被篡改"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(session.unlock_with_password(kPassword).ok());
    ASSERT_EQ(error_of(configure_device_unlock(session, true)), "");
    c.change(*this);
    EXPECT_EQ(unlock_error(), c.expected);
    EXPECT_FALSE(session.is_session_active());
    // Put the vault back for the next case.
    std::error_code ignored;
    std::filesystem::remove_all(device_path(), ignored);
    if (!std::filesystem::exists(session.db_path())) {
      ASSERT_EQ(error_of(session.create_vault(kPassword)), "");
      ASSERT_TRUE(session.write_snapshot(vault::Snapshot{}, {}).ok());
    }
  }
}

TEST_P(DeviceUnlockTest, TheArrayFormOfThePayloadOpensToo) {
  ASSERT_EQ(error_of(configure_device_unlock(session, true)), "");
  // The payload sealed by the switch-on, rewritten as [version, vault_id, key].
  Result<platform::SecretBytes> plain = protector->unprotect(bytes_of(read_file(device_path())));
  ASSERT_TRUE(plain.ok());
  Result<DeviceKey> key = read_device_key_bytes(plain->span());
  ASSERT_TRUE(key.ok()) << key.error();
  std::string array = "[1,\"" + key->vault_id + "\",[";
  for (size_t i = 0; i < kKeyBytes; ++i) array += (i ? "," : "") + std::to_string(key->key.data()[i]);
  seal_into_file(array + "]] \n");
  EXPECT_EQ(unlock_error(), "");
}

TEST_P(DeviceUnlockTest, ADirectoryAtThePathIsNotSwitchedOn) {
  std::filesystem::create_directory(device_path());
  EXPECT_FALSE(device_unlock_enabled(session));
  EXPECT_EQ(error_of(configure_device_unlock(session, false)), "无法关闭设备解锁");
}

TEST_P(DeviceUnlockTest, SwitchingOnChecksTheStoredVaultFirst) {
  // Another vault now stands at the database path.
  VaultSession other(dir.file("other.sqlite"), kFastKdf);
  ASSERT_EQ(error_of(other.create_vault(kPassword)), "");
  std::filesystem::rename(other.db_path(), session.db_path());
  EXPECT_EQ(error_of(configure_device_unlock(session, true)), "本地 Vault 已被替换，请重新解锁");
  EXPECT_FALSE(std::filesystem::exists(device_path()));
}

std::string protector_name(const ::testing::TestParamInfo<Protector>& info) {
  return info.param == Protector::Double ? "Double" : "Keyring";
}

INSTANTIATE_TEST_SUITE_P(Double, DeviceUnlockTest, ::testing::Values(Protector::Double), protector_name);
INSTANTIATE_TEST_SUITE_P(SecretService, DeviceUnlockTest, ::testing::Values(Protector::SecretService),
                         protector_name);

// The payload handed to the protector: compact, keys in the order
// version, vault_id, key, within the sizes the file format allows.
TEST(DeviceKeyPayload, IsCompactInItsKeyOrder) {
  TempDir dir;
  auto fake = std::make_shared<test_support::FakeProtector>();
  VaultSession session(dir.file("tarnu.sqlite"), kFastKdf);
  session.set_device_protector(fake);
  ASSERT_EQ(error_of(session.create_vault(kPassword)), "");
  ASSERT_EQ(error_of(configure_device_unlock(session, true)), "");
  const std::string& payload = fake->last_sealed;
  const std::string head = R"({"version":1,"vault_id":")" + session.header()->vault_id + R"(","key":[)";
  EXPECT_EQ(payload.substr(0, head.size()), head);
  EXPECT_EQ(payload.back(), '}');
  EXPECT_GE(payload.size(), 135u);
  EXPECT_LE(payload.size(), 199u);
  Result<DeviceKey> read = read_device_key_bytes(bytes_of(payload));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_TRUE(std::equal(read->key.span().begin(), read->key.span().end(), session.vault_key()->span().begin()));
}

TEST(DeviceProtectBlob, RefusesEmptyAndOversizedDataBeforeTheProtector) {
  test_support::FakeProtector fake;
  fake.available = false;  // would answer the refusal text if it were asked
  const std::vector<uint8_t> empty, too_long(16385, 1), longest(16384, 1);
  EXPECT_EQ(device_protect_blob(fake, empty, ProtectDirection::Protect).error(), "设备解锁数据无效");
  EXPECT_EQ(device_protect_blob(fake, too_long, ProtectDirection::Unprotect).error(), "设备解锁数据无效");
  EXPECT_EQ(device_protect_blob(fake, longest, ProtectDirection::Protect).error(), kRefused);
}

// A failed switch-on keeps the file that was there.
TEST(DeviceUnlockFailure, AFailedSwitchOnKeepsTheFileThatWasThere) {
  TempDir dir;
  auto fake = std::make_shared<test_support::FakeProtector>();
  VaultSession session(dir.file("tarnu.sqlite"), kFastKdf);
  session.set_device_protector(fake);
  ASSERT_EQ(error_of(session.create_vault(kPassword)), "");
  ASSERT_EQ(error_of(configure_device_unlock(session, true)), "");
  const std::string before = read_file(device_unlock_path(session.db_path()));
  fake->available = false;
  EXPECT_EQ(error_of(configure_device_unlock(session, true)), kRefused);
  EXPECT_EQ(read_file(device_unlock_path(session.db_path())), before);
  fake->available = true;
  session.lock_session();
  EXPECT_EQ(error_of(unlock_with_device_key(session)), "");
}

// With no Secret Service on the bus there is no fallback to a plain key
// file: switching on fails with the refusal text and writes nothing.
TEST(DeviceUnlockWithoutSecretService, SwitchingOnFailsAndWritesNothing) {
  if (!environment_says("TARNU_NO_SECRET_SERVICE")) GTEST_SKIP() << "needs the bus-less CTest entry";
  TempDir dir;
  VaultSession session(dir.file("tarnu.sqlite"), kFastKdf);  // the real protector
  ASSERT_EQ(error_of(session.create_vault(kPassword)), "");
  EXPECT_EQ(error_of(configure_device_unlock(session, true)), kRefused);
  EXPECT_FALSE(std::filesystem::exists(device_unlock_path(session.db_path())));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "only the database: no temporary or key file";
}

}  // namespace
}  // namespace tarnu::store
