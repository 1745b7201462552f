// Shared by the fuzz targets of records: a fixed clock, so that defaults
// made from the time (createdAt, say) are equal on every read of an input
// and a record read twice compares equal; and a check that aborts, which
// libFuzzer reports as a finding.
#pragma once

#include <cstdlib>

#include "platform/clock.hpp"

namespace tarnu::fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

// Sets the clock at the first call; later calls do nothing.
inline void fix_clock() {
  static const bool set = [] {
    platform::set_clock_for_testing([] { return platform::UtcTime{1'700'000'000, 0}; });
    return true;
  }();
  (void)set;
}

}  // namespace tarnu::fuzz
