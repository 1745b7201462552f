/*
 * Builds the application's shared slots and the operations that fill or clear them. The AppState
 * constructor gives each slot its lock rank and poisoned text. At start-up, prepare_data_directory
 * gives the vault its path, and the directory it answers is what sweep_voice_leftovers takes.
 */
#include "commands/app_state.hpp"

#include <sodium.h>

#include "commands/app_paths.hpp"
#include "platform/clock.hpp"
#include "store/parked_files.hpp"
#include "voice/work_directory.hpp"

namespace tarnu::commands {

int64_t now_unix_ms() {
  platform::UtcTime now = platform::utc_now();
  // Truncates to whole milliseconds: 5 s and 1999999 ns give 5001.
  return now.seconds * 1000 + static_cast<int64_t>(now.nanos / 1000000);
}

void wipe_text(std::string& text) {
  // Covers the capacity, not the size, because a longer earlier text can leave bytes past the
  // current end. sodium_memzero is a write the compiler does not optimise away.
  if (text.capacity() > 0) sodium_memzero(text.data(), text.capacity());
  text.clear();
}

void PendingCloudSession::set(domain::CloudSession session) {
  // Assigning straight over the old session could release its token's buffer with the bytes still
  // in it.
  clear();
  session_ = std::move(session);
}

// Harmless when empty, so set() and the destructor call it unconditionally. The token is wiped
// before reset() frees it.
void PendingCloudSession::clear() {
  if (session_) wipe_text(session_->token);
  session_.reset();
}

// Members initialise in declaration order, so local_runtime_group must stay declared before
// local_runtime, whose slot is built from it. The vault's path stays empty until
// prepare_data_directory sets it.
AppState::AppState(store::KdfParams new_vault_kdf)
    : vault(std::make_shared<Slot<store::VaultSession>>("vault", LockRank::Vault, kVaultUnavailable, std::string(),
                                                        new_vault_kdf)),
      local_runtime_group(std::make_shared<ai::RuntimeGroup>()),
      local_runtime(std::make_shared<Slot<LocalRuntime>>("local_runtime", LockRank::Alone, kLocalRuntimeUnavailable,
                                                         local_runtime_group)),
      voice_lock(std::make_shared<Slot<bool>>("voice_lock", LockRank::Alone, "", false)),
      voice_cancel_generation(std::make_shared<std::atomic<uint64_t>>(0)),
      quick_capture(
          std::make_shared<Slot<QuickCapture>>("quick_capture", LockRank::Alone, kQuickCaptureUnavailable)),
      pending_device_login(std::make_shared<Slot<std::optional<store::PendingDeviceLogin>>>(
          "pending_device_login", LockRank::PendingDeviceLogin, kDeviceLoginUnavailable)),
      pending_cloud_session(std::make_shared<Slot<PendingCloudSession>>(
          "pending_cloud_session", LockRank::PendingCloudSession, kCloudLoginUnavailable)),
      pending_server_login(new_server_login_slot()) {}

std::shared_ptr<ServerLoginSlot> new_server_login_slot() {
  return std::make_shared<ServerLoginSlot>("pending_server_login", LockRank::PendingServerLogin,
                                           kServerLoginUnavailable);
}

// The callback runs under the slot's lock and reports nothing back, so an error from here is the
// slot's own.
Result<void> SlotPacing::with_record(const std::function<void(sync::PaceRecord&)>& use) {
  return slot_.with([&](sync::PaceRecord& record) -> Result<void> {
    use(record);
    return {};
  });
}

std::unique_ptr<WebState> new_web_state() {
  return std::make_unique<WebState>("web_state", LockRank::Alone, kWebStateUnavailable);
}

Result<std::string> prepare_data_directory(AppState& state) {
  Result<std::string> dir = make_app_data_dir();
  if (!dir.ok()) return dir;
  std::string db_path = *dir + "/" + kVaultFileName;
  // Path and recovery share one hold of the lock, so no other user of the slot can come in between
  // them.
  Result<bool> stored = state.vault->with([&](store::VaultSession& session) -> Result<bool> {
    session.set_db_path(db_path);
    // What an interrupted first run or restore left is settled before any
    // command sees the vault.
    store::recover_after_crash(db_path);
    return true;
  });
  if (!stored.ok()) return stored.take_error();
  return dir;
}

void sweep_voice_leftovers(const std::string& data_dir) { voice::sweep_work_directories(data_dir); }

}  // namespace tarnu::commands
