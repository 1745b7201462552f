// The vault commands: the status poll and the idle lock, creating,
// unlocking and locking, device unlock, the idle setting, and the cloud
// session that a sign-in left while the vault was locked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "command_fixture.hpp"
#include "commands/command_bodies.hpp"
#include "platform/clock.hpp"
#include "platform/steady_clock.hpp"
#include "store/parked_files.hpp"
#include "store/sealed_files.hpp"
#include "store/vault_session.hpp"

namespace tarnu::commands {
namespace {

using testing::CommandFixture;

// A locked vault reports no entities, whatever it holds. The idle timeout is 0 here because the
// test that compares with this text sets none.
constexpr const char* kLockedStatus =
    R"({"exists":true,"unlocked":false,"entityCount":0,"bridgeError":null,"deviceUnlockEnabled":false,"idleMinutes":0})";

// The tests run commands by name through the inherited ok(), ok_value() and error(). The helpers
// here reach past the commands into `state`, to put a sign-in into its slot as if it had finished
// while the vault was locked, and to see whether it is still there.
class VaultCommandsTest : public CommandFixture {
 protected:
  // Both clocks are global to the process, and the steady one captures this fixture. Left in
  // place, it would be called by a later test after the object is gone.
  ~VaultCommandsTest() override {
    platform::set_steady_clock_for_testing(nullptr);
    platform::set_clock_for_testing(nullptr);
  }

  // A manual monotonic clock for the idle lock.
  void use_manual_steady_clock() {
    // Reads steady_now_ at each call, so advance() takes effect without installing the clock
    // again.
    platform::set_steady_clock_for_testing([this] { return steady_now_; });
  }
  void advance(std::chrono::nanoseconds by) { steady_now_ += by; }

  // `expires_at` is in Unix milliseconds, while the clock the tests install counts in seconds.
  void set_pending_cloud_session(int64_t expires_at) {
    (void)state.pending_cloud_session->with([&](PendingCloudSession& slot) -> Result<bool> {
      slot.set(domain::CloudSession{std::string(40, 't'), "me@example.com", expires_at});
      return true;
    });
  }
  bool pending_cloud_session_present() {
    // The result is taken without a check, so the slot must not be poisoned when this is called.
    return *state.pending_cloud_session->with(
        [](PendingCloudSession& slot) -> Result<bool> { return slot.get().has_value(); });
  }

