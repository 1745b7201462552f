#include "domain/cloud_session.hpp"

#include "platform/unicode.hpp"

namespace tarnu::domain {
namespace {

constexpr const char* kBrokenSession = "云会话损坏，请重新登录";

// A token goes into an Authorization header: a control character there
// would split or corrupt the request.
bool has_control_character(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = platform::next_code_point(text, pos);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

}  // namespace

Result<void> check_cloud_session(const CloudSession& session) {
  if (session.token.size() < 20 || session.token.size() > 8192 || has_control_character(session.token) ||
      session.email.size() > 320 || session.expires_at <= 0) {
    return fail(kBrokenSession);
  }
  return {};
}

}  // namespace tarnu::domain
