/*
 * Turns date text at fixed positions into checked calendar values, and such values back into text
 * or seconds. Both parsers go through read_date for the first ten bytes and settle the rest of the
 * length themselves. A failure is an empty optional with no reason given. to_utc and
 * format_ymd_date check no ranges, so they rely on fields like those the parsers produce.
 */
#include "platform/time.hpp"

#include <cstdio>
#include <ctime>

namespace tarnu::platform {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` ASCII digits at `pos`.
std::optional<unsigned> read_digits(std::string_view text, size_t pos, size_t count) {
  // The bounds are checked before a byte is read, so a short text is refused, not overrun.
  if (pos + count > text.size()) return std::nullopt;
  unsigned value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

// YYYY-MM-DD at the start of the text (exactly ten bytes are read).
std::optional<CivilDate> read_date(std::string_view text) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto year = read_digits(text, 0, 4);
  const auto month = read_digits(text, 5, 2);
  const auto day = read_digits(text, 8, 2);
  if (!year || !month || !day) return std::nullopt;
  if (*month < 1 || *month > 12) return std::nullopt;
  // The month is checked first, as days_in_month answers 0 outside 1 to 12. 2023-02-29 fails here,
  // since February 2023 gives 28.
  if (*day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  return CivilDate{static_cast<int64_t>(*year), *month, *day};
}

}  // namespace

bool is_leap_year(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

std::optional<CivilDate> parse_ymd_date(std::string_view text) {
  if (text.size() != 10) return std::nullopt;
  return read_date(text);
}

// date-time = full-date ("T" / "t") partial-time time-offset, where
// partial-time = HH:MM:SS[.fraction] and time-offset = "Z" / "z" / ±HH:MM.
std::optional<DateTime> parse_rfc3339(std::string_view text) {
  DateTime result;
  const auto date = read_date(text);
  // Twenty bytes is the shortest form, 19 up to the seconds plus a "Z", so the fixed positions
  // below need no further bounds checks.
  if (!date || text.size() < 20) return std::nullopt;
  result.date = *date;
  if (text[10] != 'T' && text[10] != 't') return std::nullopt;
  const auto hour = read_digits(text, 11, 2);
  const auto minute = read_digits(text, 14, 2);
  const auto second = read_digits(text, 17, 2);
  if (!hour || !minute || !second || text[13] != ':' || text[16] != ':') return std::nullopt;
  // Second 60 is accepted at any hour and minute, not just where a leap second was inserted.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  result.hour = *hour;
  result.minute = *minute;
  result.second = *second;
  size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const size_t start = pos;
    uint32_t nanos = 0;
    while (pos < text.size() && is_digit(text[pos])) {
      // Digits past the ninth are below a nanosecond and are dropped.
      if (pos - start < 9) nanos = nanos * 10 + static_cast<uint32_t>(text[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".5" reads as 5 and is multiplied by ten eight
    // times, giving 500000000. Nine digits at most keep the value within 32 bits.
    for (size_t digits = pos - start; digits < 9; ++digits) nanos *= 10;
    result.nanos = nanos;
  }
  if (pos >= text.size()) return std::nullopt;
  const char sign = text[pos];
  if (sign == 'Z' || sign == 'z') {
    if (pos + 1 != text.size()) return std::nullopt;
    return result;
  }
  if (sign != '+' && sign != '-') return std::nullopt;
  // The exact length is tested first, which puts pos + 3 inside the text and refuses anything
  // after the offset.
  if (pos + 6 != text.size() || text[pos + 3] != ':') return std::nullopt;
  const auto offset_hour = read_digits(text, pos + 1, 2);
  const auto offset_minute = read_digits(text, pos + 4, 2);
  if (!offset_hour || !offset_minute || *offset_hour > 23 || *offset_minute > 59) {
    return std::nullopt;
  }
  // "+05:30" gives 330, and "-00:00" gives 0 just as "Z" does.
  const int offset = static_cast<int>(*offset_hour * 60 + *offset_minute);
  result.offset_minutes = sign == '-' ? -offset : offset;
  return result;
}

UtcTime to_utc(const DateTime& time) {
  const int64_t days = days_from_civil(time.date.year, time.date.month, time.date.day);
  // The offset is east of UTC and so subtracted: 01:00 at +02:00 is 23:00 UTC on the day before.
  const int64_t seconds = days * 86400 + time.hour * 3600 + time.minute * 60 + time.second -
                          static_cast<int64_t>(time.offset_minutes) * 60;
  return UtcTime{seconds, time.nanos};
}

std::string format_ymd_date(const CivilDate& date) {
  char buffer[32];
  const int length = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u", static_cast<long long>(date.year),
                                   date.month, date.day);
  return std::string(buffer, static_cast<size_t>(length));
}

CivilDate local_today() {
  const std::time_t now = static_cast<std::time_t>(utc_now().seconds);
  std::tm local{};
  localtime_r(&now, &local);
  // The tm fields count years from 1900 and months from 0.
  return CivilDate{static_cast<int64_t>(local.tm_year) + 1900, static_cast<unsigned>(local.tm_mon + 1),
                   static_cast<unsigned>(local.tm_mday)};
}

}  // namespace tarnu::platform
