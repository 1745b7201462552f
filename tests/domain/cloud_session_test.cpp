#include "domain/cloud_session.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnu::domain {
namespace {

TEST(CheckCloudSession, TokenEmailAndExpiry) {
  const std::string token(20, 't');
  struct Case {
    CloudSession session;
    bool ok;
    const char* why;
  } cases[] = {
      {{token, "me@example.com", 1}, true, "smallest sound session"},
      {{std::string(8192, 't'), std::string(320, 'e'), 1'900'000'000}, true, "upper bounds"},
      {{token, "", 1}, true, "empty email"},
      {{std::string(19, 't'), "me@example.com", 1}, false, "token too short"},
      {{std::string(8193, 't'), "me@example.com", 1}, false, "token too long"},
      {{token + "\n", "me@example.com", 1}, false, "line feed in token"},
      {{token + "\x7f", "me@example.com", 1}, false, "DEL in token"},
      {{token + "\xC2\x85", "me@example.com", 1}, false, "C1 NEL in token"},
      {{token + "\xC2\xA0", "me@example.com", 1}, true, "no-break space is no control"},
      {{token, std::string(321, 'e'), 1}, false, "email too long"},
      {{token, "me@example.com", 0}, false, "expiry zero"},
      {{token, "me@example.com", -5}, false, "expiry negative"},
  };
  for (const Case& c : cases) {
    const auto result = check_cloud_session(c.session);
    EXPECT_EQ(result.ok(), c.ok) << c.why;
    if (!result.ok()) {
      EXPECT_EQ(result.error(), "云会话损坏，请重新登录") << c.why;
    }
  }
}

}  // namespace
}  // namespace tarnu::domain
