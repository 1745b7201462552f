/*
 * Checks the strict parsing of dates and RFC 3339 date-times, the conversion to UTC, and the local
 * calendar date. The parsers run over tables of accepted and refused texts. The local date depends
 * on two process-wide settings, the test clock and the TZ variable, so that test fixes both and
 * puts them back afterwards.
 */
#include "platform/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tarnu::platform {
namespace {

// Century years are leap only when divisible by 400, so 2000-02-29 exists and 1900-02-29 does not.
// "+026-02-28" has the right length, so its sign must be refused as a non-digit.
TEST(ParseYmdDate, AcceptsOnlyExistingDatesInTheStrictPattern) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"2026-02-28", true},
      {"2024-02-29", true},
      {"2000-02-29", true},
      {"2026-12-31", true},
      {"0001-01-01", true},
      {"2026-02-29", false},
      {"1900-02-29", false},
      {"2026-02-30", false},
      {"2026-04-31", false},
      {"2026-13-01", false},
      {"2026-00-10", false},
      {"2026-01-00", false},
      {"2026/02/28", false},
      {"28.02.2026", false},
      {"2026-2-28", false},
      {"2026-02-28 ", false},
      {" 2026-02-28", false},
      {"2026-02-28T00:00:00Z", false},
      {"", false},
      {"20260228", false},
      {"+026-02-28", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_ymd_date(c.text).has_value(), c.valid) << c.text;
  }
}

// The offset is required, second 60 is allowed for leap seconds but 61 is not, and a fraction may
// run past nine digits.
TEST(ParseRfc3339, AcceptsDateTimesWithOffsets) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"2026-02-28T10:00:00+08:00", true},  {"2026-02-28T10:00:00Z", true},
      {"2026-02-28t10:00:00z", true},       {"2026-02-28T10:00:00.123456789123-05:30", true},
      {"2016-12-31T23:59:60Z", true},       {"2026-02-28", false},
      {"2026-02-28T10:00:00", false},       {"2026-02-28T10:00Z", false},
      {"2026-02-28 10:00:00Z", false},      {"2026-02-28T24:00:00Z", false},
      {"2026-02-28T10:60:00Z", false},      {"2026-02-28T10:00:61Z", false},
      {"2026-02-28T10:00:00.Z", false},     {"2026-02-28T10:00:00+0800", false},
      {"2026-02-28T10:00:00+24:00", false}, {"2026-02-30T10:00:00Z", false},
      {"2026-02-28T10:00:00Z ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_rfc3339(c.text).has_value(), c.valid) << c.text;
  }
}

TEST(ParseRfc3339, ReadsTheInstant) {
  const auto time = parse_rfc3339("2026-01-31T16:05:09.5+08:00");
  ASSERT_TRUE(time.has_value());
  // The fraction .5 is 500,000,000 ns and +08:00 is 480 minutes, so 16:05:09 becomes 08:05:09 in
  // UTC.
  EXPECT_EQ(time->nanos, 500'000'000u);
  EXPECT_EQ(time->offset_minutes, 480);
  EXPECT_EQ(format_rfc3339(to_utc(*time)), "2026-01-31T08:05:09.500+00:00");
}

// Sets TZ for one test and puts the previous value back.
class LocalTimeZone {
 public:
  explicit LocalTimeZone(const char* zone) {
    // The text is copied because the setenv below may invalidate the pointer from getenv.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~LocalTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      // A variable that was unset is removed again, since an empty TZ is not the same as none.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

TEST(LocalToday, ReadsTheClockInTheLocalZone) {
  set_clock_for_testing([] { return UtcTime{1'769'904'000, 0}; });  // 2026-02-01T00:00:00Z
  {
    LocalTimeZone zone("UTC");
    EXPECT_EQ(format_ymd_date(local_today()), "2026-02-01");
  }
  {
    LocalTimeZone zone("UTC+5");  // POSIX sign: five hours west of UTC
    // Midnight UTC is 19:00 of the day before in this zone.
    EXPECT_EQ(format_ymd_date(local_today()), "2026-01-31");
  }
  set_clock_for_testing(nullptr);
}

}  // namespace
}  // namespace tarnu::platform
