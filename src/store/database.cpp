#include "store/database.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/files.hpp"
#include "platform/utf8.hpp"

namespace tarnu::store {
namespace {

constexpr const char* kCannotOpen = "无法打开本地数据库";
constexpr const char* kInitFailed = "数据库初始化失败";
constexpr const char* kBusy = "数据库正忙，请稍后重试";
constexpr const char* kCountFailed = "数据库元数据读取失败";
constexpr const char* kDuplicateHeader = "数据库包含重复库头";
constexpr const char* kBrokenHeader = "数据库元数据损坏";
constexpr const char* kBrokenKdf = "KDF 元数据损坏";
constexpr const char* kRecordQueryFailed = "记录读取失败";
constexpr const char* kBrokenRecordRow = "记录损坏";
constexpr const char* kBeginFailed = "无法启动存储事务";
constexpr const char* kDeleteFailed = "存储事务失败";
constexpr const char* kHeaderWriteFailed = "库头写入失败";
constexpr const char* kRecordPrepareFailed = "记录事务失败";
constexpr const char* kRecordWriteFailed = "记录写入失败";
constexpr const char* kCommitFailed = "存储提交失败";

constexpr const char* kForeignSchema = "数据库结构异常，已拒绝打开";

// The vault's own tables, as the schema batch creates them and as SQLite
// then keeps their text in sqlite_master ("CREATE TABLE name columns").
struct OwnTable {
  const char* name;
  const char* columns;
  const char* primary_key_index;  // the index SQLite makes for a text key, or nullptr
};
constexpr OwnTable kOwnTables[] = {
    {"vault_meta",
     "(vault_id TEXT PRIMARY KEY, format_version INTEGER NOT NULL, kdf_name TEXT NOT NULL, kdf_params_json TEXT NOT "
     "NULL, salt BLOB NOT NULL, cipher_suite TEXT NOT NULL, wrap_nonce BLOB NOT NULL, wrapped_vault_key BLOB NOT "
     "NULL)",
     "sqlite_autoindex_vault_meta_1"},
    {"encrypted_records", "(id TEXT PRIMARY KEY, nonce BLOB NOT NULL, ciphertext BLOB NOT NULL)",
     "sqlite_autoindex_encrypted_records_1"},
    {"schema_migrations", "(version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL)", nullptr},
};

// synchronous=EXTRA: in delete-journal mode a commit is durable only once
// the journal's unlinking has reached the disk, which FULL does not wait for.
std::string schema_batch() {
  std::string batch = "PRAGMA journal_mode=DELETE;PRAGMA synchronous=EXTRA;PRAGMA secure_delete=ON;";
  for (const OwnTable& t : kOwnTables) {
    batch += "CREATE TABLE IF NOT EXISTS ";
    batch += t.name;
    batch += ' ';
    batch += t.columns;
    batch += ';';
  }
  batch += "INSERT OR IGNORE INTO schema_migrations VALUES (1, datetime('now'))";
  return batch;
}

// One prepared statement, finalized when dropped.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }
  bool ok() const { return ok_ && stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Column readers: each refuses any other storage class, and texts that are
// not valid UTF-8.
bool column_text(sqlite3_stmt* s, int i, std::string& out) {
  if (sqlite3_column_type(s, i) != SQLITE_TEXT) return false;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  const int n = sqlite3_column_bytes(s, i);
  if (p == nullptr && n != 0) return false;
  if (!platform::is_valid_utf8(std::string_view(p, static_cast<size_t>(n)))) return false;
  out.assign(p == nullptr ? "" : p, static_cast<size_t>(n));
  return true;
}

bool column_blob(sqlite3_stmt* s, int i, std::vector<uint8_t>& out) {
  if (sqlite3_column_type(s, i) != SQLITE_BLOB) return false;
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s, i));
  const int n = sqlite3_column_bytes(s, i);
  out.assign(p, p + n);
  return true;
}

bool bind_text(sqlite3_stmt* s, int i, const std::string& text) {
  return sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC) == SQLITE_OK;
}

bool bind_blob(sqlite3_stmt* s, int i, const std::vector<uint8_t>& bytes) {
  // A zero-length blob must still be a blob, not NULL.
  static const uint8_t kEmpty = 0;
  return sqlite3_bind_blob(s, i, bytes.empty() ? &kEmpty : bytes.data(), static_cast<int>(bytes.size()),
                           SQLITE_STATIC) == SQLITE_OK;
}

