// The vault database: its exact schema and connection settings, what a
// damaged header or row answers, the order rows load in, a failed save that
// changes nothing, and deleted rows that do not linger in the file.
#include "store/database.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "store/store_fixture.hpp"

namespace tarnu::store {
namespace {

using testing::error_of;
using testing::TempDir;

// A header that loads without error. The nonce and wrapped key are filler of the right sizes (48
// bytes are a 32-byte key and its 16-byte tag); the database tests never decrypt them.
VaultMeta header() {
  VaultMeta h;
  h.vault_id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  h.format_version = 1;
  h.kdf_name = "Argon2id";
  h.kdf_params = {65536, 3, 4};
  h.salt = std::vector<uint8_t>(16, 9);
  h.cipher_suite = "XChaCha20-Poly1305";
  h.wrapped_key = {"key", std::vector<uint8_t>(24, 1), std::vector<uint8_t>(48, 2)};
  return h;
}

// Equal arguments give equal rows, so a test can compare a loaded record with row("a") instead of
// keeping the one it saved.
EncryptedRecord row(std::string id, uint8_t fill = 5, size_t size = 20) {
  return {std::move(id), std::vector<uint8_t>(24, fill), std::vector<uint8_t>(size, fill)};
}

// Runs SQL on the file through a connection of the test's own.
void sql(const std::string& path, const std::string& text) {
  sqlite3* db = nullptr;
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  // The message stays null when the SQL succeeds, and sqlite3_free accepts null.
  sqlite3_free(message);
  sqlite3_close(db);
}

// Collects the command's standard output up to its end. The exit status is not looked at: a
// command that fails shows up as output that differs from what the test expects.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  ::pclose(p);
  return out;
}

// Gives three kinds of answer: an empty text for a vault that loads, "none" for a database without
// a header, or else the load's own message. Opening creates the file when it is missing, so this
// is also how a test makes an empty database.
std::string load_error(const std::string& path) {
  Result<VaultDatabase> db = open_vault_database(path);
  EXPECT_TRUE(db.ok());
  Result<std::optional<StoredVault>> stored = load_vault_rows(*db);
  return stored.ok() ? (stored->has_value() ? "" : "none") : stored.error();
}

// Goes through open_vault_database, so the schema check runs before every save. A test that plants
// a foreign schema object must therefore save first and change the schema afterwards.
void save(const std::string& path, const VaultMeta& h, const std::vector<EncryptedRecord>& rows) {
  Result<VaultDatabase> db = open_vault_database(path);
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(replace_vault_rows(*db, h, rows).ok());
}

TEST(VaultDatabase, CreatesTheExactSchemaOnFirstOpen) {
  TempDir dir;
  const std::string path = dir.file("tarnu.sqlite");
  EXPECT_EQ(load_error(path), "none");
  // .schema prints the CREATE text as SQLite keeps it, table by table in order of creation, so a
  // change of wording, column or order fails here.
  EXPECT_EQ(
      run("sqlite3 " + path + " .schema"),
      "CREATE TABLE vault_meta (vault_id TEXT PRIMARY KEY, format_version INTEGER NOT NULL, kdf_name TEXT NOT "
      "NULL, kdf_params_json TEXT NOT NULL, salt BLOB NOT NULL, cipher_suite TEXT NOT NULL, wrap_nonce BLOB NOT "
      "NULL, wrapped_vault_key BLOB NOT NULL);\n"
      "CREATE TABLE encrypted_records (id TEXT PRIMARY KEY, nonce BLOB NOT NULL, ciphertext BLOB NOT NULL);\n"
      "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL);\n");
  // Only the version and the separator are compared, as applied_at depends on when the test runs.
  const std::string first = run("sqlite3 " + path + " 'SELECT version, applied_at FROM schema_migrations'");
  EXPECT_EQ(first.substr(0, 2), "1|");
  // Two opens within one second could write the same time. A date far in the past makes any
  // rewrite of the row visible.
  sql(path, "UPDATE schema_migrations SET applied_at='2020-01-01 00:00:00'");
  EXPECT_EQ(load_error(path), "none");
  EXPECT_EQ(run("sqlite3 " + path + " 'SELECT version, applied_at FROM schema_migrations'"),
            "1|2020-01-01 00:00:00\n")
      << "a later open keeps the first row";
  EXPECT_EQ(run("stat -c %a " + path), "600\n");
}

TEST(VaultDatabase, ItsConnectionIsDurableAndWipesDeletedContent) {
  TempDir dir;
  Result<VaultDatabase> db = open_vault_database(dir.file("tarnu.sqlite"));
  ASSERT_TRUE(db.ok());
  // synchronous and secure_delete belong to a connection and are not stored in the file, so they
  // must be asked through the vault's own handle. A connection opened by sql() would show only its
  // own defaults.
  auto pragma = [&](const char* text) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db->handle(), text, -1, &s, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(s), SQLITE_ROW);
    // The text is copied here because SQLite's pointer becomes invalid once the statement is
    // finalized.
    std::string value = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    return value;
  };
  EXPECT_EQ(pragma("PRAGMA synchronous"),
            "3");  // EXTRA: the journal's removal reaches the disk before COMMIT answers
  // 1 is the full setting, which overwrites deleted content with zeros; the weaker FAST would
  // answer 2 and can leave content on free pages.
  EXPECT_EQ(pragma("PRAGMA secure_delete"), "1");
  EXPECT_EQ(pragma("PRAGMA journal_mode"), "delete");
}

