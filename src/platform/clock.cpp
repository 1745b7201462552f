/*
 * Supplies the current UTC time as whole seconds plus nanoseconds, converts between day counts and
 * calendar dates, and prints an instant as text. utc_now uses a replaceable source guarded by
 * clock_mutex and falls back to the system clock when none is set. format_rfc3339 splits an
 * instant into a day and a second of that day, and gets the date from civil_from_days.
 */
#include "platform/clock.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

namespace tarnu::platform {
namespace {

std::mutex clock_mutex;
std::shared_ptr<const ClockSource> test_source;

UtcTime system_now() {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  const auto nanos_total = duration_cast<nanoseconds>(since_epoch).count();
  int64_t seconds = nanos_total / 1'000'000'000;
  int64_t nanos = nanos_total % 1'000'000'000;
  // Division truncates toward zero, so an instant before 1970 can leave a negative remainder.
  // Borrowing a second restores the range: -1 ns becomes seconds -1, nanos 999,999,999.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    seconds -= 1;
  }
  return UtcTime{seconds, static_cast<uint32_t>(nanos)};
}

}  // namespace

UtcTime utc_now() {
  std::shared_ptr<const ClockSource> source;
  {
    std::lock_guard<std::mutex> lock(clock_mutex);
    // The copied pointer keeps the source alive if another thread replaces it, and lets it run
    // after the lock is released.
    source = test_source;
  }
  return source ? (*source)() : system_now();
}

// Howard Hinnant's days_from_civil / civil_from_days, exact for every
// proleptic Gregorian date.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  // Years start on 1 March here, so the leap day comes last and month lengths follow one formula.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 2000-03-01, era is 5 and doe is 0, giving 5 * 146097 - 719468 = 11017.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

CivilDate civil_from_days(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{static_cast<int64_t>(yoe) + era * 400 + (month <= 2), month, day};
}

std::string format_rfc3339(UtcTime time) {
  constexpr int64_t kMin = -62135596800;  // 0001-01-01T00:00:00Z
  constexpr int64_t kMax = 253402300799;  // 9999-12-31T23:59:59Z
  int64_t seconds = time.seconds < kMin ? kMin : (time.seconds > kMax ? kMax : time.seconds);
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Before 1970 the remainder may be negative: second -1 becomes day -1, rest 86399, printed as
  // 1969-12-31T23:59:59.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  const CivilDate date = civil_from_days(days);
  char buffer[48];
  int length = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02d:%02d:%02d",
                             static_cast<long long>(date.year), date.month, date.day, static_cast<int>(rest / 3600),
                             static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  const uint32_t nanos = time.nanos % 1'000'000'000;
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      length += std::snprintf(buffer + length, sizeof buffer - length, ".%03u", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      length += std::snprintf(buffer + length, sizeof buffer - length, ".%06u", nanos / 1'000);
    } else {
      length += std::snprintf(buffer + length, sizeof buffer - length, ".%09u", nanos);
    }
  }
  std::string text(buffer, static_cast<size_t>(length));
  text += "+00:00";
  return text;
}

void set_clock_for_testing(ClockSource source) {
  std::lock_guard<std::mutex> lock(clock_mutex);
  // An empty function is stored as null, so utc_now need test only the pointer.
  test_source = source ? std::make_shared<const ClockSource>(std::move(source)) : nullptr;
}

}  // namespace tarnu::platform
