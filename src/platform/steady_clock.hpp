// The monotonic clock of the idle lock.
//
// steady_now answers nanoseconds on a clock that only moves forward and is
// not changed by setting the system time. Tests replace its source with
// set_steady_clock_for_testing (nullptr returns to the system's monotonic
// clock). Thread-safe.
#pragma once

#include <chrono>
#include <functional>

namespace tarnu::platform {

using SteadyTime = std::chrono::nanoseconds;  // since an arbitrary, fixed start

SteadyTime steady_now();

using SteadySource = std::function<SteadyTime()>;
void set_steady_clock_for_testing(SteadySource source);

}  // namespace tarnu::platform
