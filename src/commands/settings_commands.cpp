// Settings, status and page-opening bodies: the model settings, the cloud
// status, switching sync off, and the addresses the page asks the
// system browser to open.

#include <array>

#include "ai/ai_config_check.hpp"
#include "commands/app_paths.hpp"
#include "commands/command_bodies.hpp"
#include "commands/vault_frame.hpp"
#include "domain/checks.hpp"
#include "store/sealed_files.hpp"

namespace tarnu::commands {
namespace {

constexpr const char* kBrowserFailed = "无法打开浏览器";
constexpr std::array<std::string_view, 6> kCloudPages = {"/login",   "/guide",   "/pricing",
                                                         "/account", "/privacy", "/refunds"};

bool open_with(UrlOpener* opener, std::string_view url) { return opener != nullptr && opener->open(url); }

}  // namespace

Result<vault::Snapshot> save_ai_config(VaultHold& vault, ai::AiConfig config) {
  // The settings are checked before any lock, so a locked vault still
  // answers the settings' own fault first.
  if (Result<void> valid = ai::validate_ai_config(config); !valid.ok()) return valid.take_error();
  return change_vault(vault, [&](vault::Snapshot& snapshot) -> Result<VaultChange> {
    snapshot.ai_config = std::move(config);
    return VaultChange{};
  });
}

Result<CloudStatus> cloud_status(VaultHold& vault) {
  return with_snapshot(vault, [](vault::Snapshot& snapshot) -> Result<CloudStatus> {
    std::optional<domain::CloudSession>& cloud = snapshot.cloud_session;
    if (!cloud) return CloudStatus{};
    // Equal to now is already over.
    CloudStatus status{cloud->expires_at > now_unix_ms(), cloud->email, cloud->expires_at};
    wipe_text(cloud->token);
    return status;
  });
}

Result<void> sync_disconnect(VaultHold& vault) {
  return vault.with([](store::VaultSession& session) -> Result<void> { return store::disable_sync(session); });
}

Result<void> open_vaultwarden(UrlOpener* opener, std::string_view reference) {
  if (Result<void> safe = domain::check_reference_url(reference); !safe.ok()) return safe;
  if (!open_with(opener, reference)) return fail("无法打开 Vaultwarden 引用");
  return {};
}

Result<void> web_open(WebState& web, UrlOpener* opener, const std::string& runtime_dir) {
  return web.with([&](std::optional<WebAccess>& access) -> Result<void> {
    if (!access) return fail("网页端口不可用，请检查 5011 是否已占用");
    std::string directory = runtime_dir;
    if (directory.empty()) {
      Result<std::string> data_dir = resolve_app_data_dir();
      if (!data_dir.ok()) return fail(kBrowserFailed);
      directory = user_runtime_dir(*data_dir);
    }
    // The token travels in the fragment, which the browser keeps to the
    // page, and reaches the browser only through a private file.
    std::string url = "http://localhost:" + std::to_string(access->port) + "/#access=" + access->token;
    bool opened = opener != nullptr && open_secret_url(*opener, directory, url);
    wipe_text(url);
    if (!opened) return fail(kBrowserFailed);
    return {};
  });
}

Result<void> cloud_open(UrlOpener* opener, std::string_view site, std::string_view path) {
  bool known = false;
  for (std::string_view page : kCloudPages) known = known || page == path;
  if (!known) return fail("官网页面无效");
  if (!open_with(opener, std::string(site) + std::string(path))) return fail(kBrowserFailed);
  return {};
}

Result<void> cancel_voice_transcription(AppState& state) {
  state.voice_cancel_generation->fetch_add(1);
  return {};
}

Result<void> open_voice_prerequisite(UrlOpener* opener, std::string_view download_page) {
  // Without an address (Linux) there is nothing to hand to the system.
  if (download_page.empty() || !open_with(opener, download_page)) {
    return fail("无法打开官方下载，请使用浏览器访问 Microsoft Visual C++ v14 下载页");
  }
  return {};
}

}  // namespace tarnu::commands
