// Sync runs and adoption against the fake sync server: what each outcome
// leaves in the remote file, the vault and the sealed State; two devices
// converging; the upload race; another vault and its adoption; remote
// input that must change nothing; a run that changes nothing writes nothing.
#include <gtest/gtest.h>

#include <fstream>

#include "fake_sync_server.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "store/row_positions.hpp"
#include "sync/sync_snapshot.hpp"
#include "sync_run_fixture.hpp"
#include "vault/vault_fixture.hpp"

namespace tarnu::sync {
namespace {

using testing::Device;
using testing::error_of;
using testing::FakeSyncServer;
using testing::kPassword;
using testing::make_devices;
using testing::mode_of;
using testing::read_file;
using testing::untouched;

constexpr const char* kRunToken = "run-token-1";
const std::optional<std::string> kNone;
const std::optional<std::string> kLocal = "local";
const std::optional<std::string> kRemote = "remote";

class SyncRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    make_devices(a, &b);
  }
  void connect(Device& device) { device.configure("server", server.url(), "", kRunToken); }
  Result<SyncStatus> run(Device& device, const std::optional<std::string>& strategy = std::nullopt) {
    return run_sync(device.session, strategy);
  }
  size_t puts() {
    size_t n = 0;
    for (const auto& seen : server.requests()) n += seen.method == "PUT";
    return n;
  }

  FakeSyncServer<> server{kRunToken};
  Device a;
  Device b;
};

TEST_F(SyncRun, RefusedBeforeAnythingIsRead) {
  connect(a);
  const platform::SteadyTime active = a.session.last_activity();
  for (const char* strategy : {"", "LOCAL", "Remote", "both", "local "}) {
    EXPECT_EQ(error_of(run(a, std::string(strategy))), "冲突选择无效") << '"' << strategy << '"';
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(a.session.last_activity(), active) << "a run does not count as activity";
  a.session.lock_session();
  EXPECT_EQ(error_of(run(a)), "Vault 已锁定");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SyncRun, WithoutTargetNothingIsSent) {
  Result<SyncStatus> status = run(a);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(
      write_sync_status_json(*status),
      R"({"configured":false,"kind":"webdav","url":"","username":"","automatic":false,"lastSync":null,"conflicts":[]})");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SyncRun, FirstRunCreatesTheRemoteFileAndLeavesTheVault) {
  a.put_entity("e1", "Mail");
  connect(a);
  const std::string database = read_file(a.session.db_path());
  Result<SyncStatus> status = run(a);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_TRUE(status->configured);
  EXPECT_TRUE(status->last_sync.has_value());
  EXPECT_TRUE(status->conflicts.empty());
  const std::vector<testing::SeenRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const testing::SeenRequest& put = requests[1];
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.headers.count("If-Match"), 0u);
  EXPECT_EQ(put.headers.at("If-None-Match"), "*");
  EXPECT_EQ(read_file(a.session.db_path()), database) << "the vault is not written";
  std::optional<State> state = a.state();
  ASSERT_TRUE(state && state->baseline);
  ASSERT_EQ(state->baseline->entities.size(), 1u);
  EXPECT_EQ(state->baseline->revision, 0u);
  // The remote file is this vault's sync document.
  Result<vault::Snapshot> remote = store::open_sync_backup(a.session, *server.file());
  ASSERT_TRUE(remote.ok()) << remote.error();
  EXPECT_EQ(remote->entities.at(0).name, "Mail");
}

