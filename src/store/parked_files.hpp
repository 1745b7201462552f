// The side files a restore parks while it replaces the rows, and what an
// interrupted first run or restore leaves behind for the next start.
//
// A restore parks the device-unlock file, the sync settings and the
// idle-lock policy under fixed names ("tarnu.sync" as "tarnu.sync.parked"),
// after writing to "tarnu.restore-parked" which stored vault they belong to.
// After a crash, recover_after_crash compares that with the vault that
// stands: the old one gets its files back, a restored one has them removed.
// Callers hold the vault mutex; a restore of another process is detected
// by the lock it holds on the record and left alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "store/database.hpp"

namespace tarnu::store {

// Which save of which vault load_vault_rows read: its vault id and the
// nonce of its manifest row (fresh on every save); "" when no vault is
// stored, "damaged" when the rows could not be read.
std::string stored_vault_identity(const Result<std::optional<StoredVault>>& stored);

// The parked name of a side file: "tarnu.sync" parks as "tarnu.sync.parked".
std::string parked_side_file_path(const std::string& db_path, std::string_view name);

class ParkedSideFiles {
 public:
  explicit ParkedSideFiles(std::string db_path) : db_path_(std::move(db_path)) {}
  ParkedSideFiles(const ParkedSideFiles&) = delete;
  ParkedSideFiles& operator=(const ParkedSideFiles&) = delete;
  ~ParkedSideFiles();

  // Parks every side file that exists, once the record that they belong to
  // the vault `owner` (stored_vault_identity) is on the disk. On a failure
  // puts back those already parked and answers the file's text
  // ("无法关闭设备解锁", "无法关闭同步", "无法重置锁定设置").
  Result<void> park(const std::string& owner);
  // Each parked file back at its own name; the record goes once all are.
  void put_back();
  // Removes every parked file, then the record; answers the text of the
  // first file that stays.
  Result<void> remove();

 private:
  struct Parked {
    std::string path;
    std::string parked_path;
    const char* remove_failed;
  };
  void drop_record();

  std::string db_path_;
  std::vector<Parked> parked_;
  int record_fd_ = -1;  // holds the lock that tells other processes a restore runs
};

// At start (and before a restore): removes the database an interrupted
// first run was building, and settles the side files an interrupted restore
// parked (put back when the old vault stands, removed otherwise). Leaves
// everything for a later start when the database cannot be read now or
// another process's restore holds the record. Never fails.
void recover_after_crash(const std::string& db_path);

}  // namespace tarnu::store
