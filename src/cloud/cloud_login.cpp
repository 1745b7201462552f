/*
 * Runs the device-code login against the cloud service: it obtains a code pair, paces the polls,
 * and trades the device code for a session. request_device_code builds the pending login with its
 * deadline and pace; take_poll_turn is asked before each poll_device_token, and
 * note_device_flow_code is given the code that poll reported. A finished poll also looks up the
 * account's email address, so a session is handed out only when both replies pass their checks.
 * Tokens travel in HeldSession, which zeroes them on drop.
 */
#include "cloud/cloud_login.hpp"

#include <algorithm>

#include "cloud/cloud_settings.hpp"
#include "platform/secret.hpp"

namespace tarnu::cloud {
namespace {

constexpr const char* kClientId = "varnello-desktop";
constexpr size_t kMaxDeviceCodeBytes = 500;
constexpr size_t kMaxUserCodeBytes = 16;
constexpr uint64_t kMaxLoginSeconds = 900;
constexpr uint64_t kMaxSessionSeconds = 2678400;  // 31 days

// The error texts of one entry's start checks, so both entries share one sequence of checks in
// request_device_code.
struct StartTexts {
  const char* device_code_missing;
  const char* device_code_bad;
  const char* user_code_missing;
  const char* user_code_bad;
  // Whether a code that is present but empty is accepted; a missing one is refused either way.
  bool empty_codes_pass;
};

constexpr StartTexts kWindowStart{"设备码缺失", "设备响应无效", "设备显示码缺失", "设备响应无效", true};
constexpr StartTexts kWebStart{"设备码无效", "设备码无效", "设备显示码无效", "设备显示码无效", false};

// An integer from `least` to `most`; a number with a fraction never is.
std::optional<uint64_t> integer_in(const json::Value* value, uint64_t least, uint64_t most) {
  // A negative number, a text or a missing member gives nothing, just like a number out of range.
  if (value == nullptr || !value->is_u64()) return std::nullopt;
  uint64_t n = value->as_u64();
  if (n < least || n > most) return std::nullopt;
  return n;
}

bool user_code_characters(std::string_view code) {
  // Plain ASCII ranges keep the result independent of the locale. An empty code passes here, so
  // the caller tests for emptiness separately.
  return std::all_of(code.begin(), code.end(), [](char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

json::Value one_member(const char* key, json::Value value) {
  json::Object object;
  object.insert(key, std::move(value));
  return json::Value(std::move(object));
}

// Holds its own copy of the device code, which poll_device_token zeroes after sending.
json::Value token_request(std::string_view device_code) {
  json::Object object;
  object.insert("client_id", json::Value(kClientId));
  object.insert("device_code", json::Value(device_code));
  object.insert("grant_type", json::Value(kDeviceCodeGrant));
  return json::Value(std::move(object));
}

}  // namespace

std::chrono::seconds device_flow_interval(const json::Value& reply) {
  const json::Value* given = json::find_member(reply, "interval");
  if (given == nullptr || !given->is_u64()) return kDeviceFlowLeastInterval;
  // Capped while still unsigned, so a huge number cannot overflow the signed seconds. A reply of 2
  // gives 5 s, 7 stays 7 s, and 5000 gives 900 s.
  const uint64_t seconds =
      std::min<uint64_t>(given->as_u64(), static_cast<uint64_t>(kDeviceFlowLongestInterval.count()));
  return std::max(kDeviceFlowLeastInterval, std::chrono::seconds(seconds));
}

std::chrono::seconds slowed_down_interval(std::chrono::seconds interval) {
  // 5 s becomes 10 s, and 898 s becomes 900 s, not 903 s.
  return std::min(interval + kDeviceFlowSlowDownStep, kDeviceFlowLongestInterval);
}

// The code is appended without escaping, so it must hold only characters that fit a query as they
// are; request_device_code lets through letters, digits and "-".
std::string verification_url(std::string_view user_code) {
  return std::string(cloud_base_url()) + "/device?user_code=" + std::string(user_code);
}

json::Value pending_answer() { return one_member("pending", json::Value(true)); }
json::Value connected_answer() { return one_member("connected", json::Value(true)); }

Result<StartedLogin> request_device_code(LoginEntry entry) {
  const StartTexts& texts = entry == LoginEntry::Window ? kWindowStart : kWebStart;
  Result<json::Value> reply =
      call_cloud_api(kDeviceCodePath, one_member("client_id", json::Value(kClientId)), std::nullopt);
  if (!reply.ok()) return reply.take_error();

  const json::Value* device_code = json::find_member(*reply, "device_code");
  if (device_code == nullptr || !device_code->is_string()) return fail(texts.device_code_missing);
  const json::Value* user_code = json::find_member(*reply, "user_code");
  if (user_code == nullptr || !user_code->is_string()) return fail(texts.user_code_missing);
  const std::string& device = device_code->as_string();
  const std::string& user = user_code->as_string();
  if (device.size() > kMaxDeviceCodeBytes || (device.empty() && !texts.empty_codes_pass)) {
    return fail(texts.device_code_bad);
  }
  if (user.size() > kMaxUserCodeBytes || !user_code_characters(user) || (user.empty() && !texts.empty_codes_pass)) {
    return fail(texts.user_code_bad);
  }
  std::optional<uint64_t> expires_in = integer_in(json::find_member(*reply, "expires_in"), 1, kMaxLoginSeconds);
  if (!expires_in) return fail("设备有效期无效");

  StartedLogin started;
  // The deadline is wall-clock Unix time in milliseconds (900 s adds 900000), while the polling
  // pace below uses the steady clock, which clock changes do not move.
  started.login = store::PendingDeviceLogin(device, unix_ms_now() + static_cast<int64_t>(*expires_in) * 1000);
  started.login.poll_interval = device_flow_interval(*reply);
  // The first poll waits a full interval too; poll_interval must be set before this line.
  started.login.next_poll = platform::steady_now() + started.login.poll_interval;
  started.answer.expires_in = *expires_in;
  started.answer.user_code = user;
  return started;
}

bool take_poll_turn(store::PendingDeviceLogin& login, platform::SteadyTime now) {
  if (now < login.next_poll) return false;
  // Counted from `now`, not from the old turn, so a late poll does not earn a quick second one.
  // With a 5 s interval, a poll at 100 reserves 105, and one at 104 is refused.
  login.next_poll = now + login.poll_interval;
  return true;
}

void note_device_flow_code(store::PendingDeviceLogin& login, DeviceFlowCode code) {
  if (code != DeviceFlowCode::SlowDown) return;
  login.poll_interval = slowed_down_interval(login.poll_interval);
  // The next turn was already reserved with the old interval, so it moves as well: a poll at 100
  // had reserved 105, which becomes 110, matching the new 10 s interval.
  login.next_poll += kDeviceFlowSlowDownStep;
}

Result<PollOutcome> poll_device_token(std::string_view device_code) {
  PollOutcome outcome;
  std::optional<json::Value> body = token_request(device_code);
  Result<json::Value> reply = call_cloud_api(kDeviceTokenPath, body, std::nullopt, &outcome.code);
  // Zeroed before the reply is checked, so the copy is wiped on failure as well as success.
  platform::wipe_string(body->as_object().find("device_code")->as_string());
  if (!reply.ok()) return reply.take_error();
  const json::Value* pending = json::find_member(*reply, "pending");
  // `pending` must be the boolean true; with false or another type the reply is read as a finished
  // login.
  if (pending != nullptr && pending->is_bool() && pending->as_bool()) {
    outcome.pending = std::move(*reply);
    return outcome;
  }

  json::Value* token = json::find_member(*reply, "access_token");
  if (token == nullptr || !token->is_string()) return fail("云会话缺失");
  std::optional<uint64_t> expires_in = integer_in(json::find_member(*reply, "expires_in"), 1, kMaxSessionSeconds);
  if (!expires_in) {
    // The token is not yet in a HeldSession here, so this early return has to zero it itself.
    platform::wipe_string(token->as_string());
    return fail("云会话有效期无效");
  }
  // The email and expiry are placeholders: this session exists to lend its token to the next
  // request and to zero it on each return below.
  HeldSession session(domain::CloudSession{std::move(token->as_string()), {}, 0});
  platform::wipe_string(token->as_string());

  Result<json::Value> account = call_cloud_api(kSessionPath, std::nullopt, session.token());
  if (!account.ok()) return account.take_error();
  const json::Value* user = json::find_member(*account, "user");
  const json::Value* email = user != nullptr ? json::find_member(*user, "email") : nullptr;
  if (email == nullptr || !email->is_string()) return fail("云账户缺失");
  domain::CloudSession finished{session.get()->token, email->as_string(),
                                unix_ms_now() + static_cast<int64_t>(*expires_in) * 1000};
  outcome.session = HeldSession(std::move(finished));
  return outcome;
}

// Taken by value, so the caller gives up the session and its token is zeroed on return, even when
// the service refuses.
Result<void> sign_out_cloud(HeldSession session) {
  if (!session.get()) return {};
  // The empty object makes this a POST; without a body it would go out as a GET.
  Result<json::Value> reply = call_cloud_api(kSignOutPath, json::Value(json::Object()), session.token());
  if (!reply.ok()) return reply.take_error();
  return {};
}

}  // namespace tarnu::cloud
