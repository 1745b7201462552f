// A sync run and an adoption. A run brings the vault and the one remote
// file to the same content: download, three-way merge against the stored
// baseline, upload the merge when it differs from the remote file, write it
// into the vault when its records differ from the vault's, and keep it as
// the new baseline. Conflicting records are only labelled until a run with
// a strategy ("local" or "remote"), which first keeps both originals as
// encrypted conflict copies. An adoption replaces the vault by the remote
// one (its master password given) and keeps the target. The caller holds
// the vault mutex for the whole call, network requests included.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "platform/result.hpp"
#include "store/vault_session.hpp"
#include "sync/sync_records.hpp"
#include "sync/sync_transport.hpp"

namespace tarnu::sync {

// The directory, beside the vault database, that holds the conflict copies.
inline constexpr std::string_view kConflictCopiesDirectory = "sync-conflicts";

// "Vault 已锁定" (neither locking nor refreshing the session), "冲突选择无效"
// before anything is read, the not-configured status when no target is
// stored (nothing sent), "远端文件被删除，已暂停上传；重新连接后可创建新副本",
// "同步文件超过容量限制" / "同步设置超过容量限制" before anything is sent, and
// the texts of the transport, the store and the merge. Before its first
// upload to a WebDAV target a run checks the server's conditional writes
// (check_conditional_writes) and is refused with the check's text before
// anything of the vault is sent; a passed check is kept in the State with
// its target, a failed one is not. A failure leaves the
// State as it was, but for what a run that writes is about to do, which
// it records before its first write (PendingRun); the State is written
// last. A run cut off after a write merges next time from what it agreed
// on (see PendingRun) while the remote file is still the one it left.
Result<SyncStatus> run_sync(store::VaultSession& session, const std::optional<std::string>& strategy,
                            const SyncNetwork& network = {});

// "请先配置 WebDAV", "远端尚无记忆库", the transport's and the restore's texts
// (a wrong password among them, which changes nothing). The State loaded
// before the restore is sealed again under the adopted vault's key, with
// the restored vault as its baseline.
Result<SyncStatus> adopt_remote_vault(store::VaultSession& session, std::string_view password,
                                      const SyncNetwork& network = {});

// One pair of files in "sync-conflicts" (0700) named by one new UUID:
// "<uuid>-local.json" (the vault's encrypted backup) and
// "<uuid>-remote.json" (the remote text as downloaded), each 0600 and
// created new. "数据目录不可用", "冲突备份目录无法创建", the export's texts,
// "本机冲突备份失败", "远端冲突备份失败". Nothing removes them.
Result<void> save_conflict_copies(store::VaultSession& session, std::string_view remote_text);

// Whether two snapshot values hold the same records: the same members, and
// in each collection the same records by key whatever their order. Other
// members compare as values.
bool same_records(const json::Value& a, const json::Value& b);

// same_records of the two snapshots' values. Equal records have equal
// values, so snapshots whose records are equal as such answer without
// their values being made.
bool same_records(const vault::Snapshot& a, const vault::Snapshot& b);

}  // namespace tarnu::sync
