// Encrypted backups and the sync document: export and restore byte for
// byte (checked with the sqlite3 program on both files), the copy a
// restore keeps, what every refused restore leaves (nothing changed, side
// files included, also when writing the rows fails), and the checks that
// keep a remote sync file of another vault or header out.
#include "store/backup.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "store/backup_size.hpp"
#include "store/database.hpp"
#include "store/device_unlock.hpp"
#include "store/record_codec.hpp"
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

const std::string kOtherPassword = "another master password";
const std::string kWrongPassword = "認証失敗 wrong password";
// The same text is expected for a wrong password and for a header whose key derivation cost was
// changed.
const std::string kAuthFailed = "认证失败：密码错误或数据被篡改";
const std::string kNotABackup = "不是有效 Tarnu 加密备份";
const std::string kUnsupported = "不支持的备份格式";

// What the sqlite3 program prints for the query on the file, opened read-only.
std::string sqlite3_dump(const std::string& path, const std::string& query) {
  // The shell sees path and query between single quotes, so neither may contain one. The query in
  // stored_bytes writes its SQL without any string literal for that reason to hold.
  const std::string command = "sqlite3 -readonly '" + path + "' '" + query + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // A missing sqlite3 program or a failed query gives a nonzero status. Without this check two
  // failed dumps would both be empty and compare equal.
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

// Every stored byte of a vault file: the header row and every record row.
std::string stored_bytes(const std::string& path) {
  // hex() keeps binary columns intact in text output, where a zero byte or a newline would blur
  // the comparison. The ORDER BY makes two files with the same rows give the same text, whatever
  // order the rows were inserted in.
  return sqlite3_dump(path,
                      "SELECT vault_id, format_version, kdf_name, kdf_params_json, hex(salt), cipher_suite, "
                      "hex(wrap_nonce), hex(wrapped_vault_key) FROM vault_meta;"
                      "SELECT id, hex(nonce), hex(ciphertext) FROM encrypted_records ORDER BY id;");
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A vault in a directory of its own with its three side files: device
// unlock (through a protector double), sync settings and an idle lock.
struct Vault {
  explicit Vault(const std::string& password = kPassword, const std::string& name = "A") {
    // The protector has to be in place before add_side_files turns device unlock on.
    session.set_device_protector(std::make_shared<test_support::FakeProtector>());
    EXPECT_EQ(error_of(session.create_vault(password)), "");
    vault::Snapshot s = testing::varied_snapshot();
    // The first save into a newly created vault goes in with revision 0, whatever revision the
    // sample snapshot carries.
    s.revision = 0;
    // Vaults built from the same sample differ by this entity. Without it, a restore that left the
    // old contents in place could still match the expected snapshot.
    s.entities.push_back(entity("only-in-" + name));
    Result<vault::Snapshot> saved = session.write_snapshot(s, {});
    EXPECT_TRUE(saved.ok()) << saved.error();
  }
  // Call this while the session is unlocked, as it is after construction. Tests that expect a
  // restore to change nothing compare the idle timeout with the 30 minutes set here.
  void add_side_files() {
    EXPECT_EQ(error_of(configure_device_unlock(session, true)), "");
    EXPECT_EQ(error_of(write_sealed_file(session, kSyncName, bytes_of(R"({"settings":1})"))), "");
    EXPECT_EQ(error_of(save_idle_minutes(session, 30)), "");
  }
  std::string path(std::string_view name) const { return sealed_file_path(session.db_path(), name); }
  // Every file of the directory with its bytes.
  std::map<std::string, std::string> files() const {
    // Names map to whole contents, so a single comparison of two such maps shows a file that was
    // added, removed or altered.
    std::map<std::string, std::string> all;
    for (const std::string& name : names_in(dir.path())) all[name] = read_file(dir.file(name));
    return all;
  }
  std::string backup() {
    Result<std::string> text = export_encrypted_backup(session);
    EXPECT_TRUE(text.ok()) << text.error();
    // A failed export has already been recorded as a test failure above. The empty string avoids
    // reading a value the result does not hold.
    return text.ok() ? *text : std::string();
  }

  // The directory must be declared before the session: the session's path is made from it, and
  // members are destroyed in reverse, so the session goes before its directory does.
  TempDir dir;
  VaultSession session{dir.file("tarnu.sqlite"), kFastKdf};
};

std::vector<std::string> before_restore_copies(const std::string& dir) {
  std::vector<std::string> copies;
  for (const std::string& name : names_in(dir)) {
    // rfind with position 0 can match only at the start of the name, so this is a prefix test.
    if (name.rfind("tarnu.before-restore-", 0) == 0) copies.push_back(name);
  }
  return copies;
}

TEST(ExportAndRestore, GiveTheSameRowsByteForByte) {
  Vault a;
  const std::string backup = a.backup();
  Result<vault::Snapshot> a_snapshot = a.session.read_snapshot();
  ASSERT_TRUE(a_snapshot.ok());

  Vault b(kOtherPassword, "B");
  b.add_side_files();
  // This is taken now because the restore replaces these rows. Later it is the measure for the
  // copy that was kept.
  const std::string b_rows_before = stored_bytes(b.session.db_path());
  Result<vault::Snapshot> restored = restore_encrypted_backup(b.session, backup, kPassword);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(*restored, *a_snapshot);

  const std::string a_rows = stored_bytes(a.session.db_path());
  // sqlite3 separates columns with "|", so this finds the manifest row by its id and shows that
  // the dump compared next is not empty.
  EXPECT_NE(a_rows.find("manifest|"), std::string::npos);
  EXPECT_EQ(stored_bytes(b.session.db_path()), a_rows);

  // The former database is kept whole beside it under a new UUID; the side
  // files of the former vault are gone, and nothing temporary is left.
  const std::vector<std::string> copies = before_restore_copies(b.dir.path());
  ASSERT_EQ(copies.size(), 1u);
  // A UUID in text form has 36 characters, 32 hex digits and 4 hyphens.
  EXPECT_EQ(copies[0].size(), std::string("tarnu.before-restore-").size() + 36 + std::string(".sqlite").size());
  EXPECT_EQ(stored_bytes(b.dir.file(copies[0])), b_rows_before);
  // Comparing the exact set of names also catches a leftover journal or temporary file.
  EXPECT_EQ(names_in(b.dir.path()), (std::set<std::string>{"tarnu.sqlite", copies[0]}));

  // The session is open on the restored vault, with no idle lock, and the
  // master password is the backup's.
  EXPECT_TRUE(b.session.is_session_active());
  EXPECT_FALSE(b.session.idle_timeout().has_value());
  EXPECT_FALSE(device_unlock_enabled(b.session));
  // The restore's return value was checked above. This read goes through the session, which must
  // now hold the key and header of the restored vault.
  Result<vault::Snapshot> read = b.session.read_snapshot();
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, *a_snapshot);
  EXPECT_EQ(error_of(b.session.unlock_with_password(kOtherPassword)), kAuthFailed);
  EXPECT_EQ(error_of(b.session.unlock_with_password(kPassword)), "");
}

TEST(ExportAndRestore, TheDocumentIsTheStoredVaultInItsCompactForm) {
  Vault a;
  const std::string backup = a.backup();
  // The prefix fixes the key order too: format, version, then meta with vaultId as its first key.
  EXPECT_EQ(backup.rfind(R"({"format":"oskel-tarnu-backup","version":1,"meta":{"vaultId":")", 0), 0u);
  EXPECT_EQ(backup.find_first_of(" \n"), std::string::npos);
  Result<Backup> read = read_backup_text(backup);
  ASSERT_TRUE(read.ok()) << read.error();
  Result<StoredVault> stored = load_stored_vault(a.session.db_path());
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(read->meta, stored->header);
  EXPECT_EQ(read->records, stored->records) << "every row, the manifest among them, in storage-id order";
  // Reading and writing again gives the same bytes. ARefusedBackupChangesNothing builds on this:
  // it edits a parsed backup and writes it back, so the edit is the sole difference from a good
  // document.
  EXPECT_EQ(write_backup_json(*read), backup);
}

TEST(ExportAndRestore, ExportNeedsTheOpenVaultThatIsStored) {
  Vault a;
  a.session.lock_session();
  EXPECT_EQ(error_of(export_encrypted_backup(a.session)), "Vault 已锁定");
  ASSERT_TRUE(a.session.unlock_with_password(kPassword).ok());
  Vault other(kPassword, "other");
  // The file changes under a session that is still unlocked with the key and header of the former
  // vault. Both vaults have the same password, so a matching password does not make the swap
  // acceptable.
  std::filesystem::copy_file(other.session.db_path(), a.session.db_path(),
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(error_of(export_encrypted_backup(a.session)), "本地 Vault 已被替换，请重新解锁");
}

// A vault whose rows were written past the save's guard (by another
// program, say) still reads, but its document would be refused by every
// restore: the export says so instead of handing out a useless backup.
TEST(ExportAndRestore, AVaultTooLargeToRestoreIsNotExported) {
  Vault a;
  vault::Snapshot big;
  for (int i = 0; i < 400; ++i) big.entities.push_back(testing::bulky_entity("big" + std::to_string(i), 99000));
  // The rows are encrypted under the session's own key and vault id and stored with its own
  // header. The session can therefore still read them, and the export is not stopped by the check
  // for a replaced vault.
  Result<std::vector<EncryptedRecord>> rows =
      encrypt_records(*a.session.vault_key(), a.session.header()->vault_id, big);
  ASSERT_TRUE(rows.ok()) << rows.error();
  // This establishes that the rows really exceed the limit. If the bulky entities shrank or the
  // limit grew, the test would stop here and not go on to expect an error for the wrong reason.
  ASSERT_GT(backup_document_size(*a.session.header(), *rows), kMaxBackupPayloadBytes);
  {
    // The block closes this second connection before the session reads the file again.
    Result<VaultDatabase> db = open_vault_database(a.session.db_path());
    ASSERT_TRUE(replace_vault_rows(*db, *a.session.header(), *rows).ok());
  }
  // The vault reads without error, which leaves the size of the document as the reason for the
  // refusal below.
  ASSERT_TRUE(a.session.read_snapshot().ok());
  EXPECT_EQ(error_of(export_encrypted_backup(a.session)), "备份生成失败");
}

// Each refused backup leaves the vault, its side files and the session as
// they were, and makes no copy.
TEST(ExportAndRestore, ARefusedBackupChangesNothing) {
  Vault a;
  const std::string good = a.backup();
  Result<Backup> parsed = read_backup_text(good);
  ASSERT_TRUE(parsed.ok());
  // Each call edits a fresh copy of the parsed backup, so the changes of one case do not carry
  // over into another.
  auto changed = [&](const std::function<void(Backup&)>& change) {
    Backup b = *parsed;
    change(b);
    return write_backup_json(b);
  };
  struct Case {
    const char* name;
    std::string payload;
    std::string password;
    std::string expected;
  };
  // The tail starts at "version":1, which is 12 characters long with its comma. tail.substr(12)
  // below therefore starts at the meta key, and a case can put its own version in front.
  const std::string tail = good.substr(std::string(R"({"format":"oskel-tarnu-backup",)").size());
  // The expected texts follow how far a payload gets. Bad JSON, or JSON with wrong keys or value
  // ranges, is not a backup; a well-formed document with another format tag or version is
  // unsupported; a changed cost fails like a wrong password; altered or missing rows fail the
  // integrity check.
  const std::vector<Case> cases = {
      {"a wrong password", good, kWrongPassword, kAuthFailed},
      {"not JSON", "{", kPassword, kNotABackup},
      {"a fifth key", good.substr(0, good.size() - 1) + R"(,"extra":1})", kPassword, kNotABackup},
      {"a key given twice", R"({"format":"oskel-tarnu-backup","format":"oskel-tarnu-backup",)" + tail, kPassword,
       kNotABackup},
      {"trailing text", good + " x", kPassword, kNotABackup},
      {"a negative version", R"({"format":"oskel-tarnu-backup","version":-1,)" + tail.substr(12), kPassword,
       kNotABackup},
      {"the plain file instead", R"({"format":"oskel-tarnu","version":1,"snapshot":{}})", kPassword, kNotABackup},
      {"the format tag in upper case", changed([](Backup& b) { b.format = "OSKEL-TARNU-BACKUP"; }), kPassword,
       kUnsupported},
      {"version 2", changed([](Backup& b) { b.version = 2; }), kPassword, kUnsupported},
      {"a row altered", changed([](Backup& b) { b.records[1].ciphertext[0] ^= 1; }), kPassword,
       "完整性校验失败：记录缺失或被篡改"},
      {"a row left out", changed([](Backup& b) { b.records.erase(b.records.begin()); }), kPassword,
       "完整性校验失败：记录缺失或被篡改"},
      {"a changed cost in the header", changed([](Backup& b) { b.meta.kdf_params.iterations = 2; }), kPassword,
       kAuthFailed},
  };
  Vault b(kOtherPassword, "B");
  b.add_side_files();
  // One vault serves all the cases and is recorded once, so damage done by any case shows in that
  // case and in the ones after it.
  const auto files_before = b.files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The payload comes from vault A, so its right password is kPassword, while the vault being
    // restored over uses kOtherPassword.
    EXPECT_EQ(error_of(restore_encrypted_backup(b.session, c.payload, c.password)), c.expected);
    EXPECT_EQ(b.files(), files_before);
    EXPECT_TRUE(b.session.is_session_active());
    EXPECT_EQ(b.session.idle_timeout(), std::optional<IdleTimeout>(std::chrono::minutes(30)));
    EXPECT_TRUE(b.session.read_snapshot().ok());
  }
}

TEST(ExportAndRestore, TheArrayFormRestoresLikeTheObjectForm) {
  Vault a;
  Result<Backup> parsed = read_backup_text(a.backup());
  ASSERT_TRUE(parsed.ok());
  // The array form drops the outer keys and gives the values by position, in the order of the
  // object form: format, version, meta, records.
  std::string array = R"(["oskel-tarnu-backup",1,)" + json::record_text(parsed->meta) + ",[";
  for (size_t i = 0; i < parsed->records.size(); ++i) {
    if (i) array += ',';
    json::write_record(array, parsed->records[i]);
  }
  // A line ending after the document is accepted, in contrast to the " x" refused among the cases
  // above.
  array += "]]\r\n";
  Vault b(kOtherPassword, "B");
  ASSERT_EQ(error_of(restore_encrypted_backup(b.session, array, kPassword)), "");
  EXPECT_EQ(stored_bytes(b.session.db_path()), stored_bytes(a.session.db_path()));
}

TEST(ExportAndRestore, TheSizeLimitIsCountedBeforeReading) {
  VaultSession session("", kFastKdf);
  std::string payload = "{";
  // An open brace and spaces make exactly the largest size allowed. At that size the text is still
  // parsed and fails as bad JSON; one byte more is refused for its size, so the limit itself is
  // included.
  payload.resize(kMaxBackupPayloadBytes, ' ');
  EXPECT_EQ(error_of(restore_encrypted_backup(session, payload, kPassword)), kNotABackup) << "read at the limit";
  payload.push_back(' ');
  EXPECT_EQ(error_of(restore_encrypted_backup(session, payload, kPassword)), "备份超过 128 MiB");
}

TEST(ExportAndRestore, ARestoreWithoutADatabaseMakesItAndNoCopy) {
  Vault a;
  TempDir fresh;
  // Neither new nor new/data exists yet, so the restore has to create the directories as well as
  // the database.
  VaultSession session(fresh.file("new/data/tarnu.sqlite"), kFastKdf);
  Result<vault::Snapshot> restored = restore_encrypted_backup(session, a.backup(), kPassword);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_TRUE(session.is_session_active());
  EXPECT_EQ(names_in(fresh.file("new/data")), (std::set<std::string>{"tarnu.sqlite"}));
  EXPECT_EQ(stored_bytes(session.db_path()), stored_bytes(a.session.db_path()));
}

TEST(ExportAndRestore, EveryRestoreKeepsACopyOfItsOwn) {
  Vault a;
  const std::string backup = a.backup();
  Vault b(kOtherPassword, "B");
  ASSERT_EQ(error_of(restore_encrypted_backup(b.session, backup, kPassword)), "");
  b.session.lock_session();  // a restore works on a locked vault too
  ASSERT_EQ(error_of(restore_encrypted_backup(b.session, backup, kPassword)), "");
  // The first copy holds B's own vault and the second the vault that the first restore put in
  // place. The second restore must neither overwrite nor reuse the first copy.
  EXPECT_EQ(before_restore_copies(b.dir.path()).size(), 2u);
}

// Writing the rows fails inside the transaction (the disk takes the copy
// of the old vault but not the larger restored one): the old vault, its
// side files and the session stay as they were. The restore runs in a
// child process, which alone meets the limit, and reports.
TEST(ExportAndRestore, AFailedReplacementLosesNothing) {
  Vault a;
  {
    Result<vault::Snapshot> s = a.session.read_snapshot();
    ASSERT_TRUE(s.ok());
    // Ten entities of 50000 each make A's database much larger than B's, which is what lets a
    // limit just above B's size stop the restored rows but not the copy.
    for (int i = 0; i < 10; ++i) s->entities.push_back(testing::bulky_entity("big" + std::to_string(i), 50000));
    ASSERT_EQ(error_of(a.session.write_snapshot(std::move(*s), {})), "");
  }
  const std::string backup = a.backup();
  Vault b(kOtherPassword, "B");
  b.add_side_files();
  const std::string rows_before = stored_bytes(b.session.db_path());
  auto files_before = b.files();
  // The limit is derived from B's file as it is before the restore, with the side files already
  // written.
  const auto size = std::filesystem::file_size(b.session.db_path());
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t pid = ::fork();
  // A write past the file size limit raises SIGXFSZ, which ends the process by default. When the
  // signal is ignored the write fails with an error, and the restore gets to handle it.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit holds for each file separately. A copy of size bytes fits, but the database cannot
    // grow even by one page, as the smallest SQLite page is 512 bytes and there are 256 to spare.
    struct rlimit limit = {static_cast<rlim_t>(size + 256), static_cast<rlim_t>(size + 256)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string text = error_of(restore_encrypted_backup(b.session, backup, kPassword));
    // The session's state after the failure exists in the child's memory alone. The parent's
    // session is a separate copy that took no part in the restore, so the child has to judge this
    // and report it.
    const bool kept = b.session.is_session_active() &&
                      b.session.idle_timeout() == std::optional<IdleTimeout>(std::chrono::minutes(30));
    text += kept ? " / session kept" : " / session changed";
    // The file size limit does not apply to a pipe, so the report gets through. The _exit that
    // follows runs no destructors, so the child's copies of the temporary directories do not act
    // on files the parent has yet to check.
    [[maybe_unused]] ssize_t written = ::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string answer;
  char buffer[256];
  // The loop ends at end of file, which comes only when no write end is open. That is why the
  // parent closes its own write end first; otherwise it would wait here for good.
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  ::close(report[0]);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(answer, "存储提交失败 / session kept");
  // The parent examines the files, which both processes share, so this shows what the child's
  // failed restore left on disk.
  EXPECT_EQ(stored_bytes(b.session.db_path()), rows_before);
  auto files_after = b.files();
  const std::vector<std::string> copies = before_restore_copies(b.dir.path());
  ASSERT_EQ(copies.size(), 1u) << "the copy is made before the rows are written";
  files_after.erase(copies[0]);
  // The database is taken out of both maps because its rows were compared above; its raw file
  // bytes are not part of the claim. The kept copy is new and was counted separately.
  files_before.erase("tarnu.sqlite");
  files_after.erase("tarnu.sqlite");
  EXPECT_EQ(files_after, files_before) << "the side files are back under their own names, unchanged";
  // Locking first means that the unlock has to work from the device file and the old database, not
  // from a key still held in memory.
  b.session.lock_session();
  EXPECT_EQ(error_of(unlock_with_device_key(b.session)), "") << "device unlock still opens the old vault";
}

// A side file that cannot be moved (a directory where the lock policy
// belongs) stops the restore with its text; the files moved before it are
// put back.
TEST(ExportAndRestore, ASideFileThatCannotBeMovedStopsTheRestore) {
  Vault a;
  Vault b(kOtherPassword, "B");
  // Device unlock and sync settings are real files here, so there is something to move and put
  // back. The third name is kept free for the directory made below.
  ASSERT_EQ(error_of(configure_device_unlock(b.session, true)), "");
  ASSERT_EQ(error_of(write_sealed_file(b.session, kSyncName, bytes_of("{}"))), "");
  std::filesystem::create_directory(b.path(kLockPolicyName));
  const std::string rows_before = stored_bytes(b.session.db_path());
  const std::string device = read_file(b.path(kDeviceUnlockName));
  const std::string sync = read_file(b.path(kSyncName));
  // The text names the lock settings, so the restore did reach the third side file and was not
  // stopped by one of the other two.
  EXPECT_EQ(error_of(restore_encrypted_backup(b.session, a.backup(), kPassword)), "无法重置锁定设置");
  EXPECT_EQ(read_file(b.path(kDeviceUnlockName)), device);
  EXPECT_EQ(read_file(b.path(kSyncName)), sync);
  EXPECT_EQ(stored_bytes(b.session.db_path()), rows_before);
  // No name may begin with ".tmp", so nothing that was moved aside is left under a temporary name.
  for (const std::string& name : names_in(b.dir.path())) EXPECT_NE(name.rfind(".tmp", 0), 0u) << name;
}

TEST(ExportAndRestore, AClearedLocalWebSignInOnlyOnSuccess) {
  Vault a;
  Vault b(kOtherPassword, "B");
  // The failing restore has to run first: the successful one clears this value, and after it there
  // would be nothing left to show as kept.
  b.session.pending_web_login.emplace("device-code", 1);
  EXPECT_EQ(error_of(restore_encrypted_backup(b.session, a.backup(), kWrongPassword)), kAuthFailed);
  EXPECT_TRUE(b.session.pending_web_login.has_value());
  EXPECT_EQ(error_of(restore_encrypted_backup(b.session, a.backup(), kPassword)), "");
  EXPECT_FALSE(b.session.pending_web_login.has_value());
}

TEST(DisableSync, RemovesTheSettingsAndNeedsNoUnlockedVault) {
  Vault a;
  ASSERT_EQ(error_of(write_sealed_file(a.session, kSyncName, bytes_of("{}"))), "");
  a.session.lock_session();
  EXPECT_EQ(error_of(disable_sync(a.session)), "");
  EXPECT_FALSE(std::filesystem::exists(a.path(kSyncName)));
  EXPECT_EQ(error_of(disable_sync(a.session)), "") << "a missing file counts as success";
  // A directory in place of the file stands for settings that exist but cannot be removed, which
  // must not be taken for the missing file accepted above.
  std::filesystem::create_directory(a.path(kSyncName));
  EXPECT_EQ(error_of(disable_sync(a.session)), "无法关闭同步");
}

// --- The sync document

TEST(SyncDocument, OpensWhatItWasBuiltFromWithFreshRows) {
  Vault a;
  Result<vault::Snapshot> stored = a.session.read_snapshot();
  ASSERT_TRUE(stored.ok());
  // The document is built from this changed copy, which is never saved. The last check of the test
  // relies on that to show that building and opening left the database alone.
  vault::Snapshot next = *stored;
  next.entities.push_back(entity("from-sync"));
  Result<std::string> document = build_sync_backup(a.session, next);
  ASSERT_TRUE(document.ok()) << document.error();
  Result<vault::Snapshot> opened = open_sync_backup(a.session, *document);
  ASSERT_TRUE(opened.ok()) << opened.error();
  // The same records, in the order of the document's new storage ids.
  const auto by_id = [](std::vector<domain::Entity> entities) {
    // The storage ids are new for each document, so the order of the opened entities is not that
    // of the input. Sorting both sides by entity id makes them comparable.
    std::sort(entities.begin(), entities.end(), [](const auto& x, const auto& y) { return x.id < y.id; });
    return entities;
  };
  EXPECT_EQ(by_id(opened->entities), by_id(next.entities));
  EXPECT_EQ(opened->cloud_session, next.cloud_session);
  Result<Backup> rows = read_backup_text(*document);
  ASSERT_TRUE(rows.ok());
  // The document carries the session's own header unchanged. open_sync_backup compares the two, so
  // a new salt or nonce here would make the vault refuse its own document.
  EXPECT_EQ(rows->meta, *a.session.header());
  EXPECT_TRUE(std::is_sorted(rows->records.begin(), rows->records.end(),
                             [](const EncryptedRecord& x, const EncryptedRecord& y) { return x.id < y.id; }));
  std::set<std::string> stored_ids;
  Result<StoredVault> stored_rows = load_stored_vault(a.session.db_path());
  ASSERT_TRUE(stored_rows.ok());
  for (const EncryptedRecord& r : stored_rows->records) stored_ids.insert(r.id);
  for (const EncryptedRecord& r : rows->records) {
    // The manifest row has this fixed id in every document, so it is the one id that the stored
    // vault and the document share.
    if (r.id != "manifest") {
      EXPECT_FALSE(stored_ids.count(r.id)) << "new storage ids";
    }
  }
  // Nothing was written to the database.
  EXPECT_EQ(*a.session.read_snapshot(), *stored);
}

TEST(SyncDocument, AnotherVaultIsRefusedByItsMachineReadableText) {
  Vault a;
  // With equal passwords the refusal has to come from the vault's identity and not from a password
  // that does not fit.
  Vault other;  // the same master password
  Result<std::string> theirs = build_sync_backup(other.session, *other.session.read_snapshot());
  ASSERT_TRUE(theirs.ok());
  // The text is matched exactly, as a caller can tell this case from the others by it; rewording
  // it would change behaviour.
  EXPECT_EQ(error_of(open_sync_backup(a.session, *theirs)), "REMOTE_VAULT_DIFFERENT");
}

TEST(SyncDocument, TheSameVaultWithAnotherHeaderIsRefused) {
  Vault a;
  Result<std::string> document = build_sync_backup(a.session, *a.session.read_snapshot());
  ASSERT_TRUE(document.ok());
  Result<Backup> parsed = read_backup_text(*document);
  ASSERT_TRUE(parsed.ok());
  struct Case {
    const char* name;
    std::function<void(VaultMeta&)> change;
    std::string expected;
  };
  const std::string kChanged = "远端库头已更改，已停止同步";
  // Each change touches one header field and leaves the rows as they were, so a refusal comes from
  // comparing headers. Flipping a bit with ^= 1 always gives another value. The last case expects
  // success: the id of the wrapped key is not part of the comparison.
  const std::vector<Case> cases = {
      {"a new salt (the password changed elsewhere)", [](VaultMeta& m) { m.salt[0] ^= 1; }, kChanged},
      {"another cost", [](VaultMeta& m) { m.kdf_params.memory_kib *= 2; }, kChanged},
      {"another cipher name", [](VaultMeta& m) { m.cipher_suite = "AES-GCM"; }, kChanged},
      {"another format version", [](VaultMeta& m) { m.format_version = 2; }, kChanged},
      {"another wrap nonce", [](VaultMeta& m) { m.wrapped_key.nonce[3] ^= 1; }, kChanged},
      {"another wrapped key", [](VaultMeta& m) { m.wrapped_key.ciphertext[0] ^= 1; }, kChanged},
      {"only the wrapped key's id", [](VaultMeta& m) { m.wrapped_key.id = "other"; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps the earlier header changes out of it.
    Backup b = *parsed;
    c.change(b.meta);
    EXPECT_EQ(error_of(open_sync_backup(a.session, write_backup_json(b))), c.expected);
  }
}

TEST(SyncDocument, TheChecksComeInTheirOrder) {
  Vault a;
  Result<std::string> document = build_sync_backup(a.session, *a.session.read_snapshot());
  ASSERT_TRUE(document.ok());
  std::string too_large = "{";
  // This text is one byte over the limit and also not valid JSON. Getting the size text shows that
  // the size is checked before anything is parsed.
  too_large.resize(kMaxBackupPayloadBytes + 1, ' ');
  EXPECT_EQ(error_of(open_sync_backup(a.session, too_large)), "同步文件超过容量限制");
  EXPECT_EQ(error_of(open_sync_backup(a.session, "[]")), "远端不是Tolvane加密备份");
  Result<Backup> parsed = read_backup_text(*document);
  Backup v2 = *parsed;
  v2.version = 2;
  // Apart from its version this document is good, so it can show which check comes first, both
  // with the session open and with it locked.
  const std::string version_two = write_backup_json(v2);
  EXPECT_EQ(error_of(open_sync_backup(a.session, version_two)), "远端备份版本不支持");

  // A locked session has no header: after the format checks, before any
  // comparison.
  a.session.lock_session();
  EXPECT_EQ(error_of(open_sync_backup(a.session, version_two)), "远端备份版本不支持");
  // The document that fails here is the valid one, so the lock is the only thing left to refuse
  // it.
  EXPECT_EQ(error_of(open_sync_backup(a.session, *document)), "Vault 已锁定");
  EXPECT_EQ(error_of(build_sync_backup(a.session, vault::Snapshot{})), "Vault 已锁定");
}

TEST(SyncDocument, BuildingAfterTheIdleTimeIsRefusedWithoutLocking) {
  // The clock is set up before the vault so that the session's idle time is measured with it from
  // the start.
  testing::ManualSteadyClock clock;
  Vault a;
  ASSERT_EQ(error_of(save_idle_minutes(a.session, 5)), "");
  // Exactly the five minutes allowed have passed, so reaching the limit already counts as idle.
  clock.advance(std::chrono::minutes(5));
  EXPECT_EQ(error_of(build_sync_backup(a.session, vault::Snapshot{})), "Vault 已锁定");
  // The key is still in memory although the build was refused: the refusal comes from the elapsed
  // time, not from a missing key.
  EXPECT_NE(a.session.vault_key(), nullptr) << "the next guard that locks wipes it, not this one";
}

}  // namespace
}  // namespace tarnu::store