TEST_F(SyncRun, TwoDevicesConverge) {
  connect(a);
  connect(b);
  a.put_entity("e1", "Mail");
  ASSERT_EQ(error_of(run(a)), "");
  b.put_entity("e2", "Bank");
  ASSERT_EQ(error_of(run(b)), "");  // merges a's e1 in and uploads both
  ASSERT_EQ(error_of(run(a)), "");  // takes b's e2
  const std::vector<std::string> both = {"e1=Mail", "e2=Bank"};
  EXPECT_EQ(a.names(), both);
  EXPECT_EQ(b.names(), both);
  // An edit on each side of different records: both survive.
  a.put_entity("e1", "Mail (work)");
  b.put_entity("e2", "Bank (old)");
  ASSERT_EQ(error_of(run(a)), "");
  ASSERT_EQ(error_of(run(b)), "");
  ASSERT_EQ(error_of(run(a)), "");
  EXPECT_EQ(a.names(), (std::vector<std::string>{"e1=Mail (work)", "e2=Bank (old)"}));
  EXPECT_EQ(b.names(), a.names());
  // Settled: one more run on each side uploads nothing.
  const size_t before = puts();
  ASSERT_EQ(error_of(run(b)), "");
  ASSERT_EQ(error_of(run(a)), "");
  EXPECT_EQ(puts(), before);
}

TEST_F(SyncRun, ARunWithoutChangesWritesNothing) {
  for (int i = 0; i < 12; ++i) a.put_entity("e" + std::to_string(i), "Entity " + std::to_string(i));
  connect(a);
  ASSERT_EQ(error_of(run(a)), "");
  connect(b);
  ASSERT_EQ(error_of(run(b)), "");  // same records on both: nothing to write
  ASSERT_EQ(error_of(run(a)), "");
  const uint64_t revision = a.snapshot().revision;
  const std::string database = read_file(a.session.db_path());
  const size_t before = puts();
  for (int i = 0; i < 3; ++i) {
    Result<SyncStatus> status = run(a);
    ASSERT_TRUE(status.ok()) << status.error();
  }
  EXPECT_EQ(a.snapshot().revision, revision);
  EXPECT_EQ(read_file(a.session.db_path()), database) << "the database is untouched";
  EXPECT_EQ(puts(), before) << "nor is the remote file";
}

TEST_F(SyncRun, ConflictsWaitForAStrategy) {
  a.put_entity("e1", "Mail");
  b.put_entity("e1", "Post");
  connect(a);
  connect(b);
  ASSERT_EQ(error_of(run(a)), "");
  const std::string remote = *server.file();
  const std::string database = read_file(b.session.db_path());

  // No baseline on b: a record different on both sides is a conflict.
  Result<SyncStatus> waiting = run(b);
  ASSERT_TRUE(waiting.ok()) << waiting.error();
  EXPECT_EQ(waiting->conflicts, std::vector<std::string>{"Post"});
  EXPECT_EQ(*server.file(), remote);
  EXPECT_EQ(read_file(b.session.db_path()), database);
  std::optional<State> state = b.state();
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->baseline);
  EXPECT_FALSE(state->last_sync);
  EXPECT_EQ(state->conflicts, std::vector<std::string>{"Post"});
  Result<SyncStatus> status = read_sync_status(b.session);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->conflicts, std::vector<std::string>{"Post"});
  EXPECT_TRUE(b.conflict_copies().empty()) << "no copies without a strategy";
  // Saving the target again empties the list; the next run finds them again.
  connect(b);
  EXPECT_TRUE(read_sync_status(b.session)->conflicts.empty());
  EXPECT_EQ(run(b)->conflicts, std::vector<std::string>{"Post"});

  // The same run with "local": both originals kept, local wins everywhere.
  Result<SyncStatus> decided = run(b, kLocal);
  ASSERT_TRUE(decided.ok()) << decided.error();
  EXPECT_TRUE(decided->conflicts.empty());
  EXPECT_TRUE(decided->last_sync.has_value());
  EXPECT_EQ(b.names(), std::vector<std::string>{"e1=Post"});
  std::vector<std::string> copies = b.conflict_copies();
  ASSERT_EQ(copies.size(), 2u);
  const std::string uuid = copies[0].substr(0, 36);
  EXPECT_EQ(copies[0], uuid + "-local.json");
  EXPECT_EQ(copies[1], uuid + "-remote.json");
  EXPECT_EQ(mode_of(b.conflicts_dir()), 0700u);
  for (const std::string& name : copies) EXPECT_EQ(mode_of(b.conflicts_dir() + "/" + name), 0600u) << name;
  EXPECT_EQ(read_file(b.conflicts_dir() + "/" + uuid + "-remote.json"), remote) << "the remote text as downloaded";
  // The local copy is the vault before the run, as a backup of its password.
  Device check;
  Result<vault::Snapshot> before =
      store::restore_encrypted_backup(check.session, read_file(b.conflicts_dir() + "/" + copies[0]), kPassword);
  ASSERT_TRUE(before.ok()) << before.error();
  EXPECT_EQ(before->entities.at(0).name, "Post");

  ASSERT_EQ(error_of(run(a)), "");
  EXPECT_EQ(a.names(), std::vector<std::string>{"e1=Post"});
  EXPECT_TRUE(a.state()->conflicts.empty());
}

