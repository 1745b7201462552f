// The cloud account's login session as the vault holds it beside a
// snapshot (never part of the snapshot's JSON form), and its soundness
// check, which snapshot validation runs last.
//
// check_cloud_session is pure and answers success or "云会话损坏，请重新登录".
#pragma once

#include <cstdint>
#include <string>

#include "platform/result.hpp"

namespace tarnu::domain {

struct CloudSession {
  std::string token;
  std::string email;
  int64_t expires_at = 0;
  friend bool operator==(const CloudSession&, const CloudSession&) = default;
};

// token 20 to 8192 bytes without C0 or C1 control characters, email at most
// 320 bytes, expires_at above 0.
Result<void> check_cloud_session(const CloudSession& session);

}  // namespace tarnu::domain
