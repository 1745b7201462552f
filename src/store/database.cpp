#include "store/database.hpp"

#include <sqlite3.h>

#include <cstring>
#include <utility>

#include "platform/files.hpp"
#include "platform/utf8.hpp"

namespace tarnu::store {
namespace {

constexpr const char* kCannotOpen = "无法打开本地数据库";
constexpr const char* kInitFailed = "数据库初始化失败";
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

constexpr const char* kSchema =
    "PRAGMA journal_mode=DELETE;"
    "PRAGMA synchronous=FULL;"
    "PRAGMA secure_delete=ON;"
    "CREATE TABLE IF NOT EXISTS vault_meta (vault_id TEXT PRIMARY KEY, format_version INTEGER NOT NULL, "
    "kdf_name TEXT NOT NULL, kdf_params_json TEXT NOT NULL, salt BLOB NOT NULL, cipher_suite TEXT NOT NULL, "
    "wrap_nonce BLOB NOT NULL, wrapped_vault_key BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS encrypted_records (id TEXT PRIMARY KEY, nonce BLOB NOT NULL, ciphertext BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL);"
    "INSERT OR IGNORE INTO schema_migrations VALUES (1, datetime('now'))";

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
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  VaultDatabase db(raw);  // closed on every path below, also when opening failed
  if (opened != SQLITE_OK || raw == nullptr || sqlite3_busy_timeout(raw, kBusyTimeoutMs) != SQLITE_OK) {
    return fail(kCannotOpen);
  }
  if (!exec(raw, kSchema)) return fail(kInitFailed);
  return db;
}

Result<std::optional<StoredVault>> load_vault_rows(VaultDatabase& db) {
  sqlite3* raw = db.handle();
  sqlite3_int64 count = 0;
  {
    Statement q(raw, "SELECT COUNT(*) FROM vault_meta");
    if (!q.ok() || sqlite3_step(q.get()) != SQLITE_ROW) return fail(kCountFailed);
    count = sqlite3_column_int64(q.get(), 0);
  }
  if (count == 0) return std::optional<StoredVault>();
  if (count != 1) return fail(kDuplicateHeader);
  Result<VaultMeta> header = read_header_row(raw);
  if (!header.ok()) return header.take_error();
  StoredVault stored{std::move(header).value(), {}};

  Statement q(raw, "SELECT id, nonce, ciphertext FROM encrypted_records ORDER BY id");
  if (!q.ok()) return fail(kRecordQueryFailed);
  for (;;) {
    const int step = sqlite3_step(q.get());
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) return fail(kBrokenRecordRow);
    Result<EncryptedRecord> row = map_record_row(q.get());
    if (!row.ok()) return row.take_error();
    stored.records.push_back(std::move(row).value());
  }
  return std::optional<StoredVault>(std::move(stored));
}

Result<StoredVault> load_stored_vault(const std::string& path) {
  Result<VaultDatabase> db = open_vault_database(path);
  if (!db.ok()) return db.take_error();
  Result<std::optional<StoredVault>> stored = load_vault_rows(*db);
  if (!stored.ok()) return stored.take_error();
  if (!stored->has_value()) return fail("Vault 缺失库头");
  return std::move(**stored);
}

namespace {

Result<void> write_all_rows(sqlite3* db, const VaultMeta& h, const std::vector<EncryptedRecord>& records) {
  if (!exec(db, "DELETE FROM encrypted_records") || !exec(db, "DELETE FROM vault_meta")) return fail(kDeleteFailed);
  const std::string kdf_json = json::record_text(h.kdf_params);
  {
    Statement insert(db, "INSERT INTO vault_meta VALUES (?1,?2,?3,?4,?5,?6,?7,?8)");
    sqlite3_stmt* s = insert.get();
    if (!insert.ok() || !bind_text(s, 1, h.vault_id) || sqlite3_bind_int64(s, 2, h.format_version) != SQLITE_OK ||
        !bind_text(s, 3, h.kdf_name) || !bind_text(s, 4, kdf_json) || !bind_blob(s, 5, h.salt) ||
        !bind_text(s, 6, h.cipher_suite) || !bind_blob(s, 7, h.wrapped_key.nonce) ||
        !bind_blob(s, 8, h.wrapped_key.ciphertext) || sqlite3_step(s) != SQLITE_DONE) {
      return fail(kHeaderWriteFailed);
    }
  }
  Statement insert(db, "INSERT INTO encrypted_records VALUES (?1,?2,?3)");
  if (!insert.ok()) return fail(kRecordPrepareFailed);
  sqlite3_stmt* s = insert.get();
  for (const EncryptedRecord& r : records) {
    if (!bind_text(s, 1, r.id) || !bind_blob(s, 2, r.nonce) || !bind_blob(s, 3, r.ciphertext) ||
        sqlite3_step(s) != SQLITE_DONE || sqlite3_reset(s) != SQLITE_OK) {
      return fail(kRecordWriteFailed);
    }
  }
  return {};
}

}  // namespace

Result<void> replace_vault_rows(VaultDatabase& db, const VaultMeta& header, const std::vector<EncryptedRecord>& records) {
  sqlite3* raw = db.handle();
  if (!exec(raw, "BEGIN DEFERRED")) return fail(kBeginFailed);
  Result<void> written = write_all_rows(raw, header, records);
  if (written.ok() && !exec(raw, "COMMIT")) written = fail(kCommitFailed);
  if (!written.ok() && sqlite3_get_autocommit(raw) == 0) exec(raw, "ROLLBACK");
  return written;
}

}  // namespace tarnu::store
