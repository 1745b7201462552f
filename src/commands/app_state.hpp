// AppState and WebState: the state every window command shares, one slot
// per concern, each behind its own lock (Slot) with the fixed text its
// users answer once it is poisoned. Each slot is its own shared allocation,
// so one slot can be handed to another thread alone (the local web server
// and the browser bridge take only `vault`).
//
// Locks held together are taken in the order pending_device_login, vault,
// pending_cloud_session, pending_server_login (the ranks below); every other
// slot is held alone.
// Built once per process; thread-safe through the slots.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/local_runtime.hpp"
#include "commands/slot.hpp"
#include "domain/cloud_session.hpp"
#include "store/crypto.hpp"
#include "store/vault_meta.hpp"
#include "store/vault_session.hpp"
#include "sync/server_login.hpp"

namespace tarnu::commands {

inline constexpr const char* kVaultUnavailable = "Vault 状态不可用";
inline constexpr const char* kLocalRuntimeUnavailable = "本地模型状态不可用";
inline constexpr const char* kQuickCaptureUnavailable = "快捷键状态不可用";
inline constexpr const char* kDeviceLoginUnavailable = "设备登录状态不可用";
inline constexpr const char* kCloudLoginUnavailable = "登录状态不可用";
inline constexpr const char* kWebStateUnavailable = "网页状态不可用";
inline constexpr const char* kServerLoginUnavailable = "服务器授权状态不可用";

// The local model runtime's child process, once the model commands start
// one; empty until then. Dropping it (or stop()) kills the runtime. Its
// group is shared with AppState::local_runtime_group.
struct LocalRuntime {
  explicit LocalRuntime(std::shared_ptr<ai::RuntimeGroup> group) : process(std::move(group)) {}
  ai::RuntimeProcess process;
};

// One registered quick-capture shortcut and whether it took.
struct ShortcutEntry {
  std::string action;  // "text", "clipboard" or "voice"
  std::string key;     // the label the page shows
  bool registered = false;
};

struct QuickCapture {
  std::vector<ShortcutEntry> shortcuts;
  bool enabled = false;
};

// A cloud session obtained while the vault was locked; its token is zeroed
// when the value is replaced or dropped.
class PendingCloudSession {
 public:
  PendingCloudSession() = default;
  PendingCloudSession(const PendingCloudSession&) = delete;
  PendingCloudSession& operator=(const PendingCloudSession&) = delete;
  ~PendingCloudSession() { clear(); }

  const std::optional<domain::CloudSession>& get() const { return session_; }
  void set(domain::CloudSession session);
  void clear();

 private:
  std::optional<domain::CloudSession> session_;
};

// What the local web server reports once it runs.
struct WebAccess {
  std::string token;  // 64 lower-case hexadecimal characters
  uint16_t port = 0;
};

struct AppState {
  // `new_vault_kdf`: the cost of vaults created in this process; the
  // default always, cheaper only in tests.
  explicit AppState(store::KdfParams new_vault_kdf = store::kNewVaultKdf);

  std::shared_ptr<Slot<store::VaultSession>> vault;
  // The running runtime's group, reachable without `local_runtime`'s lock
  // (see stop_local_runtime).
  std::shared_ptr<ai::RuntimeGroup> local_runtime_group;
  std::shared_ptr<Slot<LocalRuntime>> local_runtime;
  // Guards no data; only ever try-locked by a transcription or a voice
  // preparation.
  std::shared_ptr<Slot<bool>> voice_lock;
  std::shared_ptr<std::atomic<uint64_t>> voice_cancel_generation;
  std::shared_ptr<Slot<QuickCapture>> quick_capture;
  std::shared_ptr<Slot<std::optional<store::PendingDeviceLogin>>> pending_device_login;
  std::shared_ptr<Slot<PendingCloudSession>> pending_cloud_session;
  // The pace of the window's sync-server sign-in in progress; held only to
  // read or write it, so a start needs no vault.
  std::shared_ptr<Slot<sync::PaceRecord>> pending_server_login;
};

// A sign-in's pace record behind its slot, as the sync operations reach it.
using ServerLoginSlot = Slot<sync::PaceRecord>;
std::shared_ptr<ServerLoginSlot> new_server_login_slot();

class SlotPacing final : public sync::ServerLoginPacing {
 public:
  explicit SlotPacing(ServerLoginSlot& slot) : slot_(slot) {}
  Result<void> with_record(const std::function<void(sync::PaceRecord&)>& use) override;

 private:
  ServerLoginSlot& slot_;
};

// One lock over the local web server's access, filled at most once.
using WebState = Slot<std::optional<WebAccess>>;
std::unique_ptr<WebState> new_web_state();

// The current UTC time in Unix milliseconds, the unit of cloud session
// expiries.
int64_t now_unix_ms();

// Zeros the whole capacity of `text` (a password, a token) and empties it.
void wipe_text(std::string& text);

// Resolves the application data directory (made when absent, mode 0700)
// and stores the path of "tarnu.sqlite" in it as the vault's database
// path; the file itself is not opened. Answers the directory, or the
// system's text when it cannot be made.
Result<std::string> prepare_data_directory(AppState& state);

// Start-up, after prepare_data_directory: removes the work directories of
// transcriptions that crashed or were killed in `data_dir` (their
// recordings lie there in clear); one that a live instance holds locked
// stays.
void sweep_voice_leftovers(const std::string& data_dir);

}  // namespace tarnu::commands