Result<EncryptedRecord> map_record_row(sqlite3_stmt* s) {
  EncryptedRecord record;
  if (!column_text(s, 0, record.id) || !column_blob(s, 1, record.nonce) || !column_blob(s, 2, record.ciphertext)) {
    return fail(kBrokenRecordRow);
  }
  return record;
}

Result<VaultMeta> read_header_row(sqlite3* db) {
  Statement q(db, "SELECT * FROM vault_meta");
  if (!q.ok() || sqlite3_step(q.get()) != SQLITE_ROW) return fail(kBrokenHeader);
  sqlite3_stmt* s = q.get();
  VaultMeta h;
  std::string kdf_json;
  if (sqlite3_column_count(s) < 8 || !column_text(s, 0, h.vault_id) || sqlite3_column_type(s, 1) != SQLITE_INTEGER) {
    return fail(kBrokenHeader);
  }
  const sqlite3_int64 version = sqlite3_column_int64(s, 1);
  if (version < 0 || version > static_cast<sqlite3_int64>(UINT32_MAX)) return fail(kBrokenHeader);
  h.format_version = static_cast<uint32_t>(version);
  if (!column_text(s, 2, h.kdf_name) || !column_text(s, 3, kdf_json) || !column_blob(s, 4, h.salt) ||
      !column_text(s, 5, h.cipher_suite) || !column_blob(s, 6, h.wrapped_key.nonce) ||
      !column_blob(s, 7, h.wrapped_key.ciphertext)) {
    return fail(kBrokenHeader);
  }
  Result<KdfParams> params = read_kdf_params_text(kdf_json);
  if (!params.ok()) return fail(kBrokenKdf);
  h.kdf_params = *params;
  h.wrapped_key.id = "key";
  return h;
}

// Whether the schema holds exactly the vault's own tables, as this program
// creates them, and their key indexes. A trigger, view or index planted in
// the file, or a table of the same name with other columns, could make a
// save change other rows than it means to (or none at all).
bool holds_only_own_tables(sqlite3* db) {
  Statement q(db, "SELECT type, name, tbl_name, sql FROM sqlite_master");
  if (!q.ok()) return false;
  size_t seen = 0;
  for (;;) {
    const int step = sqlite3_step(q.get());
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) return false;
    std::string type, name, table, sql;
    if (!column_text(q.get(), 0, type) || !column_text(q.get(), 1, name) || !column_text(q.get(), 2, table))
      return false;
    const bool has_sql = column_text(q.get(), 3, sql);
    bool known = false;
    for (const OwnTable& t : kOwnTables) {
      if (table != t.name) continue;
      if (type == "table" && name == t.name) {
        known = has_sql && sql == std::string("CREATE TABLE ") + t.name + ' ' + t.columns;
      } else if (type == "index" && t.primary_key_index != nullptr && name == t.primary_key_index) {
        known = !has_sql;  // an index of SQLite's own carries no text
      }
    }
    if (!known) return false;
    ++seen;
  }
  size_t own = 0;
  for (const OwnTable& t : kOwnTables) own += t.primary_key_index == nullptr ? 1 : 2;
  return seen == own;  // none of them missing either
}

// Creates a missing database file as 0600 before SQLite opens it; SQLite
// gives its journal the database file's permissions.
void create_private_file(const std::string& path) { (void)platform::write_new_private_file(path, {}); }

}  // namespace

