// The default makers: the time text layout and one clock reading per call.
#include <gtest/gtest.h>

#include "domain/defaults.hpp"
#include "platform/clock.hpp"

namespace tarnu::domain {
namespace {

class Defaults : public ::testing::Test {
 protected:
  // Drops the override after each test, because the installed lambdas capture locals by reference
  // and those are gone once the test body returns.
  void TearDown() override { platform::set_clock_for_testing(nullptr); }
};

// The fraction has 0, 3, 6 or 9 digits, the shortest that loses nothing: 5'000 nanoseconds fit in
// six digits as .000005, while 500 need all nine.
TEST_F(Defaults, NowUsesTheFewestExactFractionDigits) {
  struct Case {
    uint32_t nanos;
    const char* text;
  } cases[] = {
      {0, "2023-11-14T22:13:20+00:00"},
      {5'000'000, "2023-11-14T22:13:20.005+00:00"},
      {5'000, "2023-11-14T22:13:20.000005+00:00"},
      {500, "2023-11-14T22:13:20.000000500+00:00"},
  };
  for (const Case& c : cases) {
    platform::set_clock_for_testing([&c] { return platform::UtcTime{1'700'000'000, c.nanos}; });
    EXPECT_EQ(now_rfc3339(), c.text);
  }
}

TEST_F(Defaults, EachCallReadsTheClockAnew) {
  int readings = 0;
  // Incrementing before the value is used makes the first reading second 1, so a cached time would
  // fail the second check.
  platform::set_clock_for_testing([&readings] { return platform::UtcTime{++readings, 0}; });
  EXPECT_EQ(now_rfc3339(), "1970-01-01T00:00:01+00:00");
  EXPECT_EQ(now_rfc3339(), "1970-01-01T00:00:02+00:00");
}

TEST_F(Defaults, StatusAndPrivacy) {
  EXPECT_EQ(default_entity_status(), "ACTIVE");
  EXPECT_EQ(default_privacy(), "PRIVATE");
}

}  // namespace
}  // namespace tarnu::domain
