// The sealed sync settings: configure_sync's rules and what it keeps,
// the status, the sealed file's faults, the server address form and the
// environment step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "store/store_fixture.hpp"
#include "sync/sync_settings.hpp"
#include "sync_fixture.hpp"

namespace tarnu::sync {
namespace {

using testing::error_of;
using testing::SyncVault;

// Pins down how a sync target is validated, sealed and read back. The tests call configure_sync or
// apply_sync_environment on the fixture's session, then mostly reload the state through stored(),
// so a correct answer over a wrongly written file still fails. store_after_a_run plants the traces
// of an earlier run, which lets a test tell a kept target from a replaced one. Stored state lasts
// from step to step inside one test, so the loops clear it with disable_sync or overwrite it
// before the next case.
constexpr const char* kNeedsHttps = "WebDAV 需要 HTTPS；本机可用 HTTP。填写不含账号密码的文件地址。";

class SyncSettings : public SyncVault {
 protected:
  // Reads the sealed file again instead of relying on what a call returned. An empty result means
  // that nothing is stored or that loading failed; in the second case the EXPECT has already
  // marked the test as failed.
  std::optional<State> stored() {
    Result<std::optional<State>> state = load_sync_state(session);
    EXPECT_TRUE(state.ok()) << state.error();
    return state.ok() ? std::move(*state) : std::nullopt;
  }
  // A stored target with a baseline and a last run, as a run leaves it,
  // and the plan of a run cut off after it.
  void store_after_a_run(const Config& config) {
    // Fills the fields that a change of target treats differently: baseline, last_sync and pending
    // go when the target changes, while device stays. The tests later look for these exact values.
    State state;
    state.config = config;
    state.baseline = vault::Snapshot{};
    state.baseline->entities.push_back(store::testing::entity("e1"));
    state.last_sync = "2026-01-02T03:04:05Z";
    state.conflicts = {"waiting"};
    state.device = "0123456789abcdef";
    state.pending = PendingRun{std::string(64, 'a'), vault::Snapshot{}, 7u};
    // A failing ASSERT returns from this helper alone: the calling test is marked as failed but
    // runs on with whatever was stored before.
    ASSERT_TRUE(save_sync_state(session, state).ok());
  }
};

struct ConfigureCase {
  const char* what;
  Config config;
  const char* stored_url;  // "" when refused
  const char* error;
};

TEST_F(SyncSettings, ConfigureChecksTheTarget) {
  // Values on both sides of each limit: 500 bytes pass as a user name and 501 do not, 8192 pass as
  // a password and 8193 do not. The over-long ones are refused with the same text as a bad
  // address.
  const std::string long_name(500, 'u'), too_long_name(501, 'u');
  const std::string long_password(8192, 'p'), too_long_password(8193, 'p');
  const ConfigureCase cases[] = {
      {"trimmed, and a file name after a trailing slash",
       Config("webdav", " \t https://dav.example/dir/ \u3000", "u", "p", false),
       "https://dav.example/dir/varnello.tarnu-backup.json", ""},
      {"any other end is kept as written", Config("webdav", "  https://dav.example/a%20b.json  ", "u", "p", false),
       "https://dav.example/a%20b.json", ""},
      {"a path without slash is kept", Config("webdav", " https://DAV.example/x ", "u", "p", false),
       "https://DAV.example/x", ""},
      {"the file name goes on the text, not the parsed form",
       Config("webdav", "https://dav.example", "u", "p", false), "https://dav.example", ""},
      {"server kind too", Config("server", "https://srv.example/api/sync/", "", "t", true),
       "https://srv.example/api/sync/varnello.tarnu-backup.json", ""},
      {"unknown kind", Config("ftp", "https://dav.example/f", "u", "p", false), "", "同步类型无效"},
      {"kind before url", Config("", "not a url", "u", "p", false), "", "同步类型无效"},
      {"empty url", Config("webdav", "   ", "u", "p", false), "", "WebDAV 地址无效"},
      {"not a url", Config("webdav", "dav.example/f", "u", "p", false), "", "WebDAV 地址无效"},
      {"user info", Config("webdav", "https://me@dav.example/f", "u", "p", false), "", kNeedsHttps},
      {"password in url", Config("webdav", "https://:pw@dav.example/f", "u", "p", false), "", kNeedsHttps},
      {"query", Config("webdav", "https://dav.example/f?x=1", "u", "p", false), "", kNeedsHttps},
      {"bare query", Config("webdav", "https://dav.example/f?", "u", "p", false), "", kNeedsHttps},
      {"bare fragment", Config("webdav", "https://dav.example/f#", "u", "p", false), "", kNeedsHttps},
      {"plain http elsewhere", Config("webdav", "http://dav.example/f", "u", "p", false), "", kNeedsHttps},
      {"plain http to a private address", Config("webdav", "http://192.168.1.2/f", "u", "p", false), "",
       kNeedsHttps},
      {"plain http to localhost", Config("webdav", "http://localhost:8080/f", "u", "p", false),
       "http://localhost:8080/f", ""},
      {"plain http to 127.1, which is 127.0.0.1", Config("webdav", "http://127.1/f", "u", "p", false),
       "http://127.1/f", ""},
      {"plain http to ::1", Config("webdav", "http://[::1]:9/f", "u", "p", false), "http://[::1]:9/f", ""},
      {"other scheme", Config("webdav", "ftp://dav.example/f", "u", "p", false), "", kNeedsHttps},
      {"no host", Config("webdav", "file:///tmp/f", "u", "p", false), "", kNeedsHttps},
      {"500-byte user name", Config("webdav", "https://dav.example/f", long_name, "p", false),
       "https://dav.example/f", ""},
      {"501-byte user name", Config("webdav", "https://dav.example/f", too_long_name, "p", false), "", kNeedsHttps},
      {"8192-byte password", Config("webdav", "https://dav.example/f", "u", long_password, false),
       "https://dav.example/f", ""},
      {"8193-byte password", Config("webdav", "https://dav.example/f", "u", too_long_password, false), "",
       kNeedsHttps},
      {"no password without a stored target", Config("webdav", "https://dav.example/f", "u", "", false), "",
       "请输入 WebDAV 应用密码"},
      {"no token without a stored target", Config("server", "https://srv.example/api/sync", "", "", true), "",
       "请输入 WebDAV 应用密码"},
  };
  for (const ConfigureCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has to start without a stored target. Otherwise the two cases with an empty
    // password could pick up the password of the case before them, and a refusal could not be seen
    // to store nothing.
    ASSERT_TRUE(store::disable_sync(session).ok());
    Result<SyncStatus> status = configure_sync(session, c.config);
    EXPECT_EQ(error_of(status), c.error);
    std::optional<State> state = stored();
    // Looks at the first character because error is a plain pointer; comparing it with "" would
    // compare addresses, not text.
    if (*c.error != '\0') {
      EXPECT_FALSE(state.has_value()) << "a refusal stores nothing";
      continue;
    }
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->config.url, c.stored_url);
    EXPECT_EQ(status->url, c.stored_url);
    EXPECT_EQ(state->config.password, c.config.password);
    // A target configured for the first time has no history, so the next run cannot take an old
    // baseline for its own.
    EXPECT_FALSE(state->baseline.has_value());
    EXPECT_FALSE(state->last_sync.has_value());
  }
}

// The target is the kind, the address and the user name together. A change in one of them drops
// baseline, last run and pending plan, since they describe another remote file; a new password or
// automatic flag does not.
TEST_F(SyncSettings, ConfigureKeepsOrDropsTheRunForTheTarget) {
  const Config target("webdav", "https://dav.example/f", "me", "old-pass", false);
  struct Case {
    const char* what;
    Config next;
    bool keeps_run;
    // The first case sends an empty password and expects "old-pass" back, so empty means "keep the
    // stored one" as long as the target is the same. Its padded address also shows that the
    // comparison follows the trimming.
    const char* password;  // stored afterwards
  } cases[] = {
      {"same target, empty password: password, baseline and last run kept",
       Config("webdav", "  https://dav.example/f ", "me", "", true), true, "old-pass"},
      {"same target, new password", Config("webdav", "https://dav.example/f", "me", "new-pass", false), true,
       "new-pass"},
      {"only the user name changes", Config("webdav", "https://dav.example/f", "you", "x", false), false, "x"},
      {"only the kind changes", Config("server", "https://dav.example/f", "me", "x", false), false, "x"},
      {"only the address changes", Config("webdav", "https://dav.example/g", "me", "x", false), false, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Overwrites what the previous case left, so that each case changes the same target with the
    // same history.
    store_after_a_run(target);
    Result<SyncStatus> status = configure_sync(session, c.next);
    ASSERT_TRUE(status.ok()) << status.error();
    std::optional<State> state = stored();
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->config.password, c.password);
    EXPECT_EQ(state->config.automatic, c.next.automatic);
    EXPECT_EQ(state->baseline.has_value(), c.keeps_run);
    EXPECT_EQ(state->last_sync.has_value(), c.keeps_run);
    EXPECT_EQ(status->last_sync.has_value(), c.keeps_run);
    EXPECT_EQ(state->pending.has_value(), c.keeps_run) << "an unfinished run's plan goes with its baseline";
    EXPECT_EQ(state->device, "0123456789abcdef") << "the device's probe id stays, whatever the target";
    // The planted state has the conflict "waiting"; configuring clears it from the status even
    // where the rest of the run is kept.
    EXPECT_TRUE(status->conflicts.empty());
  }
  // Another target without a password is refused and leaves the stored one.
  store_after_a_run(target);
  // The stored password belongs to the stored address, so it must not be reused for another one.
  // The refusal comes before anything is written.
  EXPECT_EQ(error_of(configure_sync(session, Config("webdav", "https://dav.example/other", "me", "", false))),
            "请输入 WebDAV 应用密码");
  EXPECT_EQ(stored()->config.url, "https://dav.example/f");

  // A first WebDAV target gets a probe id of the device; a server none.
  for (const char* kind : {"webdav", "server"}) {
    SCOPED_TRACE(kind);
    // Without this the probe id stored by the "webdav" round would carry over to the "server"
    // round, because the id survives a change of target.
    ASSERT_EQ(error_of(store::disable_sync(session)), "");
    ASSERT_TRUE(configure_sync(session, Config(kind, "https://dav.example/f", "", "p", false)).ok());
    const std::optional<std::string> device = stored()->device;
    EXPECT_EQ(device.has_value(), std::string(kind) == "webdav");
    EXPECT_EQ(device.value_or(std::string(16, 'x')).size(), 16u);
  }
}

TEST_F(SyncSettings, LockedVault) {
  // Locking comes first, so the calls below fail on the session and not on their arguments.
  // configure_sync has a longer text than the two readers, and each is checked separately.
  session.lock_session();
  EXPECT_EQ(error_of(configure_sync(session, Config("webdav", "https://dav.example/f", "u", "p", false))),
            "Vault 已锁定，请重新解锁");
  EXPECT_EQ(error_of(read_sync_status(session)), "Vault 已锁定");
  EXPECT_EQ(error_of(load_sync_state(session)), "Vault 已锁定");
}

TEST_F(SyncSettings, StatusReadsTheStoredLabels) {
  // With nothing stored, the status is still a full object: kind falls back to "webdav", lastSync
  // is null and conflicts is an empty list.
  Result<SyncStatus> none = read_sync_status(session);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(
      write_sync_status_json(*none),
      R"({"configured":false,"kind":"webdav","url":"","username":"","automatic":false,"lastSync":null,"conflicts":[]})");
  store_after_a_run(Config("webdav", "https://dav.example/f", "me", "pw", true));
  Result<SyncStatus> status = read_sync_status(session);
  ASSERT_TRUE(status.ok());
  // The whole JSON text is compared, so a password field slipping into the status would fail here.
  EXPECT_EQ(write_sync_status_json(*status),
            R"({"configured":true,"kind":"webdav","url":"https://dav.example/f","username":"me","automatic":true,)"
            R"("lastSync":"2026-01-02T03:04:05Z","conflicts":["waiting"]})");
}

TEST_F(SyncSettings, TamperedOrForeignFileAnswersItsText) {
  ASSERT_TRUE(configure_sync(session, Config("webdav", "https://dav.example/f", "u", "p", false)).ok());
  // Another vault's sealed file: the same name, another key.
  store::testing::TempDir other_dir;
  store::VaultSession other(other_dir.file("tarnu.sqlite"), testing::kFastKdf);
  ASSERT_TRUE(other.create_vault("another password").ok());
  ASSERT_TRUE(configure_sync(other, Config("webdav", "https://dav.example/f", "u", "p", false)).ok());
  // The sealed file already exists from the first configure_sync, and without overwrite_existing
  // the copy would fail with an exception.
  std::filesystem::copy_file(store::sealed_file_path(other.db_path(), store::kSyncName), sync_file(),
                             std::filesystem::copy_options::overwrite_existing);
  // Only the presence of an error is checked. configure_sync has to fail as well, which keeps a
  // file that this vault cannot open from being replaced unnoticed.
  EXPECT_NE(error_of(read_sync_status(session)), "");
  EXPECT_NE(error_of(configure_sync(session, Config("webdav", "https://dav.example/f", "u", "p", false))), "");

  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the next line reads it.
  std::ofstream(sync_file(), std::ios::trunc) << "not a sealed file";
  EXPECT_EQ(error_of(read_sync_status(session)), "同步设置损坏");
  // Switching off still clears it.
  EXPECT_TRUE(store::disable_sync(session).ok());
  EXPECT_EQ(read_sync_status(session)->configured, false);
}

TEST_F(SyncSettings, SealedPlaintextThatIsNotAStateIsDamaged) {
  // Sealed with the vault's own key, so opening it succeeds and the fault lies in the content: a
  // config with nothing but its kind.
  const std::string text = R"({"config":{"kind":"webdav"}})";
  ASSERT_TRUE(store::write_sealed_file(session, store::kSyncName,
                                       {reinterpret_cast<const uint8_t*>(text.data()), text.size()})
                  .ok());
  EXPECT_EQ(error_of(read_sync_status(session)), "同步设置损坏");
}

TEST_F(SyncSettings, StateTooLargeForItsReaderIsNotWritten) {
  ASSERT_TRUE(configure_sync(session, Config("webdav", "https://dav.example/f", "u", "p", false)).ok());
  // Each ciphertext byte is written as a decimal number and a comma: 45
  // million bytes of labels seal into more than 128 MiB.
  State big;
  // Estimate for evenly spread ciphertext bytes: a value from 0 to 255 takes about 2.57 digits,
  // with its comma 3.57 characters, so 45,000,000 bytes become some 160 million, above the
  // 134,217,728 of 128 MiB.
  big.config = Config("webdav", "https://dav.example/f", "u", "p", false);
  big.conflicts.assign(1, std::string(45'000'000, 'x'));
  EXPECT_EQ(error_of(save_sync_state(session, big)), "同步设置超过容量限制");
  // The size has to be checked before the old file is touched; otherwise a refused save would cost
  // the user the working settings.
  EXPECT_EQ(stored()->config.url, "https://dav.example/f") << "the readable file stays";
}

TEST(NormaliseServerUrl, Table) {
  const char* bad = "填写服务器 IP＋端口或域名，远程连接需要 HTTPS";
  const struct {
    const char* input;
    const char* result;  // or the error
  } cases[] = {
      {"sync.example:8443", "https://sync.example:8443"},
      {"  https://Sync.Example/  ", "https://sync.example"},
      {"https://sync.example:443", "https://sync.example"},
      {"http://localhost:9000", "http://localhost:9000"},
      {"http://127.0.0.1:80/", "http://127.0.0.1"},
      {"http://[::1]:5000", "http://[::1]:5000"},
      {"http://192.168.1.5:5000", bad},
      {"http://sync.example", bad},
      {"https://sync.example/api", bad},
      {"https://u@sync.example", bad},
      {"https://sync.example/?x", bad},
      {"https://sync.example/#x", bad},
      {"https://", "服务器地址无效"},
      {"", "服务器地址无效"},
  };
  // Unlike configure_sync, this form yields a bare origin: https is added when no scheme is given,
  // the host is lower-cased, and a default port or a lone trailing slash disappears. A path, user
  // info, query or fragment is refused instead of being cut off.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Result<std::string> origin = normalise_server_url(c.input);
    // One column serves both outcomes, since the error texts cannot be mistaken for an address.
    EXPECT_EQ(origin.ok() ? *origin : origin.error(), c.result);
  }
}