TEST_F(SyncRun, RemoteStrategyTakesTheirsAndAPlainStrategyStillKeepsCopies) {
  a.put_entity("e1", "Mail");
  b.put_entity("e1", "Post");
  connect(a);
  connect(b);
  ASSERT_EQ(error_of(run(a)), "");
  ASSERT_EQ(run(b)->conflicts.size(), 1u);
  ASSERT_EQ(error_of(run(b, kRemote)), "");
  EXPECT_EQ(b.names(), std::vector<std::string>{"e1=Mail"});
  EXPECT_TRUE(b.state()->conflicts.empty());
  // A strategy without any conflict: another pair, under a new UUID.
  ASSERT_EQ(error_of(run(b, kRemote)), "");
  std::vector<std::string> copies = b.conflict_copies();
  ASSERT_EQ(copies.size(), 4u);
  EXPECT_NE(copies[0].substr(0, 36), copies[2].substr(0, 36));
}

TEST_F(SyncRun, ADeletedRemoteFilePausesUploads) {
  connect(a);
  ASSERT_EQ(error_of(run(a)), "");
  server.set_file(std::nullopt);
  a.put_entity("e1", "Mail");
  const testing::Untouched before = untouched(a, std::nullopt);
  const size_t puts_before = puts();
  EXPECT_EQ(error_of(run(a)), "远端文件被删除，已暂停上传；重新连接后可创建新副本");
  EXPECT_EQ(untouched(a, server.file()), before);
  EXPECT_EQ(puts(), puts_before);
  // The same target again keeps the pause; a fresh one ends it.
  connect(a);
  EXPECT_EQ(error_of(run(a)), "远端文件被删除，已暂停上传；重新连接后可创建新副本");
  ASSERT_TRUE(store::disable_sync(a.session).ok());
  connect(a);
  EXPECT_EQ(error_of(run(a)), "");
  EXPECT_TRUE(server.file().has_value());
}

TEST_F(SyncRun, AnUploadRaceRecordsNothing) {
  connect(a);
  connect(b);
  a.put_entity("e1", "Mail");
  ASSERT_EQ(error_of(run(a)), "");
  ASSERT_EQ(error_of(run(b)), "");
  // b changes e1 and runs; meanwhile a's newer upload lands between b's
  // download and its upload.
  a.put_entity("e2", "Bank");
  Result<std::string> newer = store::build_sync_backup(a.session, normalise_sync_snapshot(a.snapshot()));
  ASSERT_TRUE(newer.ok());
  b.put_entity("e1", "Mail (new)");
  const std::string database = read_file(b.session.db_path());
  const std::string sealed = read_file(b.sync_file());
  const std::string downloaded = *server.file();
  server.replace_after_next_get(*newer);
  EXPECT_EQ(error_of(run(b)), "远端又有更新，请重试同步");
  // The upload carried the tag of this run's own download.
  const std::vector<testing::SeenRequest> requests = server.requests();
  ASSERT_EQ(requests.back().method, "PUT");
  EXPECT_EQ(requests.back().headers.at("If-Match"), testing::quoted_sha256(downloaded));
  EXPECT_EQ(requests.back().headers.count("If-None-Match"), 0u);
  EXPECT_EQ(read_file(b.session.db_path()), database) << "no local write";
  EXPECT_EQ(read_file(b.sync_file()), sealed) << "no State change";
  EXPECT_EQ(*server.file(), *newer);
  // The next run downloads the newer file and merges.
  ASSERT_EQ(error_of(run(b)), "");
  EXPECT_EQ(b.names(), (std::vector<std::string>{"e1=Mail (new)", "e2=Bank"}));
}

