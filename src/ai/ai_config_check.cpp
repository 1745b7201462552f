#include "ai/ai_config_check.hpp"

#include <optional>
#include <string>

#include "platform/unicode.hpp"
#include "platform/url.hpp"

#ifndef TARNU_CLOUD_BASE_URL
#define TARNU_CLOUD_BASE_URL "https://cloud.varnello.app"
#endif

namespace tarnu::ai {
namespace {

constexpr size_t kMaxModelBytes = 200;
constexpr size_t kMaxApiKeyBytes = 8192;

constexpr const char* kInvalidConfig = "模型配置无效";
constexpr const char* kCloudFixed = "官网云服务使用固定地址，不接受自定义 Key";
constexpr const char* kInvalidAddress = "模型地址无效";
constexpr const char* kNeedHttps = "远程模型需使用 HTTPS；本机模型可使用 HTTP";
constexpr const char* kLocalFixed = "Tarnu Local 使用固定本机地址和已支持的小模型";

bool known_kind(std::string_view kind) {
  return kind == "local" || kind == "cloud" || kind == "ollama" || kind == "openai-compatible";
}

bool known_response_format(std::string_view format) {
  return format == "prompt" || format == "json_schema" || format == "json_object";
}

// Plain http is allowed only to this machine; the host text is the parser's
// normalised form, so "LOCALHOST" counts as "localhost".
bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

#ifdef TARNU_TEST_SEAMS
namespace {
// Set once by a test before any model call; read-only afterwards.
std::string& cloud_base_url_seam() {
  static std::string url;
  return url;
}
}  // namespace

Result<void> set_cloud_base_url_for_tests(std::string url) {
  // The same rule as the build setting: an https origin, no trailing "/".
  if (url.rfind("https://", 0) != 0 || url.back() == '/') return fail("测试云地址必须是 https 源");
  cloud_base_url_seam() = std::move(url);
  return {};
}

std::string_view cloud_base_url() {
  const std::string& seam = cloud_base_url_seam();
  return seam.empty() ? std::string_view(TARNU_CLOUD_BASE_URL) : std::string_view(seam);
}
#else
std::string_view cloud_base_url() { return TARNU_CLOUD_BASE_URL; }
#endif

Result<void> validate_ai_config(const AiConfig& config) {
  if (!known_kind(config.kind)) return fail(kInvalidConfig);
  if (platform::is_blank(config.model) || config.model.size() > kMaxModelBytes) return fail(kInvalidConfig);
  if (config.api_key.size() > kMaxApiKeyBytes) return fail(kInvalidConfig);
  if (!known_response_format(config.response_format)) return fail(kInvalidConfig);

  // The cloud service is reached only at its own address with its own model;
  // a user key there would be sent to the maker's service, so none is taken.
  if (config.kind == "cloud" &&
      (config.base_url != cloud_base_url() || config.model != kCloudModel || !config.api_key.empty())) {
    return fail(kCloudFixed);
  }

  std::optional<platform::Url> url = platform::parse_url(config.base_url);
  if (!url) return fail(kInvalidAddress);

  // Credentials, queries and fragments in a base address would leak into
  // every request path or log line; remote models must be reached over TLS.
  const bool has_host = url->host.has_value() && !url->host->empty();
  if (!has_host || !url->username.empty() || !url->password.empty() || url->query.has_value() ||
      url->fragment.has_value()) {
    return fail(kNeedHttps);
  }
  const bool scheme_ok = url->scheme == "https" || (url->scheme == "http" && is_loopback_host(*url->host));
  if (!scheme_ok) return fail(kNeedHttps);

  if (config.kind == "local" &&
      (without_trailing_slashes(config.base_url) != kLocalBaseUrl ||
       (config.model != kLocalModelSmall && config.model != kLocalModelDefault) || !config.api_key.empty())) {
    return fail(kLocalFixed);
  }
  return {};
}

}  // namespace tarnu::ai
