#include "sync/sync_transport.hpp"

#include <sodium.h>

#include <charconv>
#include <thread>

#include "platform/random.hpp"
#include "platform/secret.hpp"
#include "platform/url.hpp"

namespace tarnu::sync {
namespace {

constexpr const char* kTooLarge = "同步文件过大";

// Ill-formed UTF-8 (overlong forms, surrogates, past U+10FFFF, cut
// sequences) is refused.
bool is_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (*p >= 0xC2 && *p <= 0xDF) {
      length = 2;
    } else if (*p >= 0xE0 && *p <= 0xEF) {
      length = 3;
      if (*p == 0xE0) low = 0xA0;
      if (*p == 0xED) high = 0x9F;
    } else if (*p >= 0xF0 && *p <= 0xF4) {
      length = 4;
      if (*p == 0xF0) low = 0x90;
      if (*p == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (size_t i = 2; i < length; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += length;
  }
  return true;
}

platform::HttpHeader basic_credentials(const Config& config) {
  std::string pair = config.username + ":" + config.password;
  std::string encoded(sodium_base64_encoded_len(pair.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(pair.data()), pair.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(encoded.size() - 1);  // the terminating zero
  platform::wipe_string(pair);
  platform::HttpHeader header = platform::authorization_header("Basic", encoded);
  platform::wipe_string(encoded);
  return header;
}

// The request to the stored address, serialised as the URL parser writes
// it (the same resource; libcurl refuses raw spaces and non-ASCII), with
// the target's authorisation.
platform::HttpRequest request_to(const Config& config, std::string method) {
  platform::HttpRequest request;
  request.method = std::move(method);
  std::optional<platform::Url> url = platform::parse_url(config.url);
  request.url = url ? url->href() : config.url;
  request.headers.push_back(config.kind == "server" ? platform::authorization_header("Bearer", config.password)
                                                    : basic_credentials(config));
  return request;
}

std::optional<size_t> declared_length(const platform::HttpResponse& response) {
  std::optional<std::string> value = response.header("Content-Length");
  if (!value) return std::nullopt;
  size_t length = 0;
  auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (error == std::errc::result_out_of_range) return SIZE_MAX;
  if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return length;
}

// A PUT's answer other than 2xx and 412. WebDAV answers 409 to a PUT whose
// parent collection does not exist.
std::string upload_refusal(const Config& config, long status) {
  if (status == 409 && config.kind == "webdav") return "WebDAV 文件夹不存在，请先在服务器上创建该文件夹";
  return "WebDAV 上传返回 " + std::to_string(status);
}

constexpr const char* kIgnoresPreconditions = "WebDAV 服务器忽略条件写入，无法保护并发修改";
constexpr const char* kNoStrongTag = "WebDAV 未提供强 ETag，无法保护并发修改";

// One PUT of the probe under one precondition, which must create it
// (`creates`) or be refused with 412.
Result<void> put_probe(const platform::HttpClient& client, const Config& probe, const char* header,
                       const char* value, bool creates) {
  platform::HttpRequest request = request_to(probe, "PUT");
  request.headers.push_back({"Content-Type", "text/plain"});
  request.headers.push_back({header, value});
  request.body = "Varnello checks that this server honours conditional writes.";
  platform::HttpSendResult sent = client.send(std::move(request));
  auto* response = std::get_if<platform::HttpResponse>(&sent);
  if (response == nullptr) return fail(kUploadUnconfirmed);
  const long status = response->status();
  const bool created = status >= 200 && status <= 299;
  if (!created && status != 412) return fail(upload_refusal(probe, status));
  if (created != creates) return fail(kIgnoresPreconditions);
  return {};
}

// A GET of the file at the target's address, its body left unread.
platform::HttpSendResult get_file(const platform::HttpClient& client, const Config& config) {
  platform::HttpRequest request = request_to(config, "GET");
  request.headers.push_back({"Accept-Encoding", "identity"});
  return client.send(std::move(request));
}

bool is_weak_etag(std::string_view tag) { return tag.starts_with("W/"); }

// A 2xx reply whose tag is weak: Apache's answer for a file written
// within the last second.
bool weakly_tagged(const platform::HttpSendResult& sent) {
  const auto* response = std::get_if<platform::HttpResponse>(&sent);
  if (response == nullptr || response->status() < 200 || response->status() > 299) return false;
  std::optional<std::string> tag = response->header("ETag");
  return tag && is_weak_etag(*tag);
}

// A GET of the file; a 2xx answered with a weak tag (the file is new) is
// asked once more when it has settled, `settles` after `dated`: the
// moment the server may have dated the file.
platform::HttpSendResult get_settled(const platform::HttpClient& client, const Config& config,
                                     std::chrono::steady_clock::time_point dated,
                                     std::chrono::milliseconds settles) {
  platform::HttpSendResult sent = get_file(client, config);
  if (weakly_tagged(sent)) {
    sent = platform::HttpSendError{};  // the first connection closes, its body unread
    std::this_thread::sleep_until(dated + settles);
    sent = get_file(client, config);
  }
  return sent;
}

Result<void> check_probe(const platform::HttpClient& client, const Config& probe) {
  if (Result<void> stale = put_probe(client, probe, "If-Match", "\"never-matches\"", false); !stale.ok()) {
    return stale;
  }
  if (Result<void> created = put_probe(client, probe, "If-None-Match", "*", true); !created.ok()) return created;
  const auto created_at = std::chrono::steady_clock::now();
  if (Result<void> again = put_probe(client, probe, "If-None-Match", "*", false); !again.ok()) return again;
  platform::HttpSendResult sent = get_settled(client, probe, created_at, kWeakTagSettles);
  auto* response = std::get_if<platform::HttpResponse>(&sent);
  if (response == nullptr) return fail("连接失败，稍后自动重试");
  const long status = response->status();
  if (status < 200 || status > 299) return fail("WebDAV 返回 " + std::to_string(status));
  if (!is_strong_etag(response->header("ETag").value_or(std::string()))) return fail(kNoStrongTag);
  return {};
}

}  // namespace

bool is_strong_etag(std::string_view tag) {
  if (tag.empty() || tag.front() != '"' || tag.back() != '"') return false;
  for (char c : tag) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

Result<platform::HttpClient> build_sync_http_client(const SyncNetwork& network) {
  if (!platform::init_http().ok()) return fail("同步网络不可用");
  platform::HttpClientOptions options;
  // One bound for the whole request; no connection time-out of its own.
  options.connect_timeout = std::chrono::milliseconds(0);
  options.total_timeout = network.timeout;
  options.max_redirects = 0;
  options.ca_file = network.ca_file;
  return platform::HttpClient(std::move(options));
}

Result<std::string> read_sync_response_body(platform::HttpResponse& response) {
  if (std::optional<size_t> length = declared_length(response); length && *length > kMaxSyncBodyBytes) {
    return fail(kTooLarge);
  }
  Result<std::string> body = response.read_body(kMaxSyncBodyBytes);
  if (!body.ok()) return fail("同步下载失败");
  if (body->size() > kMaxSyncBodyBytes) return fail(kTooLarge);
  if (!is_utf8(*body)) return fail("远端文件编码无效");
  return body;
}

Result<std::optional<RemoteFile>> fetch_remote_file(const platform::HttpClient& client, const Config& config,
                                                    std::chrono::milliseconds weak_tag_settles) {
  // The server dates a request when it arrives, so the wait is counted
  // from the first request's start, not from its answer.
  platform::HttpSendResult sent = get_settled(client, config, std::chrono::steady_clock::now(), weak_tag_settles);
  auto* response = std::get_if<platform::HttpResponse>(&sent);
  if (response == nullptr) return fail("连接失败，稍后自动重试");
  const long status = response->status();
  if (status == 401 && config.kind == "server") return fail("服务器登录已过期，请重新连接");
  if (status == 404) return std::optional<RemoteFile>();
  if (status < 200 || status > 299) return fail("WebDAV 返回 " + std::to_string(status));
  // Tested before any body byte is read: an untagged reply is never
  // downloaded, however long.
  std::optional<std::string> etag = response->header("ETag");
  if (!etag || !is_strong_etag(*etag)) return fail(kNoStrongTag);
  Result<std::string> body = read_sync_response_body(*response);
  if (!body.ok()) return body.take_error();
  return std::optional<RemoteFile>(RemoteFile{std::move(*body), std::move(*etag)});
}

Result<void> upload_remote_file(const platform::HttpClient& client, const Config& config, std::string text,
                                const std::optional<std::string>& etag) {
  platform::HttpRequest request = request_to(config, "PUT");
  request.headers.push_back({"Content-Type", "application/json"});
  if (etag) {
    request.headers.push_back({"If-Match", *etag});
  } else {
    request.headers.push_back({"If-None-Match", "*"});
  }
  request.body = std::move(text);
  platform::HttpSendResult sent = client.send(std::move(request));
  auto* response = std::get_if<platform::HttpResponse>(&sent);
  if (response == nullptr) return fail(kUploadUnconfirmed);
  const long status = response->status();
  if (status == 412) return fail("远端又有更新，请重试同步");
  if (status < 200 || status > 299) return fail(upload_refusal(config, status));
  return {};
}

Result<void> check_conditional_writes(const platform::HttpClient& client, const Config& config,
                                      std::string_view device) {
  Config probe = config;
  probe.url += ".check-" + std::string(device);
  // A probe of this device's that a check cut short left behind would
  // answer the creating PUT with 412: removed first (a 404 is no failure).
  (void)client.send(request_to(probe, "DELETE"));
  Result<void> verdict = check_probe(client, probe);
  // Also after a failure: a server that ignored If-Match created it.
  (void)client.send(request_to(probe, "DELETE"));
  return verdict;
}

std::string new_probe_id() {
  unsigned char id[8];
  platform::random_bytes({id, sizeof id});
  char hex[sizeof id * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, id, sizeof id);
  return hex;
}

}  // namespace tarnu::sync
