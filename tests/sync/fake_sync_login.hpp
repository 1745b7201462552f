// The sign-in endpoints of the fake self-hosted sync server: the device
// authorization grant for the client "varnello-sync" and the ticket
// exchange "/api/sync/connect", both handing out the server's own bearer
// token. The token endpoint keeps RFC 8628's pace on the test's steady clock:
// a request sooner than the interval after the code was handed out or the last
// request gets "slow_down" and a 5 s longer interval. A test may queue one-shot replies per path, approve
// the sign-in, and read every request with its steady-clock time.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/steady_clock.hpp"

namespace tarnu::sync::testing {

inline constexpr const char* kFakeSyncDeviceCode = "sync-device-1";
inline constexpr const char* kFakeSyncUserCode = "WXYZ-5678";
inline constexpr const char* kFakeSyncTicket = "sync-ticket-1";
inline constexpr const char* kDeviceCodePath = "/api/auth/device/code";
inline constexpr const char* kDeviceTokenPath = "/api/auth/device/token";
inline constexpr const char* kConnectPath = "/api/sync/connect";

struct LoginReply {
  int status = 200;
  std::string body = "{}";
};

struct LoginRequest {
  std::string path;
  std::string body;
  std::string authorization;
  std::string content_type;
  platform::SteadyTime at{};
};

class SyncLoginEndpoints {
 public:
  void attach(httplib::Server& server, const std::string& token) {
    token_ = token;
    for (const char* path : {kDeviceCodePath, kDeviceTokenPath, kConnectPath}) {
      server.Post(path, [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    }
  }

  // The interval the device-code reply names (none: left out).
  void set_interval(std::optional<int> seconds) {
    std::lock_guard lock(mutex_);
    interval_ = seconds;
    pace_ = std::max(5, seconds.value_or(5));
  }
  // The user confirmed the code at the server's page.
  void approve() {
    std::lock_guard lock(mutex_);
    approved_ = true;
  }
  void queue(const std::string& path, LoginReply reply) {
    std::lock_guard lock(mutex_);
    once_[path].push_back(std::move(reply));
  }
  std::vector<LoginRequest> requests_of(const std::string& path) {
    std::lock_guard lock(mutex_);
    std::vector<LoginRequest> of;
    for (const LoginRequest& r : requests_) {
      if (r.path == path) of.push_back(r);
    }
    return of;
  }

 private:
  static std::string member_text(const json::Value& body, std::string_view key) {
    const json::Value* found = body.is_object() ? body.as_object().find(key) : nullptr;
    return found != nullptr && found->is_string() ? found->as_string() : std::string();
  }
  static std::string text(std::string_view s) {
    std::string out;
    json::append_string(out, s);
    return out;
  }

  // What the server answers without a queued reply.
  LoginReply standard_reply(const std::string& path, const json::Value& body, platform::SteadyTime at) {
    if (path == kDeviceCodePath) {
      if (member_text(body, "client_id") != "varnello-sync") return {400, R"({"error":"invalid_client"})"};
      // The interval counts from the moment the code is handed out.
      last_poll_ = at;
      std::string reply = std::string(R"({"device_code":")") + kFakeSyncDeviceCode + R"(","user_code":")" +
                          kFakeSyncUserCode + R"(","expires_in":600)";
      if (interval_) reply += ",\"interval\":" + std::to_string(*interval_);
      return {200, reply + "}"};
    }
    if (path == kDeviceTokenPath) {
      if (member_text(body, "device_code") != kFakeSyncDeviceCode) return {400, R"({"error":"expired_token"})"};
      const bool early = last_poll_ && at - *last_poll_ < std::chrono::seconds(pace_);
      last_poll_ = at;
      if (early) {
        pace_ += 5;
        return {400, R"({"error":"slow_down"})"};
      }
      if (!approved_) return {400, R"({"error":"authorization_pending"})"};
      return {200, R"({"access_token":)" + text(token_) + R"(,"token_type":"Bearer"})"};
    }
    // The ticket exchange.
    if (member_text(body, "ticket") != kFakeSyncTicket || member_text(body, "name") != "官网账户设备") {
      return {403, R"({"message":"票据无效或已用过"})"};
    }
    return {200, R"({"token":)" + text(token_) + "}"};
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    const platform::SteadyTime at = platform::steady_now();
    requests_.push_back(LoginRequest{req.path, req.body, req.get_header_value("Authorization"),
                                     req.get_header_value("Content-Type"), at});
    LoginReply reply;
    auto once = once_.find(req.path);
    if (once != once_.end() && !once->second.empty()) {
      reply = std::move(once->second.front());
      once->second.pop_front();
      if (req.path == kDeviceTokenPath) {
        last_poll_ = at;
        // A scripted "slow_down" raises the server's own pace as well.
        if (reply.body.find("slow_down") != std::string::npos) pace_ += 5;
      }
    } else {
      Result<json::Value> body = json::parse_value(req.body);
      reply = standard_reply(req.path, body.ok() ? *body : json::Value(), at);
    }
    res.status = reply.status;
    res.set_content(reply.body, "application/json");
  }

  std::mutex mutex_;
  std::string token_;
  std::optional<int> interval_;
  int pace_ = 5;
  bool approved_ = false;
  std::optional<platform::SteadyTime> last_poll_;
  std::map<std::string, std::deque<LoginReply>> once_;
  std::vector<LoginRequest> requests_;
};

}  // namespace tarnu::sync::testing