TEST_F(SyncRun, AnotherVaultThenAdoption) {
  Device other;
  make_devices(other);
  other.put_entity("o1", "Theirs");
  connect(other);
  ASSERT_EQ(error_of(run(other)), "");
  a.put_entity("e1", "Mine");
  connect(a);
  const testing::Untouched before = untouched(a, server.file());
  EXPECT_EQ(error_of(run(a)), "REMOTE_VAULT_DIFFERENT");
  EXPECT_EQ(untouched(a, server.file()), before);

  EXPECT_EQ(error_of(adopt_remote_vault(a.session, "wrong password")), "认证失败：密码错误或数据被篡改");
  EXPECT_EQ(untouched(a, server.file()), before) << "a wrong password changes nothing";

  Result<SyncStatus> adopted = adopt_remote_vault(a.session, kPassword);
  ASSERT_TRUE(adopted.ok()) << adopted.error();
  EXPECT_EQ(adopted->url, server.url()) << "the target survives";
  EXPECT_TRUE(adopted->configured);
  EXPECT_TRUE(adopted->last_sync.has_value());
  EXPECT_EQ(a.names(), std::vector<std::string>{"o1=Theirs"});
  std::optional<State> state = a.state();  // sealed under the adopted key
  ASSERT_TRUE(state && state->baseline);
  EXPECT_EQ(state->config.password, kRunToken);
  const size_t puts_before = puts();
  Result<SyncStatus> next = run(a);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_TRUE(next->conflicts.empty());
  EXPECT_EQ(puts(), puts_before);
}

// The first run after an adoption finds the vault and the remote file
// holding the same records, in whatever order each lists them.
TEST_F(SyncRun, TheFirstRunAfterAnAdoptionWritesNothing) {
  Device other;
  make_devices(other);
  ASSERT_EQ(error_of(other.session.write_snapshot(store::testing::entities_of_varied_sizes(), {})), "");
  connect(other);
  ASSERT_EQ(error_of(run(other)), "");
  connect(a);
  ASSERT_EQ(error_of(adopt_remote_vault(a.session, kPassword)), "");
  ASSERT_EQ(a.snapshot().entities.size(), 300u);
  const uint64_t revision = a.snapshot().revision;
  const std::string database = read_file(a.session.db_path());
  const size_t before = puts();
  Result<SyncStatus> next = run(a);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(puts(), before) << "nothing uploaded";
  EXPECT_EQ(read_file(a.session.db_path()), database) << "nothing written locally";
  EXPECT_EQ(a.snapshot().revision, revision);
}

// The rows of the remote file as the server holds it.
std::vector<store::testing::SizedRow> rows_of_remote_file(const std::optional<std::string>& document) {
  std::vector<store::testing::SizedRow> rows;
  EXPECT_TRUE(document.has_value());
  if (!document) return rows;
  Result<store::Backup> backup = store::read_backup_text(*document);
  EXPECT_TRUE(backup.ok());
  if (!backup.ok()) return rows;
  for (const store::EncryptedRecord& row : backup->records) rows.push_back({row.id, row.ciphertext.size()});
  return rows;
}

