// The window's cloud-account bodies: the device-code sign-in, which works
// with the vault locked (the login in progress in pending_device_login, a
// session finished meanwhile parked in pending_cloud_session), the page's
// account requests and sign-out, and the payment pages. No lock is held
// during a network request; a start, lock or sign-out racing a poll is
// settled by comparing the device code once the token is in.

#include "cloud/cloud_login.hpp"
#include "cloud/payment_page.hpp"
#include "commands/command_bodies.hpp"
#include "platform/secret.hpp"
#include "store/device_unlock.hpp"

namespace tarnu::commands {
namespace {

constexpr const char* kNoDesktopLogin = "请先发起桌面登录";
constexpr const char* kDesktopLoginExpired = "设备码已过期，请重新连接";
constexpr const char* kBrowserUnavailable = "无法打开系统浏览器";

// A copy of the device code, zeroed when it goes.
struct CodeCopy {
  std::string text;
  ~CodeCopy() { platform::wipe_string(text); }
};

// After a pending reply: a "slow_down" lengthens the login's interval,
// when the login polled is still the one in progress.
void note_pace(PendingLoginSlot& pending, const std::string& code, cloud::DeviceFlowCode flow) {
  (void)pending.with([&](std::optional<store::PendingDeviceLogin>& login) -> Result<bool> {
    if (login && login->device_code == code) cloud::note_device_flow_code(*login, flow);
    return true;
  });
}

// The end of a finished sign-in, with pending_device_login held: the vault
// (device-unlocked when it can be) takes the session, or it is parked.
Result<void> keep_session(AppState& state, const domain::CloudSession& session) {
  return state.vault->with([&](store::VaultSession& vault) -> Result<void> {
    if (!vault.is_session_active() && store::device_unlock_enabled(vault)) {
      // A failed device unlock leaves the vault locked (the unlock locks
      // first) and the session is parked below: the service handed the
      // token out for this device code once, so refusing here would throw
      // a finished sign-in away.
      (void)store::unlock_with_device_key(vault);
    }
    if (vault.is_session_active()) return vault.store_cloud_session(session);
    return state.pending_cloud_session->with([&](PendingCloudSession& parked) -> Result<void> {
      parked.set(session);
      return {};
    });
  });
}

Result<json::Value> finish_desktop_cloud_login(const std::string& code, AppState& state) {
  Result<cloud::PollOutcome> polled = cloud::poll_device_token(code);
  if (!polled.ok()) return polled.take_error();
  if (polled->pending) {
    note_pace(*state.pending_device_login, code, polled->code);
    return std::move(*polled->pending);
  }
  return state.pending_device_login->with(
      [&](std::optional<store::PendingDeviceLogin>& login) -> Result<json::Value> {
        if (!login || login->device_code != code) return fail(cloud::kLoginCancelled);
        if (Result<void> kept = keep_session(state, *polled->session.get()); !kept.ok()) return kept.take_error();
        login.reset();
        return cloud::connected_answer();
      });
}

Result<json::Value> run_cloud_request_task(std::string_view path, const std::optional<json::Value>& body,
                                           cloud::HeldSession session, Slot<store::VaultSession>& vault) {
  Result<json::Value> reply = cloud::call_cloud_api(path, body, session.token());
  session.clear();
  if (!reply.ok()) return reply;
  // The vault may have locked while the request was out; its reply goes.
  Result<void> unlocked = vault.with([](store::VaultSession& s) { return s.require_unlocked(); });
  if (!unlocked.ok()) return unlocked.take_error();
  return reply;
}

}  // namespace

Result<cloud::CloudLoginStart> cloud_device_start(PendingLoginSlot& pending, UrlOpener* opener) {
  Result<cloud::StartedLogin> started = cloud::request_device_code(cloud::LoginEntry::Window);
  if (!started.ok()) return started.take_error();
  Result<bool> stored = pending.with([&](std::optional<store::PendingDeviceLogin>& login) -> Result<bool> {
    login = std::move(started->login);
    return true;
  });
  if (!stored.ok()) return stored.take_error();
  // The login stays pending when no browser opens: the user may open the
  // page by other means.
  if (opener == nullptr || !opener->open(cloud::verification_url(started->answer.user_code))) {
    return fail(kBrowserUnavailable);
  }
  return std::move(started->answer);
}

Result<json::Value> cloud_device_poll(AppState& state) {
  CodeCopy code;
  Result<bool> due =
      state.pending_device_login->with([&](std::optional<store::PendingDeviceLogin>& login) -> Result<bool> {
        if (!login) return fail(kNoDesktopLogin);
        if (login->deadline_ms <= now_unix_ms()) return fail(kDesktopLoginExpired);
        if (!cloud::take_poll_turn(*login, platform::steady_now())) return false;
        code.text = login->device_code;
        return true;
      });
  if (!due.ok()) return due.take_error();
  if (!*due) return cloud::pending_answer();  // ahead of the service's pace: nothing sent
  return finish_desktop_cloud_login(code.text, state);
}

Result<json::Value> cloud_request(Slot<store::VaultSession>& vault, std::string_view path,
                                  const std::optional<json::Value>& body) {
  if (!cloud::is_page_cloud_path(path)) return fail(cloud::kBadCloudPath);
  Result<cloud::HeldSession> session = vault.with(
      [&](store::VaultSession& s) { return cloud::take_page_session(s, path, cloud::kWindowNotSignedIn); });
  if (!session.ok()) return session.take_error();
  return run_cloud_request_task(path, body, std::move(*session), vault);
}

Result<void> cloud_logout(AppState& state) {
  // First, so even a failing sign-out cancels a sign-in in progress.
  Result<bool> cleared =
      state.pending_device_login->with([](std::optional<store::PendingDeviceLogin>& login) -> Result<bool> {
        login.reset();
        return true;
      });
  if (!cleared.ok()) return cleared.take_error();
  Result<cloud::HeldSession> removed = state.vault->with([](store::VaultSession& s) -> Result<cloud::HeldSession> {
    Result<vault::Snapshot> snapshot = s.read_snapshot();
    if (!snapshot.ok()) return snapshot.take_error();
    cloud::HeldSession held(std::move(snapshot->cloud_session));
    snapshot->cloud_session.reset();
    if (Result<void> saved = s.store_cloud_session(std::nullopt); !saved.ok()) return saved.take_error();
    return held;
  });
  if (!removed.ok()) return removed.take_error();
  return cloud::sign_out_cloud(std::move(*removed));
}

Result<void> open_payment_page(UrlOpener* opener, std::string_view url) {
  if (Result<void> allowed = cloud::check_payment_url(url); !allowed.ok()) return allowed;
  if (opener == nullptr || !opener->open(url)) return fail("无法打开付款页面");
  return {};
}

}  // namespace tarnu::commands
