// The bodies that describe, create, unlock and lock the vault (with the
// password or the device key), and the device-unlock and idle-lock
// settings. The store does the work; these bodies fix which slots are
// taken, in which order, and what the status holds.

#include <chrono>

#include "commands/command_bodies.hpp"
#include "platform/files.hpp"
#include "store/device_unlock.hpp"
#include "store/sealed_files.hpp"

namespace tarnu::commands {
namespace {

constexpr const char* kPendingCloudExpired = "官网登录已过期，请重新登录";

// The frame of the three unlocking bodies: the store's unlock under the
// vault lock, then, where the entry parks one, the pending cloud session,
// still under it.
template <class Unlock>
Result<void> unlock_and_persist(VaultHold& vault, const Caller& caller, Unlock unlock) {
  return vault.with([&](store::VaultSession& session) -> Result<void> {
    if (Result<void> opened = unlock(session); !opened.ok()) return opened;
    if (!caller.rules().unlock_moves_parked_session) return {};
    return persist_pending_cloud_session(session, *caller.window_state().pending_cloud_session);
  });
}

}  // namespace

Result<VaultStatus> vault_status(VaultHold& vault, const EntryRules& entry) {
  return vault.with([&](store::VaultSession& session) -> Result<VaultStatus> {
    // The status poll applies the idle lock but never counts as activity.
    session.apply_idle_lock();
    VaultStatus status;
    status.exists = !session.db_path().empty() && platform::path_exists(session.db_path());
    status.unlocked = session.is_session_active();
    if (status.unlocked) {
      // Counted from the last read or save while the database is unchanged.
      Result<size_t> count = session.entity_count();
      if (count.ok()) {
        status.entity_count = *count;
      } else if (entry.status_read_error_is_answer) {
        return count.take_error();
      }
    }
    status.device_unlock_enabled = entry.status_reports_device_unlock && store::device_unlock_enabled(session);
    if (session.idle_timeout()) {
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*session.idle_timeout()).count();
      status.idle_minutes = static_cast<uint32_t>(seconds / 60);
    }
    return status;
  });
}

Result<void> initialize_vault(VaultHold& vault, const Caller& caller, std::string password) {
  Result<void> done =
      unlock_and_persist(vault, caller, [&](store::VaultSession& s) { return s.create_vault(password); });
  wipe_text(password);
  return done;
}

Result<void> unlock_vault(VaultHold& vault, const Caller& caller, std::string password) {
  Result<void> done = unlock_and_persist(vault, caller, [&](store::VaultSession& s) -> Result<void> {
    // The page loads the vault itself afterwards, from what the session keeps.
    return s.unlock_keeping(password);
  });
  wipe_text(password);
  return done;
}

Result<void> unlock_device(VaultHold& vault, const Caller& caller) {
  return unlock_and_persist(vault, caller, [](store::VaultSession& s) -> Result<void> {
    Result<vault::Snapshot> opened = store::unlock_with_device_key(s);
    if (!opened.ok()) return opened.take_error();
    return {};
  });
}

Result<void> persist_pending_cloud_session(store::VaultSession& session, Slot<PendingCloudSession>& pending) {
  Result<bool> done = pending.with([&](PendingCloudSession& slot) -> Result<bool> {
    if (!slot.get()) return true;
    // A session whose expiry is this very millisecond counts as expired.
    if (slot.get()->expires_at > now_unix_ms()) {
      domain::CloudSession copy = *slot.get();
      if (Result<void> stored = session.store_cloud_session(std::move(copy)); !stored.ok()) {
        return stored.take_error();  // kept for the next unlock
      }
      slot.clear();
      return true;
    }
    slot.clear();
    return fail(kPendingCloudExpired);
  });
  if (!done.ok()) return done.take_error();
  return {};
}

Result<void> lock_vault(VaultHold& vault, const Caller& caller) {
  if (caller.rules().lock_stops_window_work) {
    AppState& window = caller.window_state();
    // A transcription in progress sees the new generation and stops.
    window.voice_cancel_generation->fetch_add(1);
    // One slot at a time, each released before the next is taken.
    Result<bool> device =
        window.pending_device_login->with([](std::optional<store::PendingDeviceLogin>& login) -> Result<bool> {
          login.reset();
          return true;
        });
    if (!device.ok()) return device.take_error();
    Result<bool> cloud = window.pending_cloud_session->with([](PendingCloudSession& slot) -> Result<bool> {
      slot.clear();
      return true;
    });
    if (!cloud.ok()) return cloud.take_error();
  }
  return vault.with([](store::VaultSession& session) -> Result<void> {
    session.lock_session();
    return {};
  });
}

Result<void> set_device_unlock(VaultHold& vault, bool enabled) {
  return vault.with([&](store::VaultSession& session) -> Result<void> {
    return store::configure_device_unlock(session, enabled);
  });
}

Result<void> set_idle_minutes(VaultHold& vault, uint32_t minutes) {
  return vault.with(
      [&](store::VaultSession& session) -> Result<void> { return store::save_idle_minutes(session, minutes); });
}

}  // namespace tarnu::commands
