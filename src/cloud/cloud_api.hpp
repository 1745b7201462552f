// The one gateway to the maker's cloud service: call_cloud_api sends one
// request to one of the 13 cloud paths (a body makes it a POST, none a
// GET, an optional bearer token), over a new client each time, following
// no redirect, and answers the reply's JSON or one fixed or service text.
// Also the page's rule for its 9 paths (proxy_cloud_request for the local
// web entry, the same steps for the window). No state; any thread; blocks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domain/cloud_session.hpp"
#include "json/value.hpp"
#include "platform/result.hpp"
#include "store/vault_session.hpp"

namespace tarnu::cloud {

inline constexpr std::string_view kDeviceCodePath = "/api/auth/device/code";
inline constexpr std::string_view kDeviceTokenPath = "/api/auth/device/token";
inline constexpr std::string_view kSessionPath = "/api/auth/get-session";
inline constexpr std::string_view kSignOutPath = "/api/auth/sign-out";
inline constexpr std::string_view kFeaturesPath = "/api/features";
inline constexpr std::string_view kAiPath = "/api/account/ai";

inline constexpr const char* kBadCloudPath = "云接口无效";
inline constexpr const char* kCloudSendFailed = "云连接中断；重试相同请求不会重复扣费";
inline constexpr const char* kCloudNotJson = "官网未返回有效数据";
// The page rule's refusal without an active session, per entry.
inline constexpr const char* kWebNotSignedIn = "请先在设置中登录官网账户";
inline constexpr const char* kWindowNotSignedIn = "请先在设置中登录官网云账户";

inline constexpr size_t kMaxCloudBodyBytes = 262144;
inline constexpr size_t kMaxCloudReplyBytes = 1048576;

// Which device-flow code of a refused token reply became {"pending": true}.
enum class DeviceFlowCode { None, AuthorizationPending, SlowDown };

// The session's token as sent, or none.
using BearerToken = std::optional<std::string_view>;

// `mapped`, when given, learns which device-flow code was mapped (None
// for every other outcome).
Result<json::Value> call_cloud_api(std::string_view path, const std::optional<json::Value>& body, BearerToken token,
                                   DeviceFlowCode* mapped = nullptr);

bool is_cloud_path(std::string_view path);
// The current UTC time in Unix milliseconds (sessions' and logins' unit).
int64_t unix_ms_now();
bool is_page_cloud_path(std::string_view path);

// A stored session (or none) whose token is zeroed when it is dropped.
class HeldSession {
 public:
  HeldSession() = default;
  explicit HeldSession(std::optional<domain::CloudSession> session);
  HeldSession(HeldSession&& other) noexcept;
  HeldSession& operator=(HeldSession&& other) noexcept;
  HeldSession(const HeldSession&) = delete;
  HeldSession& operator=(const HeldSession&) = delete;
  ~HeldSession() { clear(); }

  // nullptr when none is held.
  const domain::CloudSession* get() const { return present_ ? &session_ : nullptr; }
  BearerToken token() const;
  void clear();

 private:
  bool present_ = false;
  domain::CloudSession session_;
};

// Zeros a session's token (the value itself stays).
void wipe_session(domain::CloudSession& session);

// The page rule's steps 1 to 4 on a vault held by the caller: the path, the
// unlocked vault, its stored session, and an active one unless the path is
// "/api/features" (else `not_signed_in`).
Result<HeldSession> take_page_session(store::VaultSession& session, std::string_view path,
                                      std::string_view not_signed_in);

// The local web entry's cloud_request, the vault held throughout, network
// call included: the page rule, the call, and require_unlocked again after
// a successful reply.
Result<json::Value> proxy_cloud_request(store::VaultSession& session, std::string_view path,
                                        const std::optional<json::Value>& body);

}  // namespace tarnu::cloud