// The server sees every upload: neither a first upload and the next nor
// two uploads after merges can be matched row by row, one record changed
// between them.
TEST_F(SyncRun, SuccessiveUploadsCannotBeMatchedRowByRow) {
  connect(a);
  connect(b);
  ASSERT_EQ(error_of(a.session.write_snapshot(store::testing::entities_of_varied_sizes(), {})), "");
  ASSERT_EQ(error_of(run(a)), "");
  const std::vector<store::testing::SizedRow> first = rows_of_remote_file(server.file());
  ASSERT_EQ(error_of(run(b)), "");  // takes a's records
  ASSERT_EQ(b.snapshot().entities.size(), 300u);
  b.put_entity("e005", "乙改过");
  size_t before = puts();
  ASSERT_EQ(error_of(run(b)), "");
  ASSERT_EQ(puts(), before + 1);
  const std::vector<store::testing::SizedRow> second = rows_of_remote_file(server.file());
  a.put_entity("e010", "甲改过");
  before = puts();
  ASSERT_EQ(error_of(run(a)), "");
  ASSERT_EQ(puts(), before + 1);
  const std::vector<store::testing::SizedRow> third = rows_of_remote_file(server.file());
  {
    SCOPED_TRACE("a first upload and the next");
    store::testing::expect_no_positions_linked(first, second);
  }
  {
    SCOPED_TRACE("two uploads after merges");
    store::testing::expect_no_positions_linked(second, third);
  }
}

TEST_F(SyncRun, AdoptionNeedsATargetAndARemoteVault) {
  EXPECT_EQ(error_of(adopt_remote_vault(a.session, kPassword)), "请先配置 WebDAV");
  connect(a);
  EXPECT_EQ(error_of(adopt_remote_vault(a.session, kPassword)), "远端尚无记忆库");
  a.session.lock_session();
  EXPECT_EQ(error_of(adopt_remote_vault(a.session, kPassword)), "Vault 已锁定");
}

// The remote document with one change made to its parsed form.
std::string edited(const std::string& document, void (*edit)(store::Backup&)) {
  Result<store::Backup> backup = store::read_backup_text(document);
  EXPECT_TRUE(backup.ok());
  edit(*backup);
  return store::write_backup_json(*backup);
}

TEST_F(SyncRun, BadRemoteInputChangesNothing) {
  a.put_entity("e1", "Mail");
  connect(a);
  ASSERT_EQ(error_of(run(a)), "");
  a.put_entity("e2", "Bank");
  const std::string good = *server.file();
  struct Case {
    const char* what;
    std::string remote;
    const char* text;
  };
  const Case cases[] = {
      {"not JSON", "not json at all", "远端不是Tolvane加密备份"},
      {"not a Backup", R"({"format":"oskel-tarnu-backup","version":1})", "远端不是Tolvane加密备份"},
      {"version 2", edited(good, [](store::Backup& doc) { doc.version = 2; }), "远端备份版本不支持"},
      {"128 MiB + 1", std::string(kMaxSyncBodyBytes + 1, ' '), "同步文件过大"},
      {"a flipped ciphertext byte",
       edited(good, [](store::Backup& doc) { doc.records.at(0).ciphertext.at(3) ^= 0x01; }),
       "完整性校验失败：记录缺失或被篡改"},
      {"a changed header", edited(good, [](store::Backup& doc) { doc.meta.salt.at(0) ^= 0x01; }),
       "远端库头已更改，已停止同步"},
  };
  for (const Case& c : cases) {
    server.set_file(c.remote);
    const testing::Untouched before = untouched(a, c.remote);
    EXPECT_EQ(error_of(run(a)), c.text) << c.what;
    EXPECT_EQ(untouched(a, server.file()), before) << c.what;
    EXPECT_EQ(error_of(adopt_remote_vault(a.session, "wrong password")).empty(), false) << c.what;
    EXPECT_EQ(untouched(a, server.file()), before) << c.what << ", adoption";
  }
}

}  // namespace
}  // namespace tarnu::sync

