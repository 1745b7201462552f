// The one clock of the system.
//
// Every rule that needs the current time reads it here, so that tests can
// set the time. set_clock_for_testing replaces the source for the whole
// process; pass nullptr to return to the system clock. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tarnu::platform {

// A UTC instant: whole seconds since 1970-01-01T00:00:00Z and the
// nanoseconds within that second (0 to 999,999,999).
struct UtcTime {
  int64_t seconds = 0;
  uint32_t nanos = 0;
  friend bool operator==(const UtcTime&, const UtcTime&) = default;
};

UtcTime utc_now();

// The instant in RFC 3339 form as the vault writes times:
// YYYY-MM-DDTHH:MM:SS, then a fraction of 3, 6 or 9 digits only when the
// sub-second part is not zero (the fewest that are exact), then "+00:00".
// Years before 1 or after 9999 are outside what the vault stores and are
// clamped to that range.
std::string format_rfc3339(UtcTime time);

// Days since 1970-01-01 for a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};
CivilDate civil_from_days(int64_t days);

using ClockSource = std::function<UtcTime()>;
void set_clock_for_testing(ClockSource source);

}  // namespace tarnu::platform
