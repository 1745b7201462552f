// The commands that describe, create, unlock and lock the vault (with the
// password or the device key), and the device-unlock and idle-lock
// settings. The store does the work; these bodies fix which slots are
// taken, in which order, and what the page receives.

#include <chrono>

#include "commands/command_bodies.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"
#include "store/device_unlock.hpp"
#include "store/sealed_files.hpp"

namespace tarnu::commands {
namespace {

constexpr const char* kPendingCloudExpired = "官网登录已过期，请重新登录";

// Keys in this order, all always present.
std::string write_vault_status_json(bool exists, bool unlocked, uint64_t entity_count, bool device_unlock,
                                    uint32_t idle_minutes) {
  std::string out;
  json::CompactWriter w(out);
  w.begin_object();
  w.key("exists");
  w.boolean(exists);
  w.key("unlocked");
  w.boolean(unlocked);
  w.key("entityCount");
  w.u64(entity_count);
  w.key("bridgeError");
  w.null();
  w.key("deviceUnlockEnabled");
  w.boolean(device_unlock);
  w.key("idleMinutes");
  w.u64(idle_minutes);
  w.end_object();
  return out;
}

// The frame of the three unlocking commands: the store's unlock under the
// vault lock, then the pending cloud session, still under it.
template <class Unlock>
Answer unlock_and_persist(CommandHost& host, Unlock unlock) {
  return host.state.vault->with([&](store::VaultSession& session) -> Answer {
    if (Result<void> opened = unlock(session); !opened.ok()) return opened.take_error();
    if (Result<void> moved = persist_pending_cloud_session(session, *host.state.pending_cloud_session); !moved.ok()) {
      return moved.take_error();
    }
    return null_answer();
  });
}

}  // namespace

Answer vault_status(CommandHost& host, ArgReader&) {
  return host.state.vault->with([](store::VaultSession& session) -> Answer {
    // The status poll applies the idle lock but never counts as activity.
    session.apply_idle_lock();
    uint64_t entity_count = 0;
    if (session.is_session_active()) {
      Result<vault::Snapshot> snapshot = session.read_snapshot();
      if (snapshot.ok()) entity_count = snapshot->entities.size();
    }
    const std::string& db_path = session.db_path();
    bool exists = !db_path.empty() && platform::path_exists(db_path);
    bool unlocked = session.is_session_active();
    bool device_unlock = store::device_unlock_enabled(session);
    uint32_t idle_minutes = 0;
    if (session.idle_timeout()) {
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*session.idle_timeout()).count();
      idle_minutes = static_cast<uint32_t>(seconds / 60);
    }
    return write_vault_status_json(exists, unlocked, entity_count, device_unlock, idle_minutes);
  });
}

Answer initialize_vault(CommandHost& host, ArgReader& args) {
  Result<std::string> password = args.text("password");
  if (!password.ok()) return password.take_error();
  Answer answer = unlock_and_persist(host, [&](store::VaultSession& s) { return s.create_vault(*password); });
  wipe_text(*password);
  return answer;
}

Answer unlock_vault(CommandHost& host, ArgReader& args) {
  Result<std::string> password = args.text("password");
  if (!password.ok()) return password.take_error();
  Answer answer = unlock_and_persist(host, [&](store::VaultSession& s) -> Result<void> {
    // The page loads the vault itself afterwards; the decrypted copy goes.
    Result<vault::Snapshot> opened = s.unlock_with_password(*password);
    if (!opened.ok()) return opened.take_error();
    return {};
  });
  wipe_text(*password);
  return answer;
}

Answer unlock_device(CommandHost& host, ArgReader&) {
  return unlock_and_persist(host, [](store::VaultSession& s) -> Result<void> {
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

Answer lock_vault(CommandHost& host, ArgReader&) {
  // A transcription in progress sees the new generation and stops.
  host.state.voice_cancel_generation->fetch_add(1);
  // One slot at a time, each released before the next is taken.
  Result<bool> device = host.state.pending_device_login->with(
      [](std::optional<store::PendingDeviceLogin>& login) -> Result<bool> {
        login.reset();
        return true;
      });
  if (!device.ok()) return device.take_error();
  Result<bool> cloud = host.state.pending_cloud_session->with([](PendingCloudSession& slot) -> Result<bool> {
    slot.clear();
    return true;
  });
  if (!cloud.ok()) return cloud.take_error();
  return host.state.vault->with([](store::VaultSession& session) -> Answer {
    session.lock_session();
    return null_answer();
  });
}

Answer set_device_unlock(CommandHost& host, ArgReader& args) {
  Result<bool> enabled = args.boolean("enabled");
  if (!enabled.ok()) return enabled.take_error();
  return host.state.vault->with([&](store::VaultSession& session) -> Answer {
    if (Result<void> set = store::configure_device_unlock(session, *enabled); !set.ok()) return set.take_error();
    return null_answer();
  });
}

Answer set_idle_minutes(CommandHost& host, ArgReader& args) {
  Result<uint32_t> minutes = args.u32("minutes");
  if (!minutes.ok()) return minutes.take_error();
  return host.state.vault->with([&](store::VaultSession& session) -> Answer {
    if (Result<void> saved = store::save_idle_minutes(session, *minutes); !saved.ok()) return saved.take_error();
    return null_answer();
  });
}

}  // namespace tarnu::commands