TEST(VaultDatabase, ReplacedRowsDoNotRemainInTheFile) {
  TempDir dir;
  const std::string path = dir.file("tarnu.sqlite");
  // A recognisable ciphertext, written and then replaced by another.
  EncryptedRecord marked{"m", std::vector<uint8_t>(24, 1), {}};
  // The text repeats every 9 bytes, so the 64-byte needle used below is "OLDSECRET" seven times
  // and one more letter.
  for (int i = 0; i < 3000; ++i) marked.ciphertext.push_back(static_cast<uint8_t>("OLDSECRET"[i % 9]));
  save(path, header(), {marked});
  auto file_holds = [&](const std::vector<uint8_t>& needle) {
    // Reads the raw bytes and not the rows, because deleted content would sit in unused space that
    // no query shows.
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return content.find(std::string(needle.begin(), needle.end())) != std::string::npos;
  };
  // Shows that the search finds the bytes while they are there; otherwise the negative result
  // below would prove nothing.
  ASSERT_TRUE(file_holds(std::vector<uint8_t>(marked.ciphertext.begin(), marked.ciphertext.begin() + 64)));
  save(path, header(), {row("n", 7, 3000)});
  EXPECT_FALSE(file_holds(std::vector<uint8_t>(marked.ciphertext.begin(), marked.ciphertext.begin() + 64)));
  // The rollback journal holds the old pages during a save, so one left behind would still contain
  // the replaced ciphertext.
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
}

