// Calendar dates and RFC 3339 date-times read from text, and today's date.
//
// parse_ymd_date reads the %Y-%m-%d pattern strictly: four-digit year,
// two-digit month and day, joined by hyphens, the whole text, a date that
// exists. parse_rfc3339 reads an RFC 3339 date-time with its offset.
// local_today reads the clock of platform/clock.hpp. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"

namespace tarnu::platform {

struct DateTime {
  CivilDate date{};
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;  // 60 for a leap second
  uint32_t nanos = 0;
  int offset_minutes = 0;  // east of UTC; "Z" is 0
};

bool is_leap_year(int64_t year);
unsigned days_in_month(int64_t year, unsigned month);

std::optional<CivilDate> parse_ymd_date(std::string_view text);
std::optional<DateTime> parse_rfc3339(std::string_view text);

// The instant a date-time names (a leap second counts as the next second).
UtcTime to_utc(const DateTime& time);

// YYYY-MM-DD, the year written with at least four digits.
std::string format_ymd_date(const CivilDate& date);

// The current date in the local time zone of the process.
CivilDate local_today();

}  // namespace tarnu::platform