  platform::SteadyTime steady_now_{std::chrono::hours(1)};
};

TEST_F(VaultCommandsTest, StatusBeforeAnyVaultThenCreatedThenLocked) {
  EXPECT_EQ(
      ok("vault_status"),
      R"({"exists":false,"unlocked":false,"entityCount":0,"bridgeError":null,"deviceUnlockEnabled":false,"idleMinutes":0})");
  create_vault();
  EXPECT_EQ(
      ok("vault_status"),
      R"({"exists":true,"unlocked":true,"entityCount":0,"bridgeError":null,"deviceUnlockEnabled":false,"idleMinutes":0})");
  EXPECT_EQ(ok("lock_vault"), "null");
  EXPECT_EQ(ok("lock_vault"), "null");  // already locked: still fine
  EXPECT_EQ(ok("vault_status"), kLockedStatus);
  EXPECT_EQ(error("load_snapshot"), "Vault 已锁定");

  EXPECT_EQ(error("unlock_vault", R"({"password":"wrong password"})"), "认证失败：密码错误或数据被篡改");
  // The failed attempt before this left the vault locked but usable: the right password still
  // opens it.
  EXPECT_EQ(ok("unlock_vault", R"({"password":"correct horse battery"})"), "null");
  EXPECT_EQ(ok_value("load_snapshot").as_object().find("revision")->as_u64(), 0u);
}

TEST_F(VaultCommandsTest, DeviceUnlockFileCountsOnlyAsARegularFile) {
  create_vault();
  std::string path = store::sealed_file_path(data_dir + "/tarnu.sqlite", store::kDeviceUnlockName);
  // A directory at the very path of the sealed file: a test for mere existence would report device
  // unlock as enabled.
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  EXPECT_EQ(ok_value("vault_status").as_object().find("deviceUnlockEnabled")->as_bool(), false);
  ASSERT_EQ(::rmdir(path.c_str()), 0);
  // The content is no real sealed data, so the status goes by the file's type and does not open
  // it.
  std::ofstream(path) << "sealed";
  EXPECT_EQ(ok_value("vault_status").as_object().find("deviceUnlockEnabled")->as_bool(), true);
}

// What a crash left beside the vault is settled when the program starts,
// before any command sees the vault: the database a first run was building
// goes, and so does a side file parked by a restore whose record is gone.
TEST_F(VaultCommandsTest, AStartSettlesWhatACrashLeft) {
  create_vault();
  // Writes the lock policy file, which the rename below needs as its source.
  ok("set_idle_minutes", R"({"minutes":15})");
  const std::string db = data_dir + "/tarnu.sqlite";
  const std::string policy = store::sealed_file_path(db, store::kLockPolicyName);
  const std::string parked = store::parked_side_file_path(db, store::kLockPolicyName);
  // Leaves the policy file under its parked name with no restore record beside it.
  ASSERT_EQ(::rename(policy.c_str(), parked.c_str()), 0);
  std::ofstream(store::new_vault_path(db)) << "half a first run";
  // A second state over the same directory plays the next start. It has run no command, so what
  // disappears below is the work of prepare_data_directory() alone.
  AppState next_start(testing::kTestKdf);
  ASSERT_TRUE(prepare_data_directory(next_start).ok());
  EXPECT_FALSE(std::filesystem::exists(parked));
  EXPECT_FALSE(std::filesystem::exists(store::new_vault_path(db)));
  // The finished vault must survive the clean-up of the unfinished one.
  EXPECT_TRUE(std::filesystem::exists(db));
}

TEST_F(VaultCommandsTest, StatusPollAppliesTheIdleLockAndNeverCountsAsActivity) {
  // Installed before the vault is created, so that the session takes its first activity time from
  // the manual clock and not from the real one.
  use_manual_steady_clock();
  create_vault();
  ASSERT_EQ(ok("set_idle_minutes", R"({"minutes":5})"), "null");
  EXPECT_EQ(ok_value("vault_status").as_object().find("idleMinutes")->as_u64(), 5u);

  // Polls every minute for five minutes: none keeps the vault open.
  for (int minute = 1; minute < 5; ++minute) {
    // Polls at minutes 1 to 4 find the vault open. If a poll counted as activity, the idle time
    // would start again at each one and the check at minute 5 would fail.
    advance(std::chrono::minutes(1));
    EXPECT_TRUE(ok_value("vault_status").as_object().find("unlocked")->as_bool()) << minute;
  }
  // Exactly five minutes idle with a timeout of 5: reaching the limit is enough to lock.
  advance(std::chrono::minutes(1));
  // No timer runs in this test; the poll itself notices the elapsed time, locks, and already
  // reports the locked state.
  json::Value locked = ok_value("vault_status");
  EXPECT_FALSE(locked.as_object().find("unlocked")->as_bool());
  EXPECT_EQ(locked.as_object().find("entityCount")->as_u64(), 0u);
  // Locking keeps the timeout the session held.
  EXPECT_EQ(locked.as_object().find("idleMinutes")->as_u64(), 5u);
  EXPECT_EQ(error("load_snapshot"), "Vault 已锁定");
}

TEST_F(VaultCommandsTest, IdleMinutesRefusalsLeaveTheTimeoutAlone) {
  create_vault();
  ASSERT_EQ(ok("set_idle_minutes", R"({"minutes":15})"), "null");
  // 5 and 15 are accepted in these tests, 7 is not, so the value is held against more than a
  // range.
  EXPECT_EQ(error("set_idle_minutes", R"({"minutes":7})"), "自动锁定时间无效");
  EXPECT_EQ(ok_value("vault_status").as_object().find("idleMinutes")->as_u64(), 15u);
}

TEST_F(VaultCommandsTest, StatusCountsEntitiesAndZeroWhenTheFileWasReplaced) {
  create_vault();
  json::Value snapshot = ok_value("load_snapshot");
  ok("save_snapshot",
     R"({"snapshot":{"revision":0,"entities":[{"id":"e1","name":"Gmail","category":"Email"}],"relations":[],"events":[]}})");
  EXPECT_EQ(ok_value("vault_status").as_object().find("entityCount")->as_u64(), 1u);

  // Another vault at the same path: still unlocked, but nothing readable.
  std::string db = data_dir + "/tarnu.sqlite";
  {
    // A separate state has its own session, so the open one in the fixture notices nothing while
    // another vault is built beside its file.
    AppState other(testing::kTestKdf);
    (void)other.vault->with([&](store::VaultSession& s) -> Result<bool> {
      s.set_db_path(db + ".other");
      EXPECT_TRUE(s.create_vault("another password").ok());
      return true;
    });
  }
  // `other` is gone by now, and the rename puts its file in place of the first. The open session
  // holds a key that does not fit the new content.
  std::filesystem::rename(db + ".other", db);
  json::Value status = ok_value("vault_status");
  EXPECT_TRUE(status.as_object().find("unlocked")->as_bool());
  // The poll turns the failed read into a count of 0 instead of an error, so the status stays
  // available.
  EXPECT_EQ(status.as_object().find("entityCount")->as_u64(), 0u);
}

TEST_F(VaultCommandsTest, PendingCloudSessionMovesIntoTheVaultAtUnlock) {
  create_vault();
  ASSERT_EQ(ok("lock_vault"), "null");
  platform::set_clock_for_testing([] { return platform::UtcTime{1'800'000'000, 0}; });
  // The clock says 1'800'000'000 seconds, which is 1'800'000'000'000 ms; the session lasts 60'000
  // ms more, hence 1800000060000 in cloud_status below.
  set_pending_cloud_session(1'800'000'000'000 + 60'000);
  EXPECT_EQ(ok("unlock_vault", R"({"password":"correct horse battery"})"), "null");
  EXPECT_FALSE(pending_cloud_session_present());
  EXPECT_EQ(ok("cloud_status"), R"({"connected":true,"email":"me@example.com","expiresAt":1800000060000})");
}

TEST_F(VaultCommandsTest, PendingCloudSessionExpiringNowIsDroppedButTheVaultStaysOpen) {
  create_vault();
  ASSERT_EQ(ok("lock_vault"), "null");
  platform::set_clock_for_testing([] { return platform::UtcTime{1'800'000'000, 0}; });
  set_pending_cloud_session(1'800'000'000'000);  // this very millisecond
  // An expiry equal to the present moment already counts as past. The command answers with an
  // error although the password was right, so a caller must not take the error as a sign that the
  // vault is still locked.
  EXPECT_EQ(error("unlock_vault", R"({"password":"correct horse battery"})"), "官网登录已过期，请重新登录");
  EXPECT_FALSE(pending_cloud_session_present());
  EXPECT_EQ(ok("cloud_status"), R"({"connected":false})");
}

TEST_F(VaultCommandsTest, WrongPasswordLeavesThePendingSessionAlone) {
  create_vault();
  ASSERT_EQ(ok("lock_vault"), "null");
  // Far in the future by the real clock, which this test leaves in place, so expiry cannot be the
  // reason if the session vanishes.
  set_pending_cloud_session(4'000'000'000'000);
  // The password is checked before the slot is touched; otherwise one typing mistake would cost
  // the user the finished sign-in.
  EXPECT_EQ(error("unlock_vault", R"({"password":"nope nope"})"), "认证失败：密码错误或数据被篡改");
  EXPECT_TRUE(pending_cloud_session_present());
}

TEST_F(VaultCommandsTest, LockClearsTheSignInSlotsAndRaisesTheCancelGeneration) {
  create_vault();
  set_pending_cloud_session(4'000'000'000'000);
  (void)state.pending_device_login->with([](std::optional<store::PendingDeviceLogin>& login) -> Result<bool> {
    login.emplace("device-code", 5);
    return true;
  });
  // The counter is compared with its earlier value, not with a fixed number, as creating the vault
  // may have moved it.
  uint64_t before = state.voice_cancel_generation->load();
  ASSERT_EQ(ok("lock_vault"), "null");
  EXPECT_EQ(state.voice_cancel_generation->load(), before + 1);
  EXPECT_FALSE(pending_cloud_session_present());
  EXPECT_FALSE(*state.pending_device_login->with(
      [](std::optional<store::PendingDeviceLogin>& login) -> Result<bool> { return login.has_value(); }));
  EXPECT_EQ(ok("cancel_voice_transcription"), "null");
  EXPECT_EQ(ok("cancel_voice_transcription"), "null");
  // One from the lock and one from each cancel: a cancel raises the counter even when no
  // transcription is running.
  EXPECT_EQ(state.voice_cancel_generation->load(), before + 3);
}

// The one lock body under each entry: the window's also cancels voice and
// drops the sign-ins waiting in its state; the local web's locks the
// session only and leaves the window's slots.
TEST_F(VaultCommandsTest, TheLockBodyDropsTheWindowsSlotsOnlyForTheWindow) {
  struct Case {
    const char* entry;
    bool window_state;
    uint64_t generation_raised_by;
    bool slots_kept;
  };
  const Case cases[] = {
      {"window", true, 1, false},
      {"local web", false, 0, true},
  };
  create_vault();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // The first turn finds the vault open from create_vault(), the second finds it locked by the
    // turn before.
    if (!ok_value("vault_status").as_object().find("unlocked")->as_bool()) {
      ASSERT_EQ(ok("unlock_vault", R"({"password":"correct horse battery"})"), "null");
    }
    // Filled after the unlock, because unlocking would move the waiting session into the vault and
    // leave the slot empty before the lock is tried.
    set_pending_cloud_session(4'000'000'000'000);
    (void)state.pending_device_login->with([](std::optional<store::PendingDeviceLogin>& login) -> Result<bool> {
      login.emplace("device-code", 5);
      return true;
    });
    const uint64_t before = state.voice_cancel_generation->load();
    // The body is called directly instead of by command name, so that the caller can be chosen for
    // each case.
    VaultHold vault = VaultHold::locking(*state.vault);
    ASSERT_TRUE(lock_vault(vault, c.window_state ? Caller::window(state) : Caller::local_web()).ok());
    EXPECT_FALSE(ok_value("vault_status").as_object().find("unlocked")->as_bool());
    EXPECT_EQ(state.voice_cancel_generation->load(), before + c.generation_raised_by);
    EXPECT_EQ(pending_cloud_session_present(), c.slots_kept);
    EXPECT_EQ(*state.pending_device_login->with(
                  [](std::optional<store::PendingDeviceLogin>& login) -> Result<bool> { return login.has_value(); }),
              c.slots_kept);
  }
}

// lock_vault takes its three slots one after another: a poisoned one stops
// it there, with what came before already done.
TEST_F(VaultCommandsTest, LockStopsAtThePoisonedSlot) {
  create_vault();
  set_pending_cloud_session(4'000'000'000'000);
  // The session stays in its slot and the vault stays open, so the device login is taken before
  // either of them is cleared.
  poison(*state.pending_device_login);
  EXPECT_EQ(error("lock_vault"), "设备登录状态不可用");
  EXPECT_TRUE(pending_cloud_session_present());
  EXPECT_TRUE(ok_value("vault_status").as_object().find("unlocked")->as_bool());
}

TEST_F(VaultCommandsTest, PoisonedCloudSlotAtUnlockLeavesTheVaultOpen) {
  create_vault();
  ASSERT_EQ(ok("lock_vault"), "null");
  poison(*state.pending_cloud_session);
  EXPECT_EQ(error("unlock_vault", R"({"password":"correct horse battery"})"), "登录状态不可用");
  // The vault is opened first and the slot taken afterwards, so the error concerns the sign-in
  // alone.
  EXPECT_TRUE(ok_value("vault_status").as_object().find("unlocked")->as_bool());
}

TEST_F(VaultCommandsTest, DeviceUnlockIsSwitchedOnUsedAndSwitchedOff) {
  create_vault();
  ok("save_snapshot",
     R"({"snapshot":{"revision":0,"entities":[{"id":"e1","name":"Gmail","category":"Email"}],"relations":[],"events":[]}})");
  EXPECT_EQ(ok("set_device_unlock", R"({"enabled":true})"), "null");
  EXPECT_TRUE(ok_value("vault_status").as_object().find("deviceUnlockEnabled")->as_bool());
  ASSERT_EQ(ok("lock_vault"), "null");
  // Switching off needs an open vault too, so the setting is still on for the unlock_device that
  // follows.
  EXPECT_EQ(error("set_device_unlock", R"({"enabled":false})"), "Vault 已锁定，请重新解锁");
  EXPECT_EQ(ok("unlock_device"), "null");
  // The saved entity is counted again, so the device unlock gave back a working key and not just
  // an open flag.
  EXPECT_EQ(ok_value("vault_status").as_object().find("entityCount")->as_u64(), 1u);

  EXPECT_EQ(ok("set_device_unlock", R"({"enabled":false})"), "null");
  EXPECT_FALSE(ok_value("vault_status").as_object().find("deviceUnlockEnabled")->as_bool());
  // A failed device unlock leaves the vault locked, also when it was open.
  EXPECT_EQ(error("unlock_device"), "这台电脑尚未开启自动解锁");
  // The vault was open before the failed call, and the status shows it locked afterwards.
  EXPECT_EQ(
      ok("vault_status"),
      R"({"exists":true,"unlocked":false,"entityCount":0,"bridgeError":null,"deviceUnlockEnabled":false,"idleMinutes":0})");
}

TEST_F(VaultCommandsTest, DeviceUnlockRefusals) {
  struct Case {
    const char* name;
    const char* command;
    const char* args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no vault yet", "unlock_device", "{}", "尚未创建 Vault"},
      {"a text for the switch", "set_device_unlock", R"({"enabled":"yes"})",
       "invalid args `enabled` for command `set_device_unlock`: invalid type: string \"yes\", expected a boolean"},
      {"no switch", "set_device_unlock", "{}",
       "invalid args `enabled` for command `set_device_unlock`: command set_device_unlock missing required key "
       "enabled"},
  };
  // These cases run before any vault exists. The bad arguments are still reported as such, so they
  // are read before the vault is looked at.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error(c.command, c.args), c.expected);
  }
  create_vault();
  // Without a Secret Service there is no fallback: switching on fails.
  protector->available = false;
  EXPECT_EQ(error("set_device_unlock", R"({"enabled":true})"), "系统密钥环无法处理设备解锁凭据，请使用主密码");
  // The refused switch must leave no device unlock file behind, as the status goes by that file.
  EXPECT_FALSE(ok_value("vault_status").as_object().find("deviceUnlockEnabled")->as_bool());
  // Comes last, because from here on the commands that need the vault slot can answer only with
  // this error.
  poison(*state.vault);
  EXPECT_EQ(error("set_device_unlock", R"({"enabled":true})"), "Vault 状态不可用");
  EXPECT_EQ(error("unlock_device"), "Vault 状态不可用");
}

TEST_F(VaultCommandsTest, DeviceUnlockMovesAPendingCloudSessionIntoTheVault) {
  create_vault();
  // Switched on while the vault is open, since it is refused once the vault is locked.
  ASSERT_EQ(ok("set_device_unlock", R"({"enabled":true})"), "null");
  ASSERT_EQ(ok("lock_vault"), "null");
  platform::set_clock_for_testing([] { return platform::UtcTime{1'800'000'000, 0}; });
  set_pending_cloud_session(1'800'000'000'000 + 60'000);
  // Opening without a password must handle the waiting sign-in just as unlock_vault does: the slot
  // is emptied, and the session is then reported with the same expiry.
  EXPECT_EQ(ok("unlock_device"), "null");
  EXPECT_FALSE(pending_cloud_session_present());
  EXPECT_EQ(ok("cloud_status"), R"({"connected":true,"email":"me@example.com","expiresAt":1800000060000})");
}

}  // namespace
}  // namespace tarnu::commands