namespace tarnu::sync {
namespace {

// Two devices, each well inside the limit, whose merge is not: the run
// ends before anything is sent or written.
TEST_F(SyncRun, AMergePastTheSizeLimitChangesNothing) {
  auto fill = [](Device& device, const std::string& prefix) {
    vault::Snapshot s = device.snapshot();
    for (int i = 0; i < 200; ++i)
      s.entities.push_back(store::testing::bulky_entity(prefix + std::to_string(i), 99990));
    Result<vault::Snapshot> saved = device.session.write_snapshot(std::move(s), {});
    ASSERT_TRUE(saved.ok()) << saved.error();
  };
  fill(a, "a");
  fill(b, "b");
  connect(a);
  connect(b);
  ASSERT_EQ(error_of(run(a)), "");
  const testing::Untouched before = untouched(b, server.file());
  const size_t puts_before = puts();
  EXPECT_EQ(error_of(run(b)), "同步文件超过容量限制");
  EXPECT_EQ(puts(), puts_before);
  EXPECT_EQ(untouched(b, server.file()), before);
}

}  // namespace
}  // namespace tarnu::sync

namespace tarnu::sync {
namespace {

// The ledger through two devices: one lunch booked on each under one
// idempotency key, and a reversal on the first device of its own copy. The
// second device's fold keeps one copy and re-points the reversal; the
// first device then still takes that merge, and both hold the same ledger.
TEST_F(SyncRun, AReversalThatOneDevicesFoldRepointedDoesNotStopTheOther) {
  using vault::test_vault::make_lunch;
  auto book = [](Device& device, std::vector<ledger::Transaction> transactions) {
    vault::Snapshot s = device.snapshot();
    if (s.ledger_accounts.empty()) {
      s.ledger_accounts = {ledger::testing::make_account("cash", "ASSET", "CNY"),
                           ledger::testing::make_account("food", "EXPENSE", "CNY")};
    }
    for (ledger::Transaction& t : transactions) s.transactions.push_back(std::move(t));
    Result<vault::Snapshot> saved = device.session.write_snapshot(std::move(s), {});
    ASSERT_TRUE(saved.ok()) << saved.error();
  };
  ledger::Transaction here = make_lunch("tx-b"), there = make_lunch("tx-a");
  here.idempotency_key = there.idempotency_key = "one-lunch";
  ledger::Transaction reversal = ledger::testing::make_transaction(
      "rev", "SPEND", "2026-12-02",
      {ledger::testing::make_leg("cash", "12.50", "CNY"), ledger::testing::make_leg("food", "-12.50", "CNY")});
  reversal.idempotency_key = "undo-lunch";
  reversal.reversal_of = "tx-b";
  book(a, {here, reversal});
  book(b, {there});
  connect(a);
  connect(b);
  ASSERT_EQ(error_of(run(a)), "");
  ASSERT_EQ(error_of(run(b)), "");
  ASSERT_EQ(error_of(run(a)), "");
  auto ledger_of = [](Device& device) {
    std::vector<std::string> out;
    for (const ledger::Transaction& t : device.snapshot().transactions) {
      out.push_back(t.id + (t.reversal_of ? "->" + *t.reversal_of : ""));
    }
    std::sort(out.begin(), out.end());  // a vault reads back in storage order
    return out;
  };
  EXPECT_EQ(ledger_of(b), (std::vector<std::string>{"rev->tx-a", "tx-a"}));
  EXPECT_EQ(ledger_of(a), ledger_of(b));
  EXPECT_TRUE(a.state()->conflicts.empty());
}

}  // namespace
}  // namespace tarnu::sync