class SyncEnvironmentStep : public SyncSettings {
 protected:
  static SyncEnvironment env(std::optional<std::string> url, std::optional<std::string> token) {
    return SyncEnvironment{std::move(url), std::move(token)};
  }
};

TEST_F(SyncEnvironmentStep, SetsUpTheServerOnce) {
  // No variable: nothing happens.
  EXPECT_TRUE(apply_sync_environment(session, env(std::nullopt, "t")).ok());
  // A token alone is no request to configure, so the step succeeds and leaves the vault without a
  // target.
  EXPECT_FALSE(stored().has_value());
  // A URL without token.
  EXPECT_EQ(error_of(apply_sync_environment(session, env("http://127.0.0.1:5000/api/sync", std::nullopt))),
            "服务器密钥缺失");
  EXPECT_FALSE(stored().has_value());
  // Both: the server, automatic.
  ASSERT_TRUE(apply_sync_environment(session, env("http://127.0.0.1:5000/api/sync", "token-1")).ok());
  std::optional<State> state = stored();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->config, Config("server", "http://127.0.0.1:5000/api/sync", "", "token-1", true));
}

TEST_F(SyncEnvironmentStep, RotatedTokenReplacesTheStoredOneForAPaddedAddress) {
  ASSERT_TRUE(apply_sync_environment(session, env("  http://127.0.0.1:5000/sync/  ", "token-1")).ok());
  // Gives the stored target a baseline, so that the second call can be seen to keep it. The
  // temporary that stored() returns lives until this call ends.
  store_after_a_run(stored()->config);
  // The same padded text has to be trimmed and given its file name before it is compared with the
  // stored address. Compared raw, it would look like another target and "token-1" would stay.
  ASSERT_TRUE(apply_sync_environment(session, env("  http://127.0.0.1:5000/sync/  ", "token-2")).ok());
  std::optional<State> state = stored();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->config.url, "http://127.0.0.1:5000/sync/varnello.tarnu-backup.json");
  EXPECT_EQ(state->config.password, "token-2");
  EXPECT_TRUE(state->baseline.has_value()) << "the same target keeps its baseline";
}

