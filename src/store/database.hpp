// The vault database: one SQLite file with the header in `vault_meta` (one
// row), every encrypted row in `encrypted_records` and the applied schema
// version in `schema_migrations`.
//
// A VaultDatabase is one connection, owned by one vault operation on one
// thread and closed when it is dropped. Every save replaces the header and
// all rows in one transaction, rolled back on any failure, so a failed save
// leaves the file exactly as it was. SQLite's own errors are never shown:
// each step answers its fixed message.
#pragma once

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
  VaultMeta header;                     // wrappedKey's id is always "key"
  std::vector<EncryptedRecord> records;  // ascending id, byte order
};

// Opens (and creates, mode 0600, when missing) the file and runs the schema
// batch: "无法打开本地数据库", "数据库初始化失败".
Result<VaultDatabase> open_vault_database(const std::string& path);

// None when no header is stored; otherwise the header and every row.
// Messages: "数据库元数据读取失败", "数据库包含重复库头", "数据库元数据损坏",
// "KDF 元数据损坏", "记录读取失败", "记录损坏".
Result<std::optional<StoredVault>> load_vault_rows(VaultDatabase& db);

// The header and every row of the database at `path`, the connection closed
// before answering: open_vault_database's and load_vault_rows' messages, and
// "Vault 缺失库头" when no header is stored.
Result<StoredVault> load_stored_vault(const std::string& path);

// Deletes every row and the header and writes the given ones, in one
// transaction. Messages: "无法启动存储事务", "存储事务失败", "KDF 序列化失败",
// "库头写入失败", "记录事务失败", "记录写入失败", "存储提交失败".
Result<void> replace_vault_rows(VaultDatabase& db, const VaultMeta& header, const std::vector<EncryptedRecord>& records);

}  // namespace tarnu::store
