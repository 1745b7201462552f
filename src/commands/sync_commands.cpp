// The sync commands' bodies: the status, the target, runs and adoption, and
// the local web's own sync document and environment step. The sync engine
// makes every check of the vault state itself, under the vault lock.

#include "commands/command_bodies.hpp"
#include "platform/secret.hpp"
#include "store/backup.hpp"
#include "sync/sync_run.hpp"
#include "sync/sync_settings.hpp"
#include "sync/sync_snapshot.hpp"

namespace tarnu::commands {

Result<SyncStatus> sync_status(VaultHold& vault) {
  return vault.with([](store::VaultSession& session) { return sync::read_sync_status(session); });
}

Result<SyncStatus> sync_configure(VaultHold& vault, sync::Config config) {
  return vault.with([&](store::VaultSession& session) { return sync::configure_sync(session, std::move(config)); });
}

Result<SyncStatus> sync_run(VaultHold& vault, const std::optional<std::string>& strategy) {
  return vault.with([&](store::VaultSession& session) { return sync::run_sync(session, strategy); });
}

Result<SyncStatus> sync_adopt(VaultHold& vault, std::string password) {
  struct Wiped {
    std::string& text;
    ~Wiped() { platform::wipe_string(text); }
  } wiped{password};
  return vault.with([&](store::VaultSession& session) { return sync::adopt_remote_vault(session, password); });
}

Result<std::string> export_sync_backup(VaultHold& vault) {
  return vault.with([](store::VaultSession& session) -> Result<std::string> {
    Result<vault::Snapshot> snapshot = session.read_snapshot();
    if (!snapshot.ok()) return snapshot.take_error();
    return store::build_sync_backup(session, sync::normalise_sync_snapshot(std::move(*snapshot)));
  });
}

Result<void> apply_sync_environment(VaultHold& vault) {
  return vault.with([](store::VaultSession& session) { return sync::apply_sync_environment(session); });
}

}  // namespace tarnu::commands
