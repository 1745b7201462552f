// The cloud-account bodies of both entries: the device-code sign-in, the
// page's account requests and sign-out, and the payment pages. The
// window's sign-in works with the vault locked (the login in progress in
// pending_device_login, a session finished meanwhile parked in
// pending_cloud_session); the local web's waits in the vault session,
// which its router holds throughout. The window holds no lock during a
// network request; a start, lock or sign-out racing a poll is settled by
// comparing the device code once the token is in.

#include "cloud/cloud_login.hpp"
#include "cloud/payment_page.hpp"
#include "commands/command_bodies.hpp"
#include "platform/secret.hpp"
#include "store/device_unlock.hpp"

namespace tarnu::commands {
namespace {

constexpr const char* kBrowserUnavailable = "无法打开系统浏览器";

// A copy of the device code, zeroed when it goes.
struct CodeCopy {
  std::string text;
  ~CodeCopy() { platform::wipe_string(text); }
};

// Runs use(login) on the sign-in in progress where the entry keeps it: in
// the vault session held, or in the window's own slot.
template <class F>
auto with_login(VaultHold& vault, const Caller& caller, F&& use) {
  if (caller.rules().cloud_login_waits_in_vault) {
    return vault.with([&](store::VaultSession& session) { return use(session.pending_web_login); });
  }
  return caller.window_state().pending_device_login->with(std::forward<F>(use));
}

// A sign-in that waits in the vault session needs it open.
Result<void> check_login_vault(VaultHold& vault, const EntryRules& entry) {
  if (!entry.cloud_login_waits_in_vault) return {};
  return vault.with([](store::VaultSession& session) { return session.require_unlocked(); });
}

// After a pending reply: a "slow_down" lengthens the login's interval,
// when the login polled is still the one in progress.
void note_pace(VaultHold& vault, const Caller& caller, const std::string& code, cloud::DeviceFlowCode flow) {
  (void)with_login(vault, caller, [&](std::optional<store::PendingDeviceLogin>& login) -> Result<bool> {
    if (login && login->device_code == code) cloud::note_device_flow_code(*login, flow);
    return true;
  });
}

// The end of a finished sign-in, with the login in progress held: the
// vault takes the session. Where the sign-in works with the vault locked
// (the window's), a locked vault is device-unlocked when it can be, or the
// session parks in the window's state.
Result<void> keep_session(VaultHold& vault, const Caller& caller, const domain::CloudSession& session) {
  return vault.with([&](store::VaultSession& s) -> Result<void> {
    if (caller.rules().cloud_login_waits_in_vault) return s.store_cloud_session(session);
    if (!s.is_session_active() && store::device_unlock_enabled(s)) {
      // A failed device unlock leaves the vault locked (the unlock locks
      // first) and the session is parked below: the service handed the
      // token out for this device code once, so refusing here would throw
      // a finished sign-in away.
      (void)store::unlock_with_device_key(s);
    }
    if (s.is_session_active()) return s.store_cloud_session(session);
    return caller.window_state().pending_cloud_session->with([&](PendingCloudSession& slot) -> Result<void> {
      slot.set(session);
      return {};
    });
  });
}

// What sign-out does to the vault: its stored cloud session comes out,
// held for the sign-out request, and the vault is saved without it (saved
// even when it held none); nothing else of it changes. When the save
// fails the session stays stored and the held copy is wiped.
Result<cloud::HeldSession> take_stored_session(store::VaultSession& session) {
  std::optional<domain::CloudSession> stored;
  Result<void> read = session.view_snapshot([&](const vault::Snapshot& snapshot) -> Result<void> {
    stored = snapshot.cloud_session;
    return {};
  });
  if (!read.ok()) return read.take_error();
  cloud::HeldSession held(std::move(stored));
  if (Result<void> removed = session.store_cloud_session(std::nullopt); !removed.ok()) return removed.take_error();
  return held;
}

}  // namespace

Result<cloud::CloudLoginStart> cloud_device_start(VaultHold& vault, const Caller& caller, UrlOpener* opener) {
  const EntryRules& entry = caller.rules();
  if (Result<void> open = check_login_vault(vault, entry); !open.ok()) return open.take_error();
  Result<cloud::StartedLogin> started = cloud::request_device_code(entry.cloud_login);
  if (!started.ok()) return started.take_error();
  const std::string address = cloud::verification_url(started->answer.user_code);
  if (!entry.cloud_login_opens_browser) started->answer.verification_url = address;
  Result<bool> stored =
      with_login(vault, caller, [&](std::optional<store::PendingDeviceLogin>& login) -> Result<bool> {
        login = std::move(started->login);
        return true;
      });
  if (!stored.ok()) return stored.take_error();
  // The login stays pending when no browser opens: the user may open the
  // page by other means.
  if (entry.cloud_login_opens_browser && (opener == nullptr || !opener->open(address))) {
    return fail(kBrowserUnavailable);
  }
  return std::move(started->answer);
}

Result<json::Value> cloud_device_poll(VaultHold& vault, const Caller& caller) {
  const EntryRules& entry = caller.rules();
  if (Result<void> open = check_login_vault(vault, entry); !open.ok()) return open.take_error();
  CodeCopy code;
  Result<bool> due = with_login(vault, caller, [&](std::optional<store::PendingDeviceLogin>& login) -> Result<bool> {
    if (!login) return fail(std::string(entry.cloud_no_login));
    if (login->deadline_ms <= now_unix_ms()) return fail(std::string(entry.cloud_login_expired));
    if (!cloud::take_poll_turn(*login, platform::steady_now())) return false;
    code.text = login->device_code;
    return true;
  });
  if (!due.ok()) return due.take_error();
  if (!*due) return cloud::pending_answer();  // ahead of the service's pace: nothing sent
  Result<cloud::PollOutcome> polled = cloud::poll_device_token(code.text);
  if (!polled.ok()) return polled.take_error();
  if (polled->pending) {
    note_pace(vault, caller, code.text, polled->code);
    return std::move(*polled->pending);
  }
  return with_login(vault, caller, [&](std::optional<store::PendingDeviceLogin>& login) -> Result<json::Value> {
    if (!login || login->device_code != code.text) return fail(cloud::kLoginCancelled);
    // A session the vault could not take leaves the login pending.
    if (Result<void> kept = keep_session(vault, caller, *polled->session.get()); !kept.ok())
      return kept.take_error();
    login.reset();
    return cloud::connected_answer();
  });
}

Result<json::Value> cloud_request(VaultHold& vault, const EntryRules& entry, std::string_view path,
                                  const std::optional<json::Value>& body) {
  // An unknown path is refused before the vault is touched.
  if (!cloud::is_page_cloud_path(path)) return fail(cloud::kBadCloudPath);
  Result<cloud::HeldSession> session = vault.with(
      [&](store::VaultSession& s) { return cloud::take_page_session(s, path, entry.cloud_not_signed_in); });
  if (!session.ok()) return session.take_error();
  Result<json::Value> reply = cloud::call_cloud_api(path, body, session->token());
  session->clear();
  if (!reply.ok()) return reply;
  // The vault may have locked while the request was out; its reply goes.
  Result<void> unlocked = vault.with([](store::VaultSession& s) { return s.require_unlocked(); });
  if (!unlocked.ok()) return unlocked.take_error();
  return reply;
}

Result<void> cloud_logout(VaultHold& vault, const Caller& caller) {
  // First, so even a failing sign-out cancels a sign-in in progress.
  Result<bool> cleared =
      with_login(vault, caller, [](std::optional<store::PendingDeviceLogin>& login) -> Result<bool> {
        login.reset();
        return true;
      });
  if (!cleared.ok()) return cleared.take_error();
  Result<cloud::HeldSession> removed =
      vault.with([](store::VaultSession& session) { return take_stored_session(session); });
  if (!removed.ok()) return removed.take_error();
  // The vault no longer holds the session, whatever the service answers.
  return cloud::sign_out_cloud(std::move(*removed));
}

Result<void> open_payment_page(UrlOpener* opener, std::string_view url) {
  if (Result<void> allowed = cloud::check_payment_url(url); !allowed.ok()) return allowed;
  if (opener == nullptr || !opener->open(url)) return fail("无法打开付款页面");
  return {};
}

}  // namespace tarnu::commands
