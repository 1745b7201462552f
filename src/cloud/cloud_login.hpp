// The device-code sign-in (OAuth 2.0 device authorization grant) as both
// entries share it: the start request and its checks per entry, the token
// poll with the session request, the polling pace (the service's interval,
// raised by each "slow_down", kept in the PendingDeviceLogin; its bounds
// also the sync server sign-in's) and the sign-out request; the commands
// of both entries are written over them in commands. Network calls go
// through call_cloud_api; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_api.hpp"
#include "json/record.hpp"
#include "platform/steady_clock.hpp"
#include "store/vault_session.hpp"

namespace tarnu::cloud {

inline constexpr const char* kLoginCancelled = "设备登录已取消";

// The device-code grant's polling pace, for every device-code sign-in
// (RFC 8628): 5 s unless the reply names a longer interval (§3.2), 5 s
// more for each "slow_down" (§3.5); a longer one than 15 minutes is not
// waited.
inline constexpr const char* kDeviceCodeGrant = "urn:ietf:params:oauth:grant-type:device_code";
inline constexpr std::chrono::seconds kDeviceFlowLeastInterval{5};
inline constexpr std::chrono::seconds kDeviceFlowLongestInterval{900};
inline constexpr std::chrono::seconds kDeviceFlowSlowDownStep{5};

// The interval a device-code reply names ("interval"), within those bounds.
std::chrono::seconds device_flow_interval(const json::Value& reply);
// The interval after a "slow_down": one step longer, at most the longest.
std::chrono::seconds slowed_down_interval(std::chrono::seconds interval);

// What a start answers the page: "interval" is always 5 (the page's own
// pace); the local web entry adds the verification page's address.
struct CloudLoginStart {
  uint64_t expires_in = 0;
  uint32_t interval = 5;
  std::string user_code;
  std::optional<std::string> verification_url;
};

constexpr auto json_record_of(json::RecordTag<CloudLoginStart>) {
  using namespace json;
  return record<CloudLoginStart>(
      "CloudLoginStart", key<U64>("expiresIn", &CloudLoginStart::expires_in),
      key<U32>("interval", &CloudLoginStart::interval), key<Text>("userCode", &CloudLoginStart::user_code),
      key<OptionalText>("verificationUrl", &CloudLoginStart::verification_url).optional().omit_when_none());
}

enum class LoginEntry { Window, LocalWeb };

// A checked device-code reply: the new pending login (deadline and pace
// set from now) and what the page is told.
struct StartedLogin {
  store::PendingDeviceLogin login;
  CloudLoginStart answer;
};

// Sends the start request and checks the reply by the entry's rules.
Result<StartedLogin> request_device_code(LoginEntry entry);

// The service's verification page for `user_code`.
std::string verification_url(std::string_view user_code);

// The pace: whether a token request may go now. When it may, the next one
// is reserved (so a second poll racing this one sends nothing).
bool take_poll_turn(store::PendingDeviceLogin& login, platform::SteadyTime now);
// A "slow_down" reply lengthens the interval by 5 s from this request on
// (up to 15 minutes).
void note_device_flow_code(store::PendingDeviceLogin& login, DeviceFlowCode code);

// One token poll: the service's pending answer unchanged, or the finished
// sign-in's session (its token zeroed on drop).
struct PollOutcome {
  std::optional<json::Value> pending;
  DeviceFlowCode code = DeviceFlowCode::None;
  HeldSession session;
};

// Sends the token request for `device_code` and, once a token arrives,
// the session request; checks both replies.
Result<PollOutcome> poll_device_token(std::string_view device_code);

// Ends `session` at the service; nothing is sent without one.
Result<void> sign_out_cloud(HeldSession session);

// {"pending": true} as the page reads it, sent for a poll ahead of its turn.
json::Value pending_answer();
json::Value connected_answer();

}  // namespace tarnu::cloud
