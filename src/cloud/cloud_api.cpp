/*
 * Sends JSON requests to a closed list of cloud paths and turns each outcome into either parsed
 * JSON or one error text. call_cloud_api does the network work, while take_page_session decides
 * whether a page request may go out and with which stored session. proxy_cloud_request joins the
 * two and checks the vault lock once more before handing a reply on. HeldSession carries the
 * bearer token between these steps and zeroes it on drop, so it must outlive the call that borrows
 * its token.
 */
#include "cloud/cloud_api.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include "cloud/cloud_settings.hpp"
#include "platform/clock.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/http_client.hpp"
#include "platform/secret.hpp"
#include "platform/unicode.hpp"

namespace tarnu::cloud {
namespace {

constexpr const char* kCannotBuildClient = "无法建立云连接";
constexpr const char* kBodyTooLarge = "云请求过大";
constexpr const char* kReplyUnreadable = "云响应读取失败";
constexpr const char* kReplyTooLarge = "云响应过大";
constexpr const char* kRefused = "云请求失败，请登录或稍后重试";
constexpr size_t kMaxErrorChars = 500;

// Paths a page may ask for. is_page_cloud_path compares whole strings, so a path with a query
// string or a trailing slash is refused.
constexpr std::array<std::string_view, 9> kPagePaths = {kFeaturesPath,
                                                        kAiPath,
                                                        "/api/account/model",
                                                        "/api/account/portal",
                                                        "/api/account/balance",
                                                        "/api/account/servers",
                                                        "/api/account/checkout",
                                                        "/api/account/sync-ticket",
                                                        "/api/account/servers/remove"};
// Sign-in and sign-out paths, which only the application's own code may call: is_cloud_path
// accepts them, take_page_session does not.
constexpr std::array<std::string_view, 4> kApplicationPaths = {kDeviceCodePath, kDeviceTokenPath, kSessionPath,
                                                               kSignOutPath};

// The first `count` Unicode scalar values of valid UTF-8 text.
std::string first_chars(const std::string& text, size_t count) {
  // pos moves by whole code points, so the cut never splits a multi-byte character; 500 three-byte
  // characters keep 1500 bytes.
  size_t pos = 0;
  for (size_t taken = 0; taken < count && pos < text.size(); ++taken) platform::next_code_point(text, pos);
  return text.substr(0, pos);
}

// A refused reply's own text: a text `message` (even empty), else a text
// `error_description`, else the general refusal. `error` is never shown.
std::string refusal_text(const json::Value& reply) {
  for (std::string_view key : {std::string_view("message"), std::string_view("error_description")}) {
    const json::Value* text = json::find_member(reply, key);
    // A `message` that is not text is passed over: {"message": 7, "error_description": "x"} gives
    // "x".
    if (text != nullptr && text->is_string()) return first_chars(text->as_string(), kMaxErrorChars);
  }
  return kRefused;
}

// Only the two codes that mean "keep polling" are mapped. Another code, or an `error` that is not
// text, gives None, and the caller then treats the reply as an ordinary refusal.
DeviceFlowCode device_flow_code(const json::Value& reply) {
  const json::Value* error = json::find_member(reply, "error");
  if (error == nullptr || !error->is_string()) return DeviceFlowCode::None;
  if (error->as_string() == "authorization_pending") return DeviceFlowCode::AuthorizationPending;
  if (error->as_string() == "slow_down") return DeviceFlowCode::SlowDown;
  return DeviceFlowCode::None;
}

}  // namespace

int64_t unix_ms_now() {
  platform::UtcTime now = platform::utc_now();
  // Nanoseconds are cut, not rounded: 1 s and 999999999 ns give 1999 ms.
  return now.seconds * 1000 + static_cast<int64_t>(now.nanos / 1000000);
}

bool is_page_cloud_path(std::string_view path) {
  return std::find(kPagePaths.begin(), kPagePaths.end(), path) != kPagePaths.end();
}

bool is_cloud_path(std::string_view path) {
  return is_page_cloud_path(path) ||
         std::find(kApplicationPaths.begin(), kApplicationPaths.end(), path) != kApplicationPaths.end();
}

Result<json::Value> call_cloud_api(std::string_view path, const std::optional<json::Value>& body, BearerToken token,
                                   DeviceFlowCode* mapped) {
  // Reset before the first return, so a caller that reuses the variable never reads the code of an
  // earlier call.
  if (mapped != nullptr) *mapped = DeviceFlowCode::None;
  if (!is_cloud_path(path)) return fail(kBadCloudPath);

  CloudClientSettings settings = cloud_client_settings();
  if (!platform::init_http().ok()) return fail(kCannotBuildClient);
  platform::HttpClientOptions options;
  options.total_timeout = path == kAiPath ? settings.ai_request_timeout : settings.request_timeout;
  // Connecting may not take longer than the whole request: with a total of 2 s, a 10 s connect
  // limit becomes 2 s.
  options.connect_timeout = std::min(settings.connect_timeout, options.total_timeout);
  // No redirect is followed, so the bearer token is sent to the cloud origin alone.
  options.max_redirects = 0;
  options.https_only = true;
  options.ca_file = settings.ca_file;
  // A new client for every call: nothing survives it.
  platform::HttpClient client(std::move(options));

  platform::HttpRequest request;
  request.url = std::string(cloud_base_url()) + std::string(path);
  // An absent body and an empty object differ: none leaves the request a GET, while an empty
  // object is sent as a POST of "{}".
  if (body) {
    request.body = json::to_compact_text(*body);
    // The limit counts bytes of the compact text, not characters; exactly 262144 bytes still pass,
    // and a larger body is refused before anything is sent.
    if (request.body.size() > kMaxCloudBodyBytes) return fail(kBodyTooLarge);
    request.method = "POST";
    request.headers.push_back({"Content-Type", "application/json"});
  }
  if (token) request.headers.push_back(platform::authorization_header("Bearer", *token));

  platform::HttpSendResult sent = client.send(std::move(request));
  if (std::holds_alternative<platform::HttpSendError>(sent)) return fail(kCloudSendFailed);
  platform::HttpResponse& response = std::get<platform::HttpResponse>(sent);
  Result<std::string> text = response.read_body(kMaxCloudReplyBytes);
  if (!text.ok()) return fail(kReplyUnreadable);
  if (text->size() > kMaxCloudReplyBytes) return fail(kReplyTooLarge);
  Result<json::Value> reply = json::parse_value(*text);
  // Parsed before the status is looked at, because a refusal's text is read from the JSON too. An
  // HTML error page therefore gives kCloudNotJson whatever its status.
  if (!reply.ok()) return fail(kCloudNotJson);

  long status = response.status();
  if (status >= 200 && status <= 299) return reply;
  // A login still waiting for the user arrives as a refused reply. Here it becomes a success with
  // {"pending": true}, so pollers need not tell it from an error text; `mapped` keeps the
  // difference between waiting and slowing down.
  if (path == kDeviceTokenPath) {
    DeviceFlowCode code = device_flow_code(*reply);
    if (code != DeviceFlowCode::None) {
      if (mapped != nullptr) *mapped = code;
      json::Object pending;
      pending.insert("pending", json::Value(true));
      return json::Value(std::move(pending));
    }
  }
  return fail(refusal_text(*reply));
}

void wipe_session(domain::CloudSession& session) { platform::wipe_string(session.token); }

HeldSession::HeldSession(std::optional<domain::CloudSession> session) {
  if (session) {
    session_ = std::move(*session);
    present_ = true;
    // A moved-from string may still hold its characters, as short strings are stored inside the
    // object, so the parameter's token is zeroed as well.
    wipe_session(*session);
  }
}

HeldSession::HeldSession(HeldSession&& other) noexcept
    : present_(other.present_), session_(std::move(other.session_)) {
  // Clears what the move left behind and marks `other` as holding none; its present_ flag would
  // otherwise stay true.
  other.clear();
}

HeldSession& HeldSession::operator=(HeldSession&& other) noexcept {
  // Without this test a self-move would wipe the very token it is meant to keep.
  if (this != &other) {
    clear();
    present_ = other.present_;
    session_ = std::move(other.session_);
    other.clear();
  }
  return *this;
}

// The view points into session_, so it is valid only until this object is cleared, moved from or
// destroyed.
BearerToken HeldSession::token() const {
  if (!present_) return std::nullopt;
  return std::string_view(session_.token);
}

void HeldSession::clear() {
  // Zeroed first: assigning the empty session may release the old buffer with the token still in
  // it.
  wipe_session(session_);
  session_ = domain::CloudSession{};
  present_ = false;
}

Result<HeldSession> take_page_session(store::VaultSession& session, std::string_view path,
                                      std::string_view not_signed_in) {
  // The path is checked before the vault is touched, so a bad path gives the same answer whether
  // the vault is locked or not.
  if (!is_page_cloud_path(path)) return fail(kBadCloudPath);
  if (Result<void> unlocked = session.require_unlocked(); !unlocked.ok()) return unlocked.take_error();
  Result<vault::Snapshot> snapshot = session.read_snapshot();
  if (!snapshot.ok()) return snapshot.take_error();
  HeldSession held(std::move(snapshot->cloud_session));
  // Moving out of an optional leaves it engaged; reset() makes the snapshot hold no session.
  snapshot->cloud_session.reset();
  // The features path goes on with no session or an expired one; a stored token is still sent with
  // it.
  if (path != kFeaturesPath) {
    // Equal to now is already over.
    if (!held.get() || held.get()->expires_at <= unix_ms_now()) return fail(std::string(not_signed_in));
  }
  return held;
}

Result<json::Value> proxy_cloud_request(store::VaultSession& session, std::string_view path,
                                        const std::optional<json::Value>& body) {
  Result<HeldSession> held = take_page_session(session, path, kWebNotSignedIn);
  if (!held.ok()) return held.take_error();
  // `held` stays alive in this function for the whole call, because token() only lends a view of
  // its string.
  Result<json::Value> reply = call_cloud_api(path, body, held->token());
  if (!reply.ok()) return reply;
  // The vault may have locked by its idle time meanwhile.
  if (Result<void> unlocked = session.require_unlocked(); !unlocked.ok()) return unlocked.take_error();
  // Reached only with the vault still unlocked; otherwise the reply is dropped and the lock error
  // is returned instead.
  return reply;
}

}  // namespace tarnu::cloud