namespace tarnu::sync {
namespace {

// A vault whose sync document is just under its limit, with long names:
// the labels of a run that finds every entity in conflict push the State
// past the sealed-file limit, and the run ends with nothing written.
TEST_F(SyncRun, ConflictLabelsPastTheSettingsLimitChangeNothing) {
  std::string name;
  for (int i = 0; i < 79; ++i) name += "记";  // each label is 80 scalars, 240 bytes
  // The vault grows in memory until its document is the right size, and is
  // saved once.
  vault::Snapshot grown = a.snapshot();
  auto document_size = [&] {
    Result<std::string> document = store::build_sync_backup(a.session, normalise_sync_snapshot(grown));
    EXPECT_TRUE(document.ok());
    return document.ok() ? document->size() : size_t{0};
  };
  auto add = [&](size_t count, size_t bytes) {
    for (size_t i = 0; i < count; ++i) {
      domain::Entity e = store::testing::bulky_entity("e" + std::to_string(grown.entities.size()), bytes);
      e.name = name + "一";
      grown.entities.push_back(std::move(e));
    }
  };
  // A document byte per plaintext byte is about 3.57 (bytes as decimals).
  const size_t limit = store::kMaxBackupPayloadBytes;
  add(360, 99990);
  // The State is a little smaller than the document (no row overhead); the
  // labels (about 870 sealed bytes each) must carry it past the limit.
  size_t size = document_size();
  while (size < limit - 60000) {
    const size_t room = (limit - 40000 - size) * 10 / 36;
    add(room / 100000 + 1, std::min<size_t>(99990, room / (room / 100000 + 1)));
    size = document_size();
  }
  ASSERT_GT(size, limit - 60000);
  ASSERT_LT(size, limit - 15000);
  Result<vault::Snapshot> saved = a.session.write_snapshot(std::move(grown), {});
  ASSERT_TRUE(saved.ok()) << saved.error();

  connect(a);
  ASSERT_EQ(error_of(run(a)), "");
  // Every entity renamed here, and differently there.
  auto renamed = [&](vault::Snapshot s, const char* last) {
    for (domain::Entity& e : s.entities) e.name = name + last;
    return s;
  };
  vault::Snapshot here = a.snapshot();
  Result<std::string> there = store::build_sync_backup(a.session, renamed(normalise_sync_snapshot(here), "三"));
  ASSERT_TRUE(there.ok());
  server.set_file(*there);
  ASSERT_TRUE(a.session.write_snapshot(renamed(std::move(here), "二"), {}).ok());

  const testing::Untouched before = untouched(a, server.file());
  const size_t puts_before = puts();
  EXPECT_EQ(error_of(run(a)), "同步设置超过容量限制");
  EXPECT_EQ(puts(), puts_before);
  EXPECT_EQ(untouched(a, server.file()), before);
}

}  // namespace
}  // namespace tarnu::sync

namespace tarnu::sync {
namespace {

// The copies of a run with a strategy stay when a later step fails, and a
// run that cannot make them stops before anything is sent.
TEST_F(SyncRun, ConflictCopiesStayWhenALaterStepFails) {
  a.put_entity("e1", "Mail");
  b.put_entity("e1", "Post");
  connect(a);
  connect(b);
  ASSERT_EQ(error_of(run(a)), "");
  ASSERT_EQ(run(b)->conflicts.size(), 1u);

  // Something in the way of the directory: refused before any upload.
  ASSERT_TRUE(std::ofstream(b.conflicts_dir()).good());
  const size_t puts_before = puts();
  EXPECT_EQ(error_of(run(b, kLocal)), "冲突备份目录无法创建");
  EXPECT_EQ(puts(), puts_before);
  ASSERT_TRUE(std::filesystem::remove(b.conflicts_dir()));

  // Another device's upload lands between the download and the upload.
  Result<std::string> newer = store::build_sync_backup(a.session, normalise_sync_snapshot(a.snapshot()));
  ASSERT_TRUE(newer.ok());
  server.replace_after_next_get(*newer);
  const std::string sealed = read_file(b.sync_file());
  EXPECT_EQ(error_of(run(b, kLocal)), "远端又有更新，请重试同步");
  EXPECT_EQ(b.conflict_copies().size(), 2u);
  EXPECT_EQ(read_file(b.sync_file()), sealed) << "the labels still wait";
  EXPECT_EQ(b.state()->conflicts, std::vector<std::string>{"Post"});
}

}  // namespace
}  // namespace tarnu::sync
