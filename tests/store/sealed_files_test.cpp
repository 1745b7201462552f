// Sealed settings files and the idle-lock policy: what a policy file may
// hold, files that belong to another name or vault, the locked session, and
// writes that never leave a half-written or temporary file. The minutes a
// policy may hold are checked against the table the page's auto-lock choices
// are checked against too.
#include "store/sealed_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "json/reader.hpp"
#include "store/store_fixture.hpp"

namespace tarnu::store {
namespace {

using testing::kFastKdf;
using testing::kPassword;
using testing::TempDir;

// Runs the sealed-file functions against real vaults in temporary directories and compares their
// exact error texts. Creating a Vault leaves its session open, so a test can write at once without
// unlocking. A policy reaches the session in two ways: directly when save_idle_minutes succeeds,
// and from disk when unlock_error unlocks with the password. Tests that need bad content skip the
// minutes check by calling write_sealed_file, or copy and overwrite the file itself, and then
// unlock to see the effect.
std::string error_of(const Result<void>& r) { return r.ok() ? "" : r.error(); }

// Members are built in declaration order and destroyed in reverse: dir must come first, since
// session takes its database path from it and the directory may be removed only after the session
// is gone.
struct Vault {
  TempDir dir;
  VaultSession session{dir.file("tarnu.sqlite"), kFastKdf};
  // EXPECT rather than ASSERT, because the fatal form returns from the function and cannot be used
  // in a constructor.
  Vault() { EXPECT_EQ(error_of(session.create_vault(kPassword)), ""); }
  std::string policy_path() const { return sealed_file_path(session.db_path(), kLockPolicyName); }
  std::string unlock_error() {
    Result<vault::Snapshot> r = session.unlock_with_password(kPassword);
    return r.ok() ? "" : r.error();
  }
  // Folds three outcomes into one string: a failed read gives "error: " plus the message, a
  // missing file gives "none", and anything else gives the plaintext.
  std::string read_text(std::string_view name) {
    Result<std::optional<platform::SecretBytes>> r = read_sealed_file(session, name);
    if (!r.ok()) return "error: " + r.error();
    if (!r->has_value()) return "none";
    // The length is passed along, so the plaintext needs no terminator and zero bytes in it are
    // kept.
    return std::string(reinterpret_cast<const char*>((*r)->data()), (*r)->size());
  }
};

std::vector<std::string> temporary_files(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    // rfind with start 0 can match only at the front, so this tests for the prefix ".tmp". The
    // iterator does not descend into subdirectories.
    if (e.path().filename().string().rfind(".tmp", 0) == 0) found.push_back(e.path().string());
  }
  return found;
}

TEST(LockPolicy, FollowsTheSavedMinutes) {
  Vault v;
  ASSERT_EQ(v.unlock_error(), "");
  EXPECT_EQ(v.session.idle_timeout(), std::nullopt) << "no file, no idle lock";
  ASSERT_EQ(error_of(save_idle_minutes(v.session, 15)), "");
  EXPECT_EQ(v.session.idle_timeout(), std::chrono::minutes(15));
  EXPECT_EQ(v.read_text(kLockPolicyName), "15");
  struct stat st;
  ASSERT_EQ(::stat(v.policy_path().c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also carries; only the owner may read and write
  // the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(v.policy_path());
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only the start is compared, since the id stands in the clear while the nonce's bytes follow
  // it.
  EXPECT_EQ(content.rfind(R"({"id":"lock-policy","nonce":[)", 0), 0u) << content;

  // Clears the timeout in memory, so the 15 minutes seen after the next unlock can have come only
  // from the file.
  v.session.set_idle_timeout(std::nullopt);
  ASSERT_EQ(v.unlock_error(), "");
  EXPECT_EQ(v.session.idle_timeout(), std::chrono::minutes(15)) << "reloaded at unlock";
  // Zero turns the idle lock off by storing "0"; the file stays, and the session then reports no
  // timeout just as it does without a file.
  ASSERT_EQ(error_of(save_idle_minutes(v.session, 0)), "");
  EXPECT_EQ(v.read_text(kLockPolicyName), "0");
  EXPECT_EQ(v.session.idle_timeout(), std::nullopt);
  EXPECT_TRUE(temporary_files(v.dir.path()).empty());
}

std::vector<uint32_t> shared_idle_lock_minutes() {
  std::ifstream in(std::string(TARNU_SHARED_TEST_DATA_DIR) + "/idle_lock_choices.json");
  std::stringstream text;
  text << in.rdbuf();
  Result<json::Value> parsed = json::parse_value(text.str());
  // A missing file reads as empty text and ends up here too. The failure is recorded and an empty
  // list returned, because ASSERT needs a function returning void; the caller's size check then
  // stops its test.
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error());
  std::vector<uint32_t> minutes;
  if (!parsed.ok()) return minutes;
  for (const json::Value& choice : parsed->as_array()) {
    minutes.push_back(static_cast<uint32_t>(choice.as_object().find("minutes")->as_u64()));
  }
  return minutes;
}

TEST(LockPolicy, TakesExactlyTheMinutesOfTheSharedTable) {
  const std::vector<uint32_t> choices = shared_idle_lock_minutes();
  ASSERT_GT(choices.size(), 1u);
  Vault v;
  ASSERT_EQ(v.unlock_error(), "");
  // Tries each minute from 0 to 1440, so a value that is accepted but not in the table fails just
  // as a table value that is refused does.
  for (uint32_t minutes = 0; minutes <= 24 * 60; ++minutes) {
    SCOPED_TRACE(std::to_string(minutes) + " minutes");
    const bool offered = std::find(choices.begin(), choices.end(), minutes) != choices.end();
    EXPECT_EQ(error_of(save_idle_minutes(v.session, minutes)), offered ? "" : "自动锁定时间无效");
    if (offered && minutes > 0) {
      EXPECT_EQ(v.session.idle_timeout(), std::chrono::minutes(minutes));
    } else if (offered) {
      EXPECT_EQ(v.session.idle_timeout(), std::nullopt);
    }
  }
}

TEST(LockPolicy, RefusesOtherMinutesBeforeTheLockTest) {
  Vault v;
  // The session is still open here, so the refusal is about the number alone. The same answer
  // after locking shows that the minutes are checked first; 5 passes that check and only then
  // meets the lock.
  EXPECT_EQ(error_of(save_idle_minutes(v.session, 10)), "自动锁定时间无效");
  v.session.lock_session();
  EXPECT_EQ(error_of(save_idle_minutes(v.session, 10)), "自动锁定时间无效");
  EXPECT_EQ(error_of(save_idle_minutes(v.session, 5)), "Vault 已锁定，请重新解锁");
  // None of the three refused calls may have created the file.
  EXPECT_FALSE(std::filesystem::exists(v.policy_path()));
}

TEST(LockPolicy, ADamagedPolicyKeepsTheVaultLocked) {
  // Whitespace around the number is allowed, but what remains must be plain digits naming an
  // offered choice: 10 is a number yet not a choice, and 4294967296 is one more than 32 bits hold.
  struct Case {
    const char* plaintext;
    bool accepted;
  } cases[] = {
      {" 15 ", true},  {"15\n", true}, {"\t60\r\n", true}, {"30", true},   {"10", false},     {"-5", false},
      {"15.0", false}, {"", false},    {"15 15", false},   {"1e1", false}, {"\"15\"", false}, {"4294967296", false},
  };
  for (const Case& c : cases) {
    // A new vault for each case, so no timeout or file carries over from the one before.
    Vault v;
    ASSERT_EQ(error_of(write_sealed_file(v.session, kLockPolicyName, bytes_of(c.plaintext))), "");
    const std::string unlocked = v.unlock_error();
    EXPECT_EQ(unlocked, c.accepted ? "" : "锁定设置损坏") << c.plaintext;
    // The password is right in each case, so a session that stays closed is due to the policy
    // alone.
    EXPECT_EQ(v.session.is_session_active(), c.accepted) << c.plaintext;
    if (!c.accepted) {
      EXPECT_EQ(v.session.idle_timeout(), std::nullopt) << c.plaintext;
    }
  }
}

// A sealed file opens only under its own name and its own vault's key.
TEST(SealedFile, IsBoundToItsNameAndVault) {
  Vault v, other;
  ASSERT_EQ(error_of(write_sealed_file(v.session, kSyncName, bytes_of("{\"settings\":1}"))), "");
  EXPECT_EQ(v.read_text(kSyncName), "{\"settings\":1}");
  // copy_file without options fails if the target exists; no policy has been saved in this vault
  // yet.
  std::filesystem::copy_file(sealed_file_path(v.session.db_path(), kSyncName), v.policy_path());
  EXPECT_EQ(v.unlock_error(), "认证失败：密码错误或数据被篡改") << "a sync file under the policy name";
  // The session was open since creation, so the failed unlock has also closed it.
  EXPECT_FALSE(v.session.is_session_active());

  // Both vaults have the same password, so the refusal below cannot come from a difference in
  // passwords.
  ASSERT_EQ(error_of(save_idle_minutes(other.session, 5)), "");
  std::filesystem::copy_file(other.policy_path(), v.policy_path(),
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(v.unlock_error(), "认证失败：密码错误或数据被篡改") << "another vault's policy";

  // Opening the stream empties the file, and the temporary stream is closed at the end of this
  // statement, before the unlock reads it.
  std::ofstream(v.policy_path()) << "{\"id\":\"lock-policy\"}";
  EXPECT_EQ(v.unlock_error(), "锁定设置损坏") << "not a sealed record";
}

TEST(SealedFile, MovesWithItsDatabase) {
  Vault v;
  ASSERT_EQ(error_of(save_idle_minutes(v.session, 30)), "");
  TempDir elsewhere;
  std::filesystem::copy_file(v.session.db_path(), elsewhere.file("tarnu.sqlite"));
  // The name is spelled out to pin the rule that ties the file to its database: tarnu.sqlite goes
  // with tarnu.lock-policy in the same directory.
  std::filesystem::copy_file(v.policy_path(), elsewhere.file("tarnu.lock-policy"));
  VaultSession moved(elsewhere.file("tarnu.sqlite"), kFastKdf);
  ASSERT_TRUE(moved.unlock_with_password(kPassword).ok());
  EXPECT_EQ(moved.idle_timeout(), std::chrono::minutes(30));
}

TEST(SealedFile, AnswersLockedOrAbsent) {
  Vault v;
  EXPECT_EQ(v.read_text(kSyncName), "none");
  ASSERT_EQ(error_of(write_sealed_file(v.session, kSyncName, bytes_of("x"))), "");
  v.session.lock_session();
  EXPECT_EQ(v.read_text(kSyncName), "error: Vault 已锁定");
  // With the session locked, even a name that has no file gets the lock error, so the answer does
  // not tell whether the file exists.
  EXPECT_EQ(v.read_text("absent"), "error: Vault 已锁定");
  EXPECT_EQ(error_of(write_sealed_file(v.session, kSyncName, bytes_of("y"))), "Vault 已锁定");
}

TEST(SealedFile, AFailedMoveLeavesNoTemporaryFile) {
  Vault v;
  const std::string target = sealed_file_path(v.session.db_path(), kSyncName);
  // Puts a directory with something in it at the target path, so the finished file cannot be moved
  // there and the write fails at its last step.
  std::filesystem::create_directories(target + "/occupied");
  EXPECT_EQ(error_of(write_sealed_file(v.session, kSyncName, bytes_of("x"))), "同步设置保存失败");
  EXPECT_TRUE(temporary_files(v.dir.path()).empty());
  EXPECT_EQ(v.read_text(kSyncName), "error: 同步设置读取失败") << "a directory cannot be read as the file";
}

TEST(SealedFile, RefusesAFileOverTheLimitWithoutReadingItWhole) {
  Vault v;
  const std::string path = sealed_file_path(v.session.db_path(), kSyncName);
  { std::ofstream out(path); }
  // Grows the empty file to one byte over the limit without writing any content.
  std::filesystem::resize_file(path, kMaxSealedFileBytes + 1);
  EXPECT_EQ(v.read_text(kSyncName), "error: 同步设置超过容量限制");
  // Ten zero bytes are within the limit but are no sealed record, so the answer changes from too
  // large to damaged.
  std::filesystem::resize_file(path, 10);
  EXPECT_EQ(v.read_text(kSyncName), "error: 同步设置损坏");
}

}  // namespace
}  // namespace tarnu::store
