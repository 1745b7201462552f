#include "sync/sync_settings.hpp"

#include <cstdlib>

#include "platform/secret.hpp"
#include "platform/unicode.hpp"
#include "platform/unmoved_text.hpp"
#include "platform/url.hpp"
#include "store/sealed_files.hpp"
#include "sync/sync_transport.hpp"

namespace tarnu::sync {
namespace {

constexpr const char* kDamaged = "同步设置损坏";
constexpr const char* kBadUrl = "WebDAV 地址无效";
constexpr const char* kNeedsHttps = "WebDAV 需要 HTTPS；本机可用 HTTP。填写不含账号密码的文件地址。";
constexpr const char* kNeedsPassword = "请输入 WebDAV 应用密码";
constexpr const char* kBadServer = "服务器地址无效";
constexpr const char* kServerNeedsHttps = "填写服务器 IP＋端口或域名，远程连接需要 HTTPS";
constexpr size_t kMaxUsernameBytes = 500;
constexpr size_t kMaxPasswordBytes = 8192;

// Plain http only to this machine, named as the parsed URL names it (so
// "http://127.1/" is local too).
bool allowed_scheme(const platform::Url& url) {
  if (url.scheme == "https") return true;
  if (url.scheme != "http") return false;
  const std::string& host = *url.host;
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

bool has_plain_host(const platform::Url& url) {
  return url.host.has_value() && !url.host->empty() && !url.has_credentials() && !url.query && !url.fragment;
}

// configure_sync's trim and file-name steps, which the environment step
// repeats to compare a stored address with the variable's.
std::string stored_form_of(std::string_view url) {
  std::string trimmed(platform::trim_white_space(url));
  if (!trimmed.empty() && trimmed.back() == '/') trimmed += kDefaultSyncFileName;
  return trimmed;
}

std::optional<std::string> valid_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (platform::to_valid_utf8(text) != text) return std::nullopt;
  return text;
}

}  // namespace

Result<std::optional<State>> load_sync_state(const store::VaultSession& session) {
  Result<std::optional<platform::SecretBytes>> sealed = store::read_sealed_file(session, store::kSyncName);
  if (!sealed.ok()) return sealed.take_error();
  if (!sealed->has_value()) return std::optional<State>();
  // The plaintext is a SecretBytes: wiped over its whole buffer when it
  // goes out of scope here.
  platform::SecretBytes plain = std::move(**sealed);
  Result<State> state = read_state_json(plain.text());
  if (!state.ok()) return fail(kDamaged);
  return std::optional<State>(std::move(*state));
}

Result<store::SealedContent> seal_sync_state(const store::VaultSession& session, const State& state) {
  // The text holds the password and the baseline: written without moving.
  static std::atomic<size_t> largest{0};
  std::string plain = platform::write_unmoved(largest, kMaxSyncBodyBytes + (size_t{1} << 20),
                                              [&](std::string& into) { write_state_json(into, state); });
  Result<store::SealedContent> sealed =
      store::seal_file(session, store::kSyncName, {reinterpret_cast<const uint8_t*>(plain.data()), plain.size()});
  platform::wipe_string(plain);
  return sealed;
}

Result<void> save_sync_state(const store::VaultSession& session, const State& state) {
  Result<store::SealedContent> sealed = seal_sync_state(session, state);
  if (!sealed.ok()) return sealed.take_error();
  return store::write_sealed_content(session, *sealed);
}

bool same_sync_target(const Config& config, const State& stored) {
  return config.kind == stored.config.kind && config.url == stored.config.url &&
         config.username == stored.config.username;
}

Result<SyncStatus> configure_sync(store::VaultSession& session, Config config) {
  if (Result<void> unlocked = session.require_unlocked(); !unlocked.ok()) return unlocked.take_error();
  config.url = std::string(platform::trim_white_space(config.url));
  if (config.kind != "webdav" && config.kind != "server") return fail("同步类型无效");
  std::optional<platform::Url> parsed = platform::parse_url(config.url);
  if (!parsed) return fail(kBadUrl);
  if (!has_plain_host(*parsed) || !allowed_scheme(*parsed) || config.username.size() > kMaxUsernameBytes ||
      config.password.size() > kMaxPasswordBytes) {
    return fail(kNeedsHttps);
  }
  config.url = stored_form_of(config.url);

  Result<std::optional<State>> stored = load_sync_state(session);
  if (!stored.ok()) return stored.take_error();
  State next;
  if (stored->has_value() && same_sync_target(config, **stored)) {
    State& old = **stored;
    if (config.password.empty()) config.password = old.config.password;
    next.baseline = std::move(old.baseline);
    next.last_sync = std::move(old.last_sync);
    // The same server at the same address: its check still holds, and so
    // does what an unfinished run against it was about to do.
    next.checked = std::move(old.checked);
    next.pending = std::move(old.pending);
  } else if (config.password.empty()) {
    return fail(kNeedsPassword);
  }
  // The device's probe id outlives a change of target: a probe left on
  // the old server still carries it. A WebDAV target gets one before any
  // check can leave a probe behind.
  if (stored->has_value()) next.device = std::move((*stored)->device);
  if (!next.device && config.kind == "webdav") next.device = new_probe_id();
  next.config = std::move(config);

  if (Result<void> saved = save_sync_state(session, next); !saved.ok()) return saved.take_error();
  return build_sync_status(next, {});
}

Result<SyncStatus> read_sync_status(const store::VaultSession& session) {
  Result<std::optional<State>> stored = load_sync_state(session);
  if (!stored.ok()) return stored.take_error();
  if (!stored->has_value()) return SyncStatus{};
  std::vector<std::string> conflicts = (*stored)->conflicts;
  return build_sync_status(**stored, std::move(conflicts));
}

Result<std::string> normalise_server_url(std::string_view text) {
  std::string address(platform::trim_white_space(text));
  if (address.find("://") == std::string::npos) address = "https://" + address;
  std::optional<platform::Url> parsed = platform::parse_url(address);
  if (!parsed) return fail(kBadServer);
  if (!has_plain_host(*parsed) || parsed->pathname() != "/" || !allowed_scheme(*parsed)) {
    return fail(kServerNeedsHttps);
  }
  std::string origin = parsed->scheme + "://" + *parsed->host;
  // The parser drops the scheme's default port.
  if (parsed->port) origin += ":" + std::to_string(*parsed->port);
  return origin;
}

SyncEnvironment::~SyncEnvironment() {
  if (access_token) platform::wipe_string(*access_token);
}

SyncEnvironment process_sync_environment() {
  return SyncEnvironment{valid_variable("VARNELLO_SELF_SYNC_URL"), valid_variable("VARNELLO_ACCESS_TOKEN")};
}

Result<void> apply_sync_environment(store::VaultSession& session, const SyncEnvironment& environment) {
  if (!environment.self_sync_url) return {};
  const std::string& url = *environment.self_sync_url;
  Result<std::optional<State>> stored = load_sync_state(session);
  if (!stored.ok()) return stored.take_error();
  // Compared in the form configure_sync stores, so a padded or "/"-ended
  // variable still finds its own target and a rotated token replaces the
  // stored one.
  if (stored->has_value()) {
    const Config& target = (*stored)->config;
    if (target.kind != "server" || target.url != stored_form_of(url)) return {};
  }
  if (!environment.access_token) return fail("服务器密钥缺失");
  Result<SyncStatus> configured =
      configure_sync(session, Config("server", url, "", *environment.access_token, true));
  if (!configured.ok()) return configured.take_error();
  return {};
}

Result<void> apply_sync_environment(store::VaultSession& session) {
  return apply_sync_environment(session, process_sync_environment());
}

}  // namespace tarnu::sync