TEST(VaultDatabase, RefusesDamagedHeadersAndRows) {
  // SQLite's column types do not stop these values: text stays text in a BLOB column, and 'one'
  // stays text in an INTEGER column, so the load must check each type itself. The versions test
  // the range: cut to 32 bits, 4294967296 would read as 0 and -1 as 4294967295. Rows without a
  // header count as no vault, not as damage.
  struct Case {
    const char* name;
    const char* change;
    std::string expected;
  } cases[] = {
      {"two header rows",
       "INSERT INTO vault_meta SELECT 'other', format_version, kdf_name, kdf_params_json, salt, "
       "cipher_suite, wrap_nonce, wrapped_vault_key FROM vault_meta",
       "数据库包含重复库头"},
      {"no header, rows present", "DELETE FROM vault_meta", "none"},
      {"format version 2^32", "UPDATE vault_meta SET format_version=4294967296", "数据库元数据损坏"},
      {"format version -1", "UPDATE vault_meta SET format_version=-1", "数据库元数据损坏"},
      {"format version text", "UPDATE vault_meta SET format_version='one'", "数据库元数据损坏"},
      {"salt as text", "UPDATE vault_meta SET salt='abc'", "数据库元数据损坏"},
      {"kdf name as blob", "UPDATE vault_meta SET kdf_name=x'41'", "数据库元数据损坏"},
      {"vault id not UTF-8", "UPDATE vault_meta SET vault_id=CAST(x'ff' AS TEXT)", "数据库元数据损坏"},
      {"kdf params {}", "UPDATE vault_meta SET kdf_params_json='{}'", "KDF 元数据损坏"},
      {"kdf params with a fourth key",
       "UPDATE vault_meta SET kdf_params_json='{\"memoryKib\":1,\"iterations\":1,\"lanes\":1,\"x\":1}'",
       "KDF 元数据损坏"},
      {"a nonce stored as text", "UPDATE encrypted_records SET nonce='abc' WHERE id='a'", "记录损坏"},
      {"a ciphertext stored as NULL-free integer", "UPDATE encrypted_records SET ciphertext=5 WHERE id='a'",
       "记录损坏"},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so that every change meets an intact vault.
    TempDir dir;
    const std::string path = dir.file("tarnu.sqlite");
    save(path, header(), {row("a"), row("b")});
    sql(path, c.change);
    EXPECT_EQ(load_error(path), c.expected) << c.name;
  }
}

TEST(VaultDatabase, LoadsRowsInByteOrderAndTheHeaderAsStored) {
  TempDir dir;
  const std::string path = dir.file("tarnu.sqlite");
  VaultMeta h = header();
  // The table has no column for this id, so "other" is lost in the save and the load puts "key" in
  // its place.
  h.wrapped_key.id = "other";
  // Prefixes and bytes past ASCII order as the id index orders them.
  save(path, h, {row("b"), row("ab"), row("a"), row("\xc3\xa9"), row("c"), row("B"), row("a\x7f")});
  // The load hands version 2 on without refusing it; judging whether a version is supported is
  // left to its callers.
  sql(path, "UPDATE vault_meta SET format_version=2");
  Result<VaultDatabase> db = open_vault_database(path);
  Result<std::optional<StoredVault>> stored = load_vault_rows(*db);
  ASSERT_TRUE(stored.ok() && stored->has_value());
  std::vector<std::string> ids;
  for (const EncryptedRecord& r : (*stored)->records) ids.push_back(r.id);
  // Plain byte order: "B" (0x42) comes before "a" (0x61), the prefix "a" before "ab", "ab" before
  // "a\x7f" since 0x62 is below 0x7f, and the two-byte character starting with 0xc3 last.
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "ab", "a\x7f", "b", "c", "\xc3\xa9"}));
  sqlite3* raw = db->handle();
  sqlite3_stmt* by_index = nullptr;
  // The list above is written by hand; this asks SQLite for its own order, so the two cannot drift
  // apart unnoticed.
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT id FROM encrypted_records ORDER BY id", -1, &by_index, nullptr),
            SQLITE_OK);
  std::vector<std::string> indexed;
  while (sqlite3_step(by_index) == SQLITE_ROW) {
    indexed.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(by_index, 0)));
  }
  sqlite3_finalize(by_index);
  EXPECT_EQ(ids, indexed) << "the order of the id index";
  EXPECT_EQ((*stored)->header.wrapped_key.id, "key");
  EXPECT_EQ((*stored)->header.format_version, 2u) << "the version comes from its column";
  // Sets the two fields that are expected to differ from what was saved, so that one comparison
  // covers the whole header.
  h.wrapped_key.id = "key";
  h.format_version = 2;
  EXPECT_EQ((*stored)->header, h);
  // Index 1, because "B" sorts first. This compares the nonce and ciphertext too, not just the id.
  EXPECT_EQ((*stored)->records[1], row("a"));

  Result<std::optional<VaultMeta>> alone = load_vault_header(path);
  ASSERT_TRUE(alone.ok() && alone->has_value()) << error_of(alone);
  EXPECT_EQ(**alone, h) << "the header read alone is the one read with the rows";
}