VaultDatabase::VaultDatabase(VaultDatabase&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

VaultDatabase& VaultDatabase::operator=(VaultDatabase&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

VaultDatabase::~VaultDatabase() { close(); }

void VaultDatabase::close() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<VaultDatabase> open_vault_database(const std::string& path) {
  if (path.find('\0') != std::string::npos || !platform::is_valid_utf8(path)) return fail(kCannotOpen);
  create_private_file(path);
  sqlite3* raw = nullptr;
  // A link planted at the path would put the vault wherever it points.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                    SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOFOLLOW;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  VaultDatabase db(raw);  // closed on every path below, also when opening failed
  if (opened != SQLITE_OK || raw == nullptr || sqlite3_busy_timeout(raw, kBusyTimeoutMs) != SQLITE_OK) {
    return fail(kCannotOpen);
  }
  if (const int ran = sqlite3_exec(raw, schema_batch().c_str(), nullptr, nullptr, nullptr); ran != SQLITE_OK) {
    // Another process still held the file when the busy timeout ran out:
    // nothing is wrong with the database, it was only in use.
    const int primary = ran & 0xff;
    return fail(primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? kBusy : kInitFailed);
  }
  if (!holds_only_own_tables(raw)) return fail(kForeignSchema);
  return db;
}

namespace {

// None when no header is stored, else the one header row.
Result<std::optional<VaultMeta>> read_only_header(sqlite3* raw) {
  sqlite3_int64 count = 0;
  {
    Statement q(raw, "SELECT COUNT(*) FROM vault_meta");
    if (!q.ok() || sqlite3_step(q.get()) != SQLITE_ROW) return fail(kCountFailed);
    count = sqlite3_column_int64(q.get(), 0);
  }
  if (count == 0) return std::optional<VaultMeta>();
  if (count != 1) return fail(kDuplicateHeader);
  Result<VaultMeta> header = read_header_row(raw);
  if (!header.ok()) return header.take_error();
  return std::optional<VaultMeta>(std::move(header).value());
}

}  // namespace

Result<std::optional<StoredVault>> load_vault_rows(VaultDatabase& db) {
  sqlite3* raw = db.handle();
  Result<std::optional<VaultMeta>> header = read_only_header(raw);
  if (!header.ok()) return header.take_error();
  if (!header->has_value()) return std::optional<StoredVault>();
  StoredVault stored{std::move(**header), {}};

  // Read in the table's own order and sorted here: walking the id index
  // instead looks up every row's page on its own, several times slower
  // for a large vault. The ids are unique and compared byte by byte, as
  // the index orders them.
  Statement q(raw, "SELECT id, nonce, ciphertext FROM encrypted_records");
  if (!q.ok()) return fail(kRecordQueryFailed);
  for (;;) {
    const int step = sqlite3_step(q.get());
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) return fail(kBrokenRecordRow);
    Result<EncryptedRecord> row = map_record_row(q.get());
    if (!row.ok()) return row.take_error();
    stored.records.push_back(std::move(row).value());
  }
  std::sort(stored.records.begin(), stored.records.end(),
            [](const EncryptedRecord& a, const EncryptedRecord& b) { return a.id < b.id; });
  return std::optional<StoredVault>(std::move(stored));
}

Result<uint32_t> read_database_mark(const std::string& path) {
  Result<VaultDatabase> db = open_vault_database(path);
  if (!db.ok()) return db.take_error();
  Statement q(db->handle(), "PRAGMA user_version");
  if (!q.ok() || sqlite3_step(q.get()) != SQLITE_ROW) return fail(kCountFailed);
  return static_cast<uint32_t>(static_cast<int32_t>(sqlite3_column_int64(q.get(), 0)));
}

Result<std::optional<VaultMeta>> load_vault_header(const std::string& path) {
  Result<VaultDatabase> db = open_vault_database(path);
  if (!db.ok()) return db.take_error();
  return read_only_header(db->handle());
}

Result<StoredVault> load_stored_vault(const std::string& path) {
  Result<VaultDatabase> db = open_vault_database(path);
  if (!db.ok()) return db.take_error();
  // One read transaction: the header and the rows of one save, even while
  // another process commits.
  if (!exec(db->handle(), "BEGIN DEFERRED")) return fail(kCountFailed);
  Result<std::optional<StoredVault>> stored = load_vault_rows(*db);
  exec(db->handle(), "COMMIT");
  if (!stored.ok()) return stored.take_error();
  if (!stored->has_value()) return fail("Vault 缺失库头");
  return std::move(**stored);
}

namespace {

// The one number a COUNT(*) query answers, or -1.
sqlite3_int64 count_rows(sqlite3* db, const char* sql) {
  Statement q(db, sql);
  if (!q.ok() || sqlite3_step(q.get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int64(q.get(), 0);
}

}  // namespace

namespace {

// The rows in ascending order of their storage ids, the list itself left
// as it is. SQLite numbers a table's rows in the order they are inserted,
// so rows inserted in the order a save was handed them (kind by kind, each
// in the order of the previous save's storage ids) would let two copies of
// the file be matched row by row; fresh random ids give each save an order
// of its own. Sorted by pointer: no ciphertext is copied.
std::vector<const EncryptedRecord*> in_storage_id_order(const std::vector<EncryptedRecord>& records) {
  std::vector<const EncryptedRecord*> sorted;
  sorted.reserve(records.size());
  for (const EncryptedRecord& r : records) sorted.push_back(&r);
  std::sort(sorted.begin(), sorted.end(),
            [](const EncryptedRecord* a, const EncryptedRecord* b) { return storage_id_before(*a, *b); });
  return sorted;
}

Result<void> insert_header(sqlite3* db, const VaultMeta& h) {
  const std::string kdf_json = json::record_text(h.kdf_params);
  Statement insert(db, "INSERT INTO vault_meta VALUES (?1,?2,?3,?4,?5,?6,?7,?8)");
  sqlite3_stmt* s = insert.get();
  if (!insert.ok() || !bind_text(s, 1, h.vault_id) || sqlite3_bind_int64(s, 2, h.format_version) != SQLITE_OK ||
      !bind_text(s, 3, h.kdf_name) || !bind_text(s, 4, kdf_json) || !bind_blob(s, 5, h.salt) ||
      !bind_text(s, 6, h.cipher_suite) || !bind_blob(s, 7, h.wrapped_key.nonce) ||
      !bind_blob(s, 8, h.wrapped_key.ciphertext) || sqlite3_step(s) != SQLITE_DONE || sqlite3_changes(db) != 1) {
    return fail(kHeaderWriteFailed);
  }
  return {};
}

}  // namespace

SaveTransaction::~SaveTransaction() {
  // A failed COMMIT may have rolled back already.
  if (open_ && sqlite3_get_autocommit(db_.handle()) == 0) exec(db_.handle(), "ROLLBACK");
}

Result<void> SaveTransaction::begin() {
  if (!exec(db_.handle(), "BEGIN IMMEDIATE")) return fail(kBeginFailed);
  open_ = true;
  return {};
}

Result<void> SaveTransaction::replace_rows(const VaultMeta& h, const std::vector<EncryptedRecord>& records) {
  sqlite3* db = db_.handle();
  if (!exec(db, "DELETE FROM encrypted_records") || !exec(db, "DELETE FROM vault_meta")) return fail(kDeleteFailed);
  if (count_rows(db, "SELECT COUNT(*) FROM encrypted_records") != 0 ||
      count_rows(db, "SELECT COUNT(*) FROM vault_meta") != 0) {
    return fail(kDeleteFailed);
  }
  if (Result<void> header = insert_header(db, h); !header.ok()) return header;
  Statement insert(db, "INSERT INTO encrypted_records VALUES (?1,?2,?3)");
  if (!insert.ok()) return fail(kRecordPrepareFailed);
  sqlite3_stmt* s = insert.get();
  for (const EncryptedRecord* row : in_storage_id_order(records)) {
    const EncryptedRecord& r = *row;
    if (!bind_text(s, 1, r.id) || !bind_blob(s, 2, r.nonce) || !bind_blob(s, 3, r.ciphertext) ||
        sqlite3_step(s) != SQLITE_DONE || sqlite3_changes(db) != 1 || sqlite3_reset(s) != SQLITE_OK) {
      return fail(kRecordWriteFailed);
    }
  }
  // The file must now hold exactly what was written.
  if (count_rows(db, "SELECT COUNT(*) FROM vault_meta") != 1) return fail(kHeaderWriteFailed);
  if (count_rows(db, "SELECT COUNT(*) FROM encrypted_records") != static_cast<sqlite3_int64>(records.size())) {
    return fail(kRecordWriteFailed);
  }
  return {};
}

Result<void> SaveTransaction::set_mark(uint32_t mark) {
  // The pragma takes no bound parameter; the number is written out. SQLite
  // keeps it as a signed 32-bit value, which holds every mark's bits.
  const std::string sql = "PRAGMA user_version=" + std::to_string(static_cast<int32_t>(mark));
  if (!exec(db_.handle(), sql.c_str())) return fail(kDeleteFailed);
  return {};
}

Result<void> SaveTransaction::commit() {
  if (!exec(db_.handle(), "COMMIT")) return fail(kCommitFailed);  // the destructor rolls back
  open_ = false;
  return {};
}

Result<void> replace_vault_rows(VaultDatabase& db, const VaultMeta& header,
                                const std::vector<EncryptedRecord>& records) {
  SaveTransaction transaction(db);
  if (Result<void> begun = transaction.begin(); !begun.ok()) return begun;
  if (Result<void> written = transaction.replace_rows(header, records); !written.ok()) return written;
  return transaction.commit();
}

}  // namespace tarnu::store
