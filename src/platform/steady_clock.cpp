/*
 * Reads time from one process-wide replaceable source, or from std::chrono::steady_clock while the
 * slot is empty.
 */
#include "platform/steady_clock.hpp"

#include <memory>
#include <mutex>

namespace tarnu::platform {
namespace {

std::mutex& source_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<SteadySource>& source_slot() {
  static std::shared_ptr<SteadySource> slot;
  return slot;
}

}  // namespace

SteadyTime steady_now() {
  std::shared_ptr<SteadySource> source;
  {
    std::lock_guard<std::mutex> lock(source_mutex());
    // The copy keeps the source alive if it is replaced meanwhile, and lets it run without the
    // mutex held.
    source = source_slot();
  }
  if (source) return (*source)();
  return std::chrono::duration_cast<SteadyTime>(std::chrono::steady_clock::now().time_since_epoch());
}

void set_steady_clock_for_testing(SteadySource source) {
  std::lock_guard<std::mutex> lock(source_mutex());
  source_slot() = source ? std::make_shared<SteadySource>(std::move(source)) : nullptr;
}

}  // namespace tarnu::platform