TEST(VaultDatabase, ReadsTheHeaderAloneOrNoneWithItsMessages) {
  TempDir dir;
  const std::string path = dir.file("tarnu.sqlite");
  // Creates the file with its tables but no header row. The header read must answer that with
  // success and an empty optional, which callers can tell from an error.
  ASSERT_TRUE(open_vault_database(path).ok());
  Result<std::optional<VaultMeta>> none = load_vault_header(path);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());
  save(path, header(), {row("a")});
  sql(path, "UPDATE vault_meta SET kdf_params_json='{}'");
  EXPECT_EQ(error_of(load_vault_header(path)), "KDF 元数据损坏");
  EXPECT_EQ(load_error(path), "KDF 元数据损坏");
  // A directory that does not exist is an error and not "none", so a wrong path is not taken for a
  // first run.
  EXPECT_EQ(error_of(load_vault_header(dir.file("missing/tarnu.sqlite"))), "无法打开本地数据库");
}

TEST(VaultDatabase, AFailedSaveLeavesEverythingAsItWas) {
  TempDir dir;
  const std::string path = dir.file("tarnu.sqlite");
  save(path, header(), {row("a"), row("b")});
  VaultMeta other = header();
  // The header differs as well, so a header left over from the failed save would show in the
  // comparison below.
  other.vault_id = "another";
  Result<VaultDatabase> db = open_vault_database(path);
  // The repeated id x breaks the primary key at the last row, not the first, so the save fails
  // part-way and has something to undo.
  Result<void> failed = replace_vault_rows(*db, other, {row("x"), row("y"), row("x")});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "记录写入失败");
  // The connection stays usable and sees the old vault.
  Result<std::optional<StoredVault>> stored = load_vault_rows(*db);
  // A connection sees its own uncommitted changes, so reading through the same one also shows that
  // no half-done transaction was left open.
  ASSERT_TRUE(stored.ok() && stored->has_value());
  EXPECT_EQ((*stored)->header, header());
  EXPECT_EQ((*stored)->records, (std::vector<EncryptedRecord>{row("a"), row("b")}));
}

