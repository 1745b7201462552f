// The vault database: one SQLite file with the header in `vault_meta` (one
// row), every encrypted row in `encrypted_records` and the applied schema
// version in `schema_migrations`.
//
// A VaultDatabase is one connection, owned by one vault operation on one
// thread and closed when it is dropped. Every save replaces the header and
// every row in one IMMEDIATE transaction, rolled back on any failure, so a
// failed save leaves the file exactly as it was, and a save of another
// process waits for it. A file whose schema holds anything besides these
// three tables is refused; a link at the path is never followed. SQLite's
// own errors are never shown: each step answers its fixed message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "store/encrypted_record.hpp"
#include "store/vault_meta.hpp"

struct sqlite3;

namespace tarnu::store {

inline constexpr int kBusyTimeoutMs = 5000;

class VaultDatabase {
 public:
  VaultDatabase() = default;
  explicit VaultDatabase(sqlite3* db) : db_(db) {}
  VaultDatabase(const VaultDatabase&) = delete;
  VaultDatabase& operator=(const VaultDatabase&) = delete;
  VaultDatabase(VaultDatabase&& other) noexcept;
  VaultDatabase& operator=(VaultDatabase&& other) noexcept;
  ~VaultDatabase();

  sqlite3* handle() const { return db_; }
  void close();

 private:
  sqlite3* db_ = nullptr;
};

struct StoredVault {
  VaultMeta header;                      // wrappedKey's id is always "key"
  std::vector<EncryptedRecord> records;  // ascending id, byte order
};

// Opens (and creates, mode 0600, when missing) the file and runs the schema
// batch: "无法打开本地数据库" (also for a symbolic link at `path`),
// "数据库正忙，请稍后重试" when another connection held the file past the busy
// timeout, "数据库初始化失败" for any other failure of the batch, and
// "数据库结构异常，已拒绝打开" when the schema holds anything but the vault's
// own tables (a trigger could make saves vanish).
Result<VaultDatabase> open_vault_database(const std::string& path);

// One write transaction on a connection, begun IMMEDIATE: the write lock is
// taken before anything is read, so the rows a save reads inside it are the
// rows it replaces, and another process's save waits for the commit (up to
// the busy timeout) and then reads its result. Rolled back when dropped
// uncommitted.
class SaveTransaction {
 public:
  explicit SaveTransaction(VaultDatabase& db) : db_(db) {}
  SaveTransaction(const SaveTransaction&) = delete;
  SaveTransaction& operator=(const SaveTransaction&) = delete;
  ~SaveTransaction();

  // "无法启动存储事务" when the lock cannot be had.
  Result<void> begin();
  // Deletes every row and the header and writes the given ones in
  // ascending order of their storage ids (`records` itself keeps its
  // order), checking that each statement changed the rows it meant to.
  // Messages:
  // "存储事务失败", "库头写入失败", "记录事务失败", "记录写入失败".
  Result<void> replace_rows(const VaultMeta& header, const std::vector<EncryptedRecord>& records);
  // Sets the database's mark (SQLite's user_version, which nothing else
  // of the vault uses and no other save changes) inside this transaction,
  // so it lands with the rows' commit or not at all: "存储事务失败".
  Result<void> set_mark(uint32_t mark);
  // "存储提交失败"; the transaction is rolled back then.
  Result<void> commit();

 private:
  VaultDatabase& db_;
  bool open_ = false;
};

// None when no header is stored; otherwise the header and every row.
// Messages: "数据库元数据读取失败", "数据库包含重复库头", "数据库元数据损坏",
// "KDF 元数据损坏", "记录读取失败", "记录损坏".
Result<std::optional<StoredVault>> load_vault_rows(VaultDatabase& db);

// The header alone, in a read of its own: load_vault_rows' header messages.
// None when no header is stored.
Result<std::optional<VaultMeta>> load_vault_header(const std::string& path);

// The header and every row of the database at `path`, the connection closed
// before answering: open_vault_database's and load_vault_rows' messages, and
// "Vault 缺失库头" when no header is stored.
Result<StoredVault> load_stored_vault(const std::string& path);

// The mark the last marked save left in the database at `path` (0 when
// none did): open_vault_database's messages and "数据库元数据读取失败".
Result<uint32_t> read_database_mark(const std::string& path);

// Deletes every row and the header and writes the given ones, in one
// SaveTransaction of its own: begin's, replace_rows' and commit's messages.
Result<void> replace_vault_rows(VaultDatabase& db, const VaultMeta& header,
                                const std::vector<EncryptedRecord>& records);

}  // namespace tarnu::store
