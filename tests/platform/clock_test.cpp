/*
 * Pins the text form of UTC times, the conversion between day numbers and civil dates, and the
 * replaceable source behind utc_now. The first two only convert given values; a test source stays
 * in force after it is set, so its test ends by putting the system clock back.
 */
#include "platform/clock.hpp"

#include <gtest/gtest.h>

namespace tarnu::platform {
namespace {

TEST(FormatRfc3339, FractionUsesFewestExactDigitGroups) {
  struct Case {
    UtcTime time;
    const char* text;
  } cases[] = {
      {{0, 0}, "1970-01-01T00:00:00+00:00"},
      {{1'700'000'000, 0}, "2023-11-14T22:13:20+00:00"},
      {{1'700'000'000, 500'000'000}, "2023-11-14T22:13:20.500+00:00"},
      {{1'700'000'000, 1'000}, "2023-11-14T22:13:20.000001+00:00"},
      {{1'700'000'000, 100}, "2023-11-14T22:13:20.000000100+00:00"},
      {{951'782'400, 0}, "2000-02-29T00:00:00+00:00"},  // leap day
      {{253'402'300'799, 0}, "9999-12-31T23:59:59+00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_rfc3339(c.time), c.text);
  }
}

TEST(CivilDays, RoundTripAcrossCenturies) {
  // About 2190 years either side of 1970; the step of 997 keeps month and day varying between
  // samples.
  for (int64_t days = -800'000; days < 800'000; days += 997) {
    const CivilDate date = civil_from_days(days);
    EXPECT_EQ(days_from_civil(date.year, date.month, date.day), days);
  }
}

TEST(Clock, TestSourceReplacesSystemClock) {
  set_clock_for_testing([] { return UtcTime{42, 7}; });
  EXPECT_EQ(utc_now(), (UtcTime{42, 7}));
  set_clock_for_testing(nullptr);
  EXPECT_GT(utc_now().seconds, 1'600'000'000);
}

}  // namespace
}  // namespace tarnu::platform