// Anything in the schema besides the vault's own three tables could change
// what a save does (a trigger that drops every insert makes saves vanish
// while they answer ok): such a file is refused when it is opened.
TEST(VaultDatabase, RefusesASchemaWithAnythingButItsOwnTables) {
  // The check goes by what is present, not by what it does: the header trigger only runs SELECT 1
  // and is refused too. The last case keeps all the table names and changes only the columns, so
  // comparing names would not be enough.
  struct Case {
    const char* name;
    const char* change;
  } cases[] = {
      {"a trigger that drops the rows",
       "CREATE TRIGGER vanish BEFORE INSERT ON encrypted_records BEGIN SELECT RAISE(IGNORE); END"},
      {"a trigger on the header", "CREATE TRIGGER keep AFTER DELETE ON vault_meta BEGIN SELECT 1; END"},
      {"a view", "CREATE VIEW rows AS SELECT id FROM encrypted_records"},
      {"an index", "CREATE INDEX by_nonce ON encrypted_records(nonce)"},
      {"another table", "CREATE TABLE extra (x)"},
      {"a table of the same name with other columns",
       "DROP TABLE encrypted_records; CREATE TABLE encrypted_records (id TEXT, nonce BLOB, ciphertext BLOB, more)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("tarnu.sqlite");
    save(path, header(), {row("a")});
    sql(path, c.change);
    Result<VaultDatabase> db = open_vault_database(path);
    // A file that is wrongly accepted gives an empty text here and fails the comparison, without
    // asking a successful result for its error.
    EXPECT_EQ(db.ok() ? "" : db.error(), "数据库结构异常，已拒绝打开") << c.name;
  }
}

// Behind the schema test, every write checks that it changed the rows it
// meant to: a connection the test opens itself, past that test, with a
// trigger that silently drops one kind of change.
TEST(VaultDatabase, AWriteThatChangesNothingFailsTheSave) {
  // RAISE(IGNORE) skips the row without an error, so the statement reports success and only the
  // number of changed rows gives it away. In the third case the old rows would survive beside the
  // new ones.
  struct Case {
    const char* trigger;
    const char* expected;
  } cases[] = {
      {"CREATE TRIGGER t BEFORE INSERT ON encrypted_records BEGIN SELECT RAISE(IGNORE); END", "记录写入失败"},
      {"CREATE TRIGGER t BEFORE INSERT ON vault_meta BEGIN SELECT RAISE(IGNORE); END", "库头写入失败"},
      {"CREATE TRIGGER t BEFORE DELETE ON encrypted_records BEGIN SELECT RAISE(IGNORE); END", "存储事务失败"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("tarnu.sqlite");
    save(path, header(), {row("a"), row("b")});
    sql(path, c.trigger);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    // From here on the handle is closed through this object, by db.close() below, and not with
    // sqlite3_close.
    VaultDatabase db(raw);
    EXPECT_EQ(testing::error_of(replace_vault_rows(db, header(), {row("x"), row("y")})), c.expected) << c.trigger;
    // Closed before the file is looked at again, so what follows reads what the file holds and not
    // the state of this connection.
    db.close();
    // The trigger has to go before the reload, because open_vault_database would refuse the file
    // while it is there.
    sql(path, "DROP TRIGGER t");
    EXPECT_EQ(load_error(path), "") << c.trigger;
    Result<VaultDatabase> reopened = open_vault_database(path);
    Result<std::optional<StoredVault>> stored = load_vault_rows(*reopened);
    ASSERT_TRUE(stored.ok() && stored->has_value());
    EXPECT_EQ((*stored)->records, (std::vector<EncryptedRecord>{row("a"), row("b")}))
        << "rolled back: " << c.trigger;
  }
}

// A link planted at the database path is never followed: the vault is not
// created or read wherever it points.
TEST(VaultDatabase, NeverFollowsALinkAtItsPath) {
  TempDir dir;
  TempDir elsewhere;
  const std::string path = dir.file("tarnu.sqlite");
  // Nothing exists at the target yet. SQLite left to follow the link would create a database
  // there, which the check after the first refusal rules out.
  const std::string target = elsewhere.file("planted.sqlite");
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  EXPECT_EQ(testing::error_of(open_vault_database(path)), "无法打开本地数据库") << "a dangling link";
  EXPECT_FALSE(std::filesystem::exists(target));
  // Saved through its real path, the target is a valid vault, so the second refusal can only come
  // from the link and not from the content.
  save(target, header(), {row("a")});
  EXPECT_EQ(testing::error_of(open_vault_database(path)), "无法打开本地数据库") << "a link to a vault";
}

TEST(VaultDatabase, RefusesAPathItCannotUse) {
  // The explicit length keeps the zero byte inside the string. Passed on as a C string the path
  // would end there, and a file named "a" would be opened instead.
  EXPECT_EQ(open_vault_database(std::string("a\0b", 3)).error(), "无法打开本地数据库");
  // The byte 0xff occurs nowhere in valid UTF-8.
  EXPECT_EQ(open_vault_database("\xff.sqlite").error(), "无法打开本地数据库");
  // Missing parent directories are not created on the way; the open fails with the same message as
  // the two malformed paths.
  EXPECT_EQ(open_vault_database("/nonexistent-dir/x/tarnu.sqlite").error(), "无法打开本地数据库");
}

}  // namespace
}  // namespace tarnu::store
