// The vault session: creating, unlocking, reading and the three saves with
// their rules, the idle lock on the steady clock, and the backup-size limit
// of a save.
#include "store/vault_session.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "store/backup_size.hpp"
#include "store/database.hpp"
#include "store/record_codec.hpp"
#include "store/sealed_files.hpp"
#include "store/store_fixture.hpp"
#include "store/vault_header.hpp"

namespace tarnu::store {
namespace {

using testing::entity;
using testing::kFastKdf;
using testing::kPassword;
using testing::relation;
using testing::TempDir;

const std::string kStale = "数据已在插件或其他入口更新；请刷新后重试";
const std::string kConsent = "实体仍有关系；需要明确确认解除关系后删除";
// The wording depends on the call: saves and require_unlocked answer kRelock on a locked vault,
// while read_snapshot answers kLocked.
const std::string kRelock = "Vault 已锁定，请重新解锁";
const std::string kLocked = "Vault 已锁定";

// Turns success into the empty string, so one EXPECT_EQ covers both outcomes and a mismatch prints
// the actual message.
std::string error_of(const Result<vault::Snapshot>& r) { return r.ok() ? "" : r.error(); }
std::string error_of(const Result<void>& r) { return r.ok() ? "" : r.error(); }

// A created vault in a fresh directory, unlocked.
struct Vault {
  // Must stay above session: members are built in order of declaration, and the session's path is
  // made from dir. Destruction runs the other way, so the session goes before its directory.
  TempDir dir;
  VaultSession session{dir.file("data/tarnu.sqlite"), kFastKdf};
  Vault() { EXPECT_EQ(error_of(session.create_vault(kPassword)), ""); }

