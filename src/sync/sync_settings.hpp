// The sync settings: the sealed State beside the vault database (the file
// "sync", read and written through the store's sealed files), the rules by
// which a new target is accepted, the status every sync command answers,
// the address form of a self-hosted server, and the set-up of a co-located
// server from the environment (local web entry only). Every operation that
// takes a VaultSession expects its caller to hold the vault mutex.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "store/sealed_files.hpp"
#include "store/vault_session.hpp"
#include "sync/sync_records.hpp"

namespace tarnu::sync {

// The file name a target address ending in "/" gets.
inline constexpr std::string_view kDefaultSyncFileName = "varnello.tarnu-backup.json";

// None when no file "sync" exists; the sealed-file texts ("Vault 已锁定"
// among them, neither locking nor refreshing) or "同步设置损坏".
Result<std::optional<State>> load_sync_state(const store::VaultSession& session);
// Replaces the file "sync" in one move: "同步设置超过容量限制" for a State
// whose sealed file would be larger than its reader accepts, and the
// sealed-file texts.
Result<void> save_sync_state(const store::VaultSession& session, const State& state);
// save_sync_state's first half: the State sealed and measured now (the same
// texts), for store::write_sealed_content to write later.
Result<store::SealedContent> seal_sync_state(const store::VaultSession& session, const State& state);

// Checks and stores a new target (password kept when left empty for the
// same target; baseline, last run, the conditional-write check and an
// unfinished run's plan kept only for the same target; the device's probe
// id kept for any, and made for a WebDAV target that has none).
Result<SyncStatus> configure_sync(store::VaultSession& session, Config config);
// kind, url and username equal byte for byte.
bool same_sync_target(const Config& config, const State& stored);
// The not-configured status when no State is stored.
Result<SyncStatus> read_sync_status(const store::VaultSession& session);

// A self-hosted server's origin ("https://host[:port]"), or
// "服务器地址无效" / "填写服务器 IP＋端口或域名，远程连接需要 HTTPS".
Result<std::string> normalise_server_url(std::string_view text);

// With VARNELLO_SELF_SYNC_URL set: stores that server as the target (token
// from VARNELLO_ACCESS_TOKEN, else "服务器密钥缺失") unless another target
// is stored. The variables are passed in, so tests need not change the
// process's environment; process_sync_environment reads the process's own
// (a variable that is not valid UTF-8 counts as not set).
struct SyncEnvironment {
  std::optional<std::string> self_sync_url;
  std::optional<std::string> access_token;
  ~SyncEnvironment();
};
SyncEnvironment process_sync_environment();
Result<void> apply_sync_environment(store::VaultSession& session, const SyncEnvironment& environment);
Result<void> apply_sync_environment(store::VaultSession& session);

}  // namespace tarnu::sync