TEST_F(SyncEnvironmentStep, AnotherTargetStaysUntouched) {
  const Config webdav("webdav", "https://dav.example/f", "me", "pw", false);
  ASSERT_TRUE(configure_sync(session, webdav).ok());
  // Succeeds although the token is missing, which is an error when nothing is stored: a different
  // stored target settles the matter first.
  EXPECT_TRUE(apply_sync_environment(session, env("http://127.0.0.1:5000/api/sync", std::nullopt)).ok());
  EXPECT_EQ(stored()->config, webdav);
  // A server at another address too.
  const Config server("server", "https://srv.example/api/sync", "", "t", true);
  ASSERT_TRUE(configure_sync(session, server).ok());
  // Being of the kind "server" is not enough; the address has to match too, or "t2" would replace
  // the token of an unrelated server.
  EXPECT_TRUE(apply_sync_environment(session, env("http://127.0.0.1:5000/api/sync", "t2")).ok());
  EXPECT_EQ(stored()->config, server);
}

TEST_F(SyncEnvironmentStep, BadAddressAnswersConfigureText) {
  EXPECT_EQ(error_of(apply_sync_environment(session, env("http://sync.example/api/sync", "t"))), kNeedsHttps);
  session.lock_session();
  // This is the shorter text that load_sync_state gives for a locked vault, not the one of
  // configure_sync.
  EXPECT_EQ(error_of(apply_sync_environment(session, env("http://127.0.0.1:5000/api/sync", "t"))), "Vault 已锁定");
}

}  // namespace
}  // namespace tarnu::sync