  // Returns the snapshot as stored, with its raised revision, so a test can edit the result and
  // save it again without being refused as stale. A failed save is recorded and gives an empty
  // snapshot, which lets the test run on.
  vault::Snapshot saved(vault::Snapshot s, std::vector<std::string> unlink = {}) {
    Result<vault::Snapshot> r = session.write_snapshot(std::move(s), unlink);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? std::move(r).value() : vault::Snapshot{};
  }
  // Reads the still encrypted records through a second connection, independent of the session.
  // Nothing is checked before the results are dereferenced, so the database file has to exist and
  // be readable.
  std::vector<EncryptedRecord> rows() {
    Result<VaultDatabase> db = open_vault_database(session.db_path());
    return (*load_vault_rows(*db))->records;
  }
};

TEST(CreateVault, MakesAnEmptyVaultAndOpensTheSession) {
  Vault v;
  EXPECT_TRUE(v.session.is_session_active());
  // Even an empty vault has one row: the manifest is written at creation, before there is any
  // entity.
  ASSERT_EQ(v.rows().size(), 1u);
  EXPECT_EQ(v.rows()[0].id, "manifest");
  Result<vault::Snapshot> s = v.session.read_snapshot();
  ASSERT_TRUE(s.ok());
  // A default snapshot has revision 0, which is why the first save of a new vault has to send 0.
  EXPECT_EQ(*s, vault::Snapshot{});
  struct stat st;
  ASSERT_EQ(::stat(v.dir.file("data").c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(v.session.db_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CreateVault, JudgesThePasswordByCharactersAndBytes) {
  std::string chinese;
  // Each of these characters takes three bytes in UTF-8, so 12 characters make 36 bytes.
  for (int i = 0; i < 12; ++i) chinese += "密";
  struct Case {
    const char* name;
    std::string password;
    std::string expected;
  } cases[] = {
      {"11 characters", "12345678901", "主密码至少 12 个字符"},
      {"12 characters", "123456789012", ""},
      {"12 Chinese characters (36 bytes)", chinese, ""},
      {"4096 bytes", std::string(4096, 'p'), ""},
      {"4097 bytes", std::string(4097, 'p'), "主密码至少 12 个字符"},
  };
  // Every case needs its own directory, because create_vault refuses a path where a file already
  // exists. The upper limit is in bytes, 4096 passing and 4097 not, and both limits answer with
  // the same message.
  for (const Case& c : cases) {
    TempDir dir;
    VaultSession session(dir.file("tarnu.sqlite"), kFastKdf);
    EXPECT_EQ(error_of(session.create_vault(c.password)), c.expected) << c.name;
    EXPECT_EQ(session.is_session_active(), c.expected.empty()) << c.name;
    if (c.expected.empty()) {
      // Creation and unlock have to agree on what a valid password is. One accepted here but
      // refused at unlock would leave a vault that nobody could open.
      session.lock_session();
      EXPECT_TRUE(session.unlock_with_password(c.password).ok()) << c.name;
    }
  }
}

TEST(CreateVault, NeverOverwritesAFileAndLeavesTheSessionAsItWas) {
  // Existence alone decides: an empty file blocks creation just as one with foreign content does.
  for (const char* content : {"", "not a database"}) {
    TempDir dir;
    const std::string path = dir.file("tarnu.sqlite");
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the session looks at the path.
    std::ofstream(path) << content;
    VaultSession session(path, kFastKdf);
    EXPECT_EQ(error_of(session.create_vault(kPassword)), "本地 Vault 已存在");
    EXPECT_FALSE(session.is_session_active());
  }
  TempDir dir;
  // A regular file stands where a directory is needed, so the directory file/sub cannot be created
  // beneath it.
  std::ofstream(dir.file("file")) << "x";
  VaultSession session(dir.file("file/sub/tarnu.sqlite"), kFastKdf);
  EXPECT_EQ(error_of(session.create_vault(kPassword)), "无法创建应用数据目录");
}

// Files sealed under an earlier vault's key would make every unlock of the
// new vault fail as if the password were wrong.
// A link at the path is refused, wherever it points: the vault is never
// made at the link's target (where it would have the wrong mode, or be
// another user's file).
TEST(CreateVault, RefusesALinkAtTheDatabasePath) {
  for (const bool dangling : {true, false}) {
    TempDir dir;
    TempDir elsewhere;
    const std::string target = elsewhere.file("target.sqlite");
    if (!dangling) std::ofstream(target) << "";
    VaultSession session(dir.file("tarnu.sqlite"), kFastKdf);
    ASSERT_EQ(::symlink(target.c_str(), session.db_path().c_str()), 0);
    // A dangling link is the harder case: an existence test that follows links reports nothing
    // there. The refusal shows that the link itself is noticed.
    EXPECT_EQ(error_of(session.create_vault(kPassword)), "本地 Vault 已存在") << "dangling: " << dangling;
    EXPECT_FALSE(session.is_session_active());
    // Looks at the target instead of the link: a dangling one must not have come into being, and
    // an existing one must still have its 0 bytes.
    EXPECT_EQ(std::filesystem::exists(target), !dangling);
    if (!dangling) {
      EXPECT_EQ(std::filesystem::file_size(target), 0u);
    }
    // Unlock tells the two apart. With a dangling link there is no vault to find; with a live one
    // there is a file, but it is not opened through the link.
    EXPECT_EQ(error_of(session.unlock_with_password(kPassword)), dangling ? "尚未创建 Vault" : "无法打开本地数据库");
  }
}

// A first run builds the vault under another name: what an interrupted one
// left there is replaced, and nothing but the vault remains.
TEST(CreateVault, ReplacesWhatAnInterruptedFirstRunLeft) {
  TempDir dir;
  VaultSession session(dir.file("tarnu.sqlite"), kFastKdf);
  std::ofstream(new_vault_path(session.db_path())) << "half a database";
  // SQLite keeps a database's rollback journal under the database name plus "-journal". One left
  // behind could be played back into a new database of the same name, so it has to go together
  // with the half-made file.
  std::ofstream(new_vault_path(session.db_path()) + "-journal") << "its journal";
  ASSERT_EQ(error_of(session.create_vault(kPassword)), "");
  EXPECT_EQ(new_vault_path(session.db_path()), dir.file("tarnu.creating.sqlite"));
  std::vector<std::string> names;
  // Lists the whole directory instead of testing for known names, so a leftover of any name fails
  // the comparison.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"tarnu.sqlite"});
  // Unlocking again reads the vault from its final name, which shows that a complete file ended up
  // there.
  session.lock_session();
  EXPECT_EQ(error_of(session.unlock_with_password(kPassword)), "");
}

TEST(CreateVault, RemovesTheSideFilesOfAnEarlierVault) {
  Vault old;
  ASSERT_EQ(error_of(save_idle_minutes(old.session, 15)), "");
  ASSERT_EQ(error_of(write_sealed_file(old.session, "sync", bytes_of("{}"))), "");
  // The content does not matter for this one, since only its removal is tested. The other two are
  // sealed with the old vault's key.
  std::ofstream(sealed_file_path(old.session.db_path(), kDeviceUnlockName)) << "x";
  // Only the database goes. The side files stay beside it, as they would if somebody had deleted
  // just that one file.
  std::filesystem::remove(old.session.db_path());

  // The same database path gives the same side file paths, so the old files are exactly where the
  // new vault would look for its own.
  VaultSession fresh(old.session.db_path(), kFastKdf);
  ASSERT_EQ(error_of(fresh.create_vault("another password!")), "");
  for (std::string_view name : {kLockPolicyName, kSyncName, kDeviceUnlockName}) {
    EXPECT_FALSE(std::filesystem::exists(sealed_file_path(fresh.db_path(), name))) << name;
  }
  fresh.lock_session();
  EXPECT_TRUE(fresh.unlock_with_password("another password!").ok());
}

TEST(UnlockWithPassword, LocksFirstAndStaysLockedOnEveryFailure) {
  Vault v;
  EXPECT_EQ(error_of(v.session.unlock_with_password("wrong password!")), "认证失败：密码错误或数据被篡改");
  EXPECT_FALSE(v.session.is_session_active()) << "a wrong password locks an unlocked vault";
  // Locking drops the header as well as the key, so nothing of the earlier unlock remains after
  // the failed attempt.
  EXPECT_EQ(v.session.header(), std::nullopt);
  Result<vault::Snapshot> s = v.session.unlock_with_password(kPassword);
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(v.session.is_session_active());

  TempDir empty;
  VaultSession none(empty.file("tarnu.sqlite"), kFastKdf);
  EXPECT_EQ(error_of(none.unlock_with_password(kPassword)), "尚未创建 Vault");
  // SQLite creates a missing file when it opens one with its default flags. An empty file left
  // here would also make a later create_vault answer that a vault already exists.
  EXPECT_FALSE(std::filesystem::exists(empty.file("tarnu.sqlite"))) << "an unlock creates no file";
}

TEST(WriteSnapshot, TheRevisionMustMatchAndRisesByOne) {
  Vault v;
  vault::Snapshot first;
  first.entities = {entity("A")};
  EXPECT_EQ(v.saved(first).revision, 1u) << "a new vault's first save sends 0";
  const auto before = v.rows();
  // The stored revision is 1 by now, so 0 is behind and 2 is ahead. Both are refused: the rule is
  // equality, not "at least".
  for (uint64_t revision : {0u, 2u}) {
    vault::Snapshot s;
    s.revision = revision;
    EXPECT_EQ(error_of(v.session.write_snapshot(s, {})), kStale) << revision;
  }
  // Compares the encrypted rows, not the decrypted snapshot, so a change to stored bytes shows
  // even where the contents would read the same.
  EXPECT_EQ(v.rows(), before) << "a refused save writes nothing";
  vault::Snapshot next = *v.session.read_snapshot();
  next.entities.push_back(entity("B"));
  EXPECT_EQ(v.saved(next).revision, 2u);
  EXPECT_EQ(v.session.read_snapshot()->entities.size(), 2u);
}

TEST(WriteSnapshot, EntitiesThatStoredRelationsTouchGoOnlyWithConsent) {
  // Every case starts from A, B and C with r1 from A to B, so A and B are touched and C is not.
  // The relations already stored decide: the first case drops A and r1 in the same save and still
  // needs consent.
  struct Case {
    const char* name;
    std::vector<std::string> keep_entities;
    // False wherever an end of r1 is dropped. Keeping the relation there would leave it pointing
    // at no entity, and validation would refuse the save for that reason instead.
    bool keep_relation;
    // The ids whose relations may be dissolved. Extra ids do no harm, as "Z" shows, but consent
    // for B does not cover the removal of A.
    std::vector<std::string> unlink;
    std::string expected;
  } cases[] = {
      {"no consent", {"B", "C"}, false, {}, kConsent},
      {"consent for another entity", {"B", "C"}, false, {"B"}, kConsent},
      {"consent", {"B", "C"}, false, {"A"}, ""},
      {"the target needs it too", {"A", "C"}, false, {}, kConsent},
      {"consent for the target", {"A", "C"}, false, {"B", "Z"}, ""},
      {"an untouched entity needs none", {"A", "B"}, true, {}, ""},
  };
  for (const Case& c : cases) {
    Vault v;
    vault::Snapshot s;
    s.entities = {entity("A"), entity("B"), entity("C")};
    s.relations = {relation("r1", "A", "B")};
    // Built from the saved result so that its revision matches; otherwise the refusal could be for
    // a stale snapshot.
    vault::Snapshot next = v.saved(s);
    next.entities.clear();
    for (const std::string& id : c.keep_entities) next.entities.push_back(entity(id));
    if (!c.keep_relation) next.relations.clear();
    EXPECT_EQ(error_of(v.session.write_snapshot(next, c.unlink)), c.expected) << c.name;
  }
}

TEST(WriteSnapshot, KeepsTheStoredCloudSessionAndOpaqueRecords) {
  Vault v;
  ASSERT_EQ(error_of(v.session.store_cloud_session(domain::CloudSession{"token-0123456789abcdefghij", "a@b.c", 9})),
            "");
  vault::Snapshot s = *v.session.read_snapshot();
  // Storing the cloud session was itself a save and raised the revision from 0 to 1.
  EXPECT_EQ(s.revision, 1u);
  // A kind this code does not know is carried as raw JSON, so data written by something newer
  // survives a save made here.
  s.opaque_records = {json::Reader(R"({"kind":"Future","data":{"id":"o1","v":1}})").read_value().value()};
  s = v.saved(s);
  // The page now leaves out the opaque record and sends a session of its own. The save has to
  // overrule both with what is stored.
  s.opaque_records.clear();
  s.cloud_session = domain::CloudSession{"token-from-the-page-000000", "x@y.z", 1};
  vault::Snapshot saved = v.saved(s);
  ASSERT_EQ(saved.opaque_records.size(), 1u) << "an opaque record the page left out comes back";
  EXPECT_EQ(saved.cloud_session->token, "token-0123456789abcdefghij") << "the page's session is discarded";
  // A fresh read must equal the returned snapshot, so the corrections were written to disk and not
  // only made in the answer.
  EXPECT_EQ(*v.session.read_snapshot(), saved);
}

TEST(WriteSnapshot, ChecksLockAndValidityBeforeReading) {
  Vault v;
  vault::Snapshot bad;
  // A repeated id makes the snapshot invalid whatever the store holds.
  bad.entities = {entity("A"), entity("A")};
  const std::string invalid = error_of(v.session.write_snapshot(bad, {}));
  EXPECT_NE(invalid, "");
  // With the database gone, a save that read first would answer with a storage error. The same
  // validation message proves the order.
  std::filesystem::remove(v.session.db_path());
  EXPECT_EQ(error_of(v.session.write_snapshot(bad, {})), invalid) << "validation before the store is read";
  v.session.lock_session();
  // The database is still missing and this snapshot is valid, so the lock is checked before the
  // store is touched.
  EXPECT_EQ(error_of(v.session.write_snapshot(vault::Snapshot{}, {})), kRelock);
}

// Each save validates the vault exactly as it would be written, once: an
// invalid one is refused with validation's own message, and the file and
// the vault a read answers stay as they were.
TEST(Saves, RefuseAnInvalidVaultWithItsMessageAndWriteNothing) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, because none of the lambdas captures anything.
    void (*spoil)(vault::Snapshot& s);
    std::string message;
    bool merged_too;  // a merge takes the stored cloud session instead of the page's
  };
  const Case cases[] = {
      {"an entity id held twice", [](vault::Snapshot& s) { s.entities.push_back(entity("B")); }, "缺失或重复 ID",
       true},
      {"a relation to no entity", [](vault::Snapshot& s) { s.relations.push_back(relation("r2", "A", "Z")); },
       "关系引用了不存在的实体", true},
      {"an opaque record claiming a known kind",
       [](vault::Snapshot& s) {
         s.opaque_records.push_back(json::Reader(R"({"kind":"Entity","data":{"id":"E9"}})").read_value().value());
       },
       "未知记录无效或重复", true},
      {"a broken cloud session",
       [](vault::Snapshot& s) {
         s.cloud_session = domain::CloudSession{"", "a@b.c", 1};
       },
       "云会话损坏，请重新登录", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Vault v;
    vault::Snapshot valid;
    valid.entities = {entity("A"), entity("B")};
    valid.relations = {relation("r1", "A", "B")};
    valid = v.saved(valid);
    // The raw file is compared as well as the decrypted snapshot, so even a write that left the
    // contents equal would be noticed.
    const std::string file = testing::read_file(v.session.db_path());
    const vault::Snapshot read = *v.session.read_snapshot();

    // Keeps the current revision, so the spoiled part is the only reason left for a refusal.
    vault::Snapshot spoiled = valid;
    c.spoil(spoiled);
    EXPECT_EQ(error_of(v.session.write_snapshot(spoiled, {})), c.message);
    if (c.merged_too) {
      EXPECT_EQ(error_of(v.session.write_merged_snapshot(spoiled)), c.message) << "merged";
    }
    EXPECT_EQ(testing::read_file(v.session.db_path()), file);
    EXPECT_EQ(*v.session.read_snapshot(), read);
  }
}

TEST(WriteMergedSnapshot, TakesTheStoredSettingsAndTheNextRevision) {
  Vault v;
  vault::Snapshot s;
  s.ai_config =
      json::record_from_value<ai::AiConfig>(json::Reader(testing::kAiConfigJson).read_value().value()).value();
  // Three saves of unchanged content still count as three and bring the revision from 0 to 3.
  s = v.saved(s);
  s = v.saved(s);
  s = v.saved(s);
  ASSERT_EQ(s.revision, 3u);
  vault::Snapshot merged;
  // Neither 3 nor 4, so the test would notice if a merge used the caller's revision. The expected
  // 4 is the stored 3 plus one.
  merged.revision = 7;
  merged.entities = {entity("M")};
  Result<vault::Snapshot> saved = v.session.write_merged_snapshot(merged);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved->revision, 4u);
  // The merged snapshot carries no AI settings at all, so the value found here can only have come
  // from the store.
  EXPECT_EQ(saved->ai_config, s.ai_config) << "a merge never changes the AI settings";
  EXPECT_EQ(*v.session.read_snapshot(), *saved);
}

// The step a sync run takes inside the merge's save (its upload): it runs
// only once the rows are measured, and its refusal writes nothing.
TEST(WriteMergedSnapshot, BeforeCommitRunsLastAndItsRefusalWritesNothing) {
  Vault v;
  vault::Snapshot first;
  first.entities = {entity("A")};
  first = v.saved(first);
  const std::string before = testing::read_file(v.session.db_path());
  vault::Snapshot merged;
  // The revision stays at 0 although the store is at 1. A merge does not compare revisions, so
  // only the step's refusal can stop this save.
  merged.entities = {entity("B")};
  int calls = 0;
  EXPECT_EQ(error_of(v.session.write_merged_snapshot(merged,
                                                     [&]() -> Result<void> {
                                                       ++calls;
                                                       return fail("远端又有更新，请重试同步");
                                                     })),
            "远端又有更新，请重试同步");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(testing::read_file(v.session.db_path()), before);
  EXPECT_EQ(v.session.read_snapshot()->entities.at(0).id, "A");

  // Past the backup limit the save refuses before the step runs.
  vault::Snapshot huge;
  // 380 entities of 99990 make about 38 MB of text, or about 136 MB as a document at 3.57
  // characters per byte.
  for (int i = 0; i < 380; ++i) huge.entities.push_back(testing::bulky_entity("big" + std::to_string(i), 99990));
  EXPECT_EQ(error_of(v.session.write_merged_snapshot(huge,
                                                     [&]() -> Result<void> {
                                                       ++calls;
                                                       return {};
                                                     })),
            "同步文件超过容量限制");
  // Still 1: the step was never reached. Had it run, an upload could have gone out for a save that
  // was bound to fail.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(testing::read_file(v.session.db_path()), before);

  // The same merge goes through now, so neither refusal left the session or the database in a
  // state that blocks the next write.
  EXPECT_EQ(error_of(v.session.write_merged_snapshot(merged,
                                                     [&]() -> Result<void> {
                                                       ++calls;
                                                       return {};
                                                     })),
            "");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(v.session.read_snapshot()->entities.at(0).id, "B");
}

// The mark a sync run gives its write: it lands with that write's commit
// or not at all, and outlives every later save that sets none.
TEST(WriteMergedSnapshot, AMarkLandsWithItsCommitAndOutlivesLaterSaves) {
  Vault v;
  vault::Snapshot first;
  first.entities = {entity("A")};
  first = v.saved(first);
  EXPECT_EQ(*v.session.database_mark(), 0u) << "no marked write yet";
  vault::Snapshot merged;
  merged.entities = {entity("B")};
  const auto refuse = []() -> Result<void> { return fail("远端又有更新，请重试同步"); };
  // The value has its top bit set: 0xfedcba98 is 4275878552, past the signed 32-bit maximum. It
  // must come back unsigned, not as a negative number.
  EXPECT_EQ(error_of(v.session.write_merged_snapshot(merged, refuse, 0xfedcba98u)), "远端又有更新，请重试同步");
  EXPECT_EQ(*v.session.database_mark(), 0u) << "rolled back with the rows";
  // The empty braces pass no step, so this write commits without asking anyone.
  ASSERT_EQ(error_of(v.session.write_merged_snapshot(merged, {}, 0xfedcba98u)), "");
  EXPECT_EQ(*v.session.database_mark(), 0xfedcba98u);
  // Read again because the merge raised the revision; an edit of the older snapshot would be
  // refused as stale.
  vault::Snapshot edited = *v.session.read_snapshot();
  edited.entities.push_back(entity("C"));
  v.saved(edited);
  ASSERT_EQ(error_of(v.session.write_merged_snapshot(merged)), "");
  EXPECT_EQ(*v.session.database_mark(), 0xfedcba98u) << "kept through saves without a mark";
  // A smaller mark replaces the larger one, so the last marked write counts and not the highest
  // value.
  ASSERT_EQ(error_of(v.session.write_merged_snapshot(merged, {}, 7u)), "");
  EXPECT_EQ(*v.session.database_mark(), 7u);
  EXPECT_EQ(v.session.read_snapshot()->entities.at(0).id, "B");
}

TEST(StoreCloudSession, SetsOrClearsAndCountsAsASave) {
  Vault v;
  // Clearing a session that was never set changes nothing in the contents, yet it still raises the
  // revision to 1.
  EXPECT_EQ(error_of(v.session.store_cloud_session(std::nullopt)), "");
  EXPECT_EQ(v.session.read_snapshot()->revision, 1u);
  // With no database left, a message about the session can only come from a check made before the
  // store is opened.
  std::filesystem::remove(v.session.db_path());
  EXPECT_EQ(error_of(v.session.store_cloud_session(domain::CloudSession{std::string(19, 't'), "", 1})),
            "云会话损坏，请重新登录")
      << "checked before the vault is read";
}

TEST(ReadSnapshot, NoticesAReplacedDatabaseAndRecovers) {
  Vault a, b;
  // Keeps A's own file aside, then puts B's in its place. Both vaults have the same password, so
  // it is not the password that gives the swap away.
  std::filesystem::copy_file(a.session.db_path(), a.dir.file("own.sqlite"));
  std::filesystem::copy_file(b.session.db_path(), a.session.db_path(),
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(error_of(a.session.read_snapshot()), "本地 Vault 已被替换，请重新解锁");
  // The refusal does not lock, so the session keeps its key and can read again once its own file
  // is back, with no new unlock.
  EXPECT_TRUE(a.session.is_session_active());
  std::filesystem::copy_file(a.dir.file("own.sqlite"), a.session.db_path(),
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_TRUE(a.session.read_snapshot().ok());

  std::filesystem::remove(a.session.db_path());
  EXPECT_EQ(error_of(a.session.read_snapshot()), "Vault 缺失库头");
  // The path is empty at this point, yet creation still answers that a vault exists: the session
  // has not been locked since, and its key belongs to the removed vault.
  EXPECT_EQ(error_of(a.session.create_vault(kPassword)), "本地 Vault 已存在");
}

TEST(IdleLock, LocksExactlyAtTheTimeout) {
  // Stands before the vault, so the time of the unlock is already taken from the clock that the
  // test moves.
  testing::ManualSteadyClock clock;
  Vault v;
  ASSERT_EQ(error_of(save_idle_minutes(v.session, 5)), "");
  // Five minutes are 300000 ms. At 299999 the vault is open and one more millisecond locks it, so
  // reaching the timeout is enough. The read in between must not restart the count, or that last
  // step would not lock.
  clock.advance(std::chrono::milliseconds(299999));
  EXPECT_TRUE(v.session.is_session_active());
  EXPECT_TRUE(v.session.read_snapshot().ok());
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(v.session.is_session_active());
  EXPECT_EQ(error_of(v.session.read_snapshot()), kLocked);
  EXPECT_NE(v.session.vault_key(), nullptr) << "a test that does not lock keeps the key";
  // This call carries out the lock that the tests above only reported, and from here on the key
  // and the header are gone.
  EXPECT_EQ(error_of(v.session.require_unlocked()), kRelock);
  EXPECT_EQ(v.session.vault_key(), nullptr);
  EXPECT_EQ(v.session.header(), std::nullopt);

  ASSERT_TRUE(v.session.unlock_with_password(kPassword).ok());
  EXPECT_EQ(v.session.idle_timeout(), std::chrono::minutes(5)) << "the policy comes back with the unlock";
  clock.advance(std::chrono::minutes(5));
  // True means that this call did the locking. The second call finds the vault already locked and
  // answers false.
  EXPECT_TRUE(v.session.apply_idle_lock());
  EXPECT_FALSE(v.session.apply_idle_lock());
}

TEST(IdleLock, OnlyRequireUnlockedCountsAsActivity) {
  testing::ManualSteadyClock clock;
  Vault v;
  ASSERT_EQ(error_of(save_idle_minutes(v.session, 5)), "");
  clock.advance(std::chrono::minutes(4));
  // Moves the start of the idle time to minute 4, which puts the lock at minute 9. The read at
  // minute 8 does not move it further, so one more minute is enough.
  ASSERT_EQ(error_of(v.session.require_unlocked()), "");
  clock.advance(std::chrono::minutes(4));
  EXPECT_TRUE(v.session.read_snapshot().ok()) << "8 minutes in, 4 since the last activity";
  clock.advance(std::chrono::minutes(1));
  EXPECT_EQ(error_of(v.session.read_snapshot()), kLocked) << "reads kept no activity";

  // No idle minutes were saved for this vault, so it has no timeout and stays open however far the
  // clock goes.
  Vault forever;
  clock.advance(std::chrono::hours(1000));
  EXPECT_TRUE(forever.session.is_session_active());
  EXPECT_FALSE(forever.session.apply_idle_lock());
}

// The backup document's length is computed, not written: it must be exact.
TEST(BackupSize, IsTheLengthOfTheDocument) {
  VaultMeta h = make_vault_header(bytes_of("pw"), kFastKdf)->header;
  // Picks the cases where a count could slip: an id that needs escaping, bytes of one, two and
  // three digits at their borders, and an empty ciphertext.
  std::vector<EncryptedRecord> rows = {{"a\"b", {0, 9, 10, 99, 100, 255}, {}}, {"manifest", {1}, {200, 3}}};
  // A ciphertext of every byte value, longer than the blocks the count is taken in.
  EncryptedRecord long_row{"long", {7}, std::vector<uint8_t>(200001)};
  // 7 is odd and so shares no factor with 256: every run of 256 steps goes through each byte value
  // once.
  for (size_t i = 0; i < long_row.ciphertext.size(); ++i) long_row.ciphertext[i] = static_cast<uint8_t>(i * 7);
  rows.push_back(std::move(long_row));
  std::string doc =
      R"({"format":"oskel-tarnu-backup","version":1,"meta":)" + json::record_text(h) + R"(,"records":[)";
  // Builds the real document as the reference. The commas stand between records only, so three
  // records add two characters.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) doc += ",";
    json::write_record(doc, rows[i]);
  }
  doc += "]}";
  EXPECT_EQ(backup_document_size(h, rows), doc.size());
  const std::string empty =
      R"({"format":"oskel-tarnu-backup","version":1,"meta":)" + json::record_text(h) + R"(,"records":[]})";
  // Without records there is no comma to count, which a formula taking one less than the number of
  // rows would get wrong.
  EXPECT_EQ(backup_document_size(h, {}), empty.size());
}

TEST(WriteSnapshot, RefusesAVaultWhoseBackupCouldNotBeRestored) {
  Vault v;
  auto bulky = [](int count) {
    vault::Snapshot s;
    for (int i = 0; i < count; ++i) s.entities.push_back(testing::bulky_entity("e" + std::to_string(i), 99000));
    return s;
  };
  // About 3.57 characters per ciphertext byte: 400 entities make a document
  // of about 141 MB, 340 one of about 120 MB; both are under 64 MiB of
  // ciphertext.
  const auto before = v.rows();
  // The 3.57 is the average over all byte values: 10 of one digit, 90 of two and 156 of three give
  // 658 / 256 = 2.57 digits, plus a comma each.
  EXPECT_EQ(error_of(v.session.write_snapshot(bulky(400), {})), "记录容量超过限制，未修改数据库");
  EXPECT_EQ(v.rows(), before);
  vault::Snapshot under = bulky(340);
  Result<vault::Snapshot> saved = v.session.write_snapshot(under, {});
  ASSERT_TRUE(saved.ok()) << saved.error();
  // The header is available only while the session is unlocked, and it counts towards the size.
  const size_t size = backup_document_size(*v.session.header(), v.rows());
  EXPECT_LE(size, kMaxBackupBytes);
  // Guards the test itself. If the accepted vault were far below the limit, its success would say
  // little about where the limit lies.
  EXPECT_GT(size, kMaxBackupBytes * 8 / 10);
}

}  // namespace
}  // namespace tarnu::store
