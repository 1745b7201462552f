// write_unmoved: a text that holds secrets written without a copy left
// behind. A std::string that grows while it is written moves to larger
// storage and frees the old one unwiped; this writes into a reservation
// larger than the text is expected to be, copies the text out at its own
// size and wipes what the reservation used. The expectation is twice the
// largest text of that kind written so far, at least 1 MiB and at most
// `cap` (more than a text of that kind can be): a text that more than
// doubles past every earlier one may still move once. Any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>

#include "platform/secret.hpp"

namespace tarnu::platform {

// `write(std::string&)` appends the text; `largest` is the kind's record of
// its largest text, kept by the caller for the whole process.
template <class Write>
std::string write_unmoved(std::atomic<size_t>& largest, size_t cap, Write write) {
  constexpr size_t kLeast = size_t{1} << 20;
  const size_t expected = std::min(cap, std::max(kLeast, 2 * largest.load(std::memory_order_relaxed)));
  std::string reservation;
  reservation.reserve(expected);
  struct WipeUsed {
    std::string& text;
    ~WipeUsed() { wipe(text.data(), text.size()); }
  } wipe_used{reservation};
  write(reservation);
  size_t seen = largest.load(std::memory_order_relaxed);
  while (reservation.size() > seen && !largest.compare_exchange_weak(seen, reservation.size())) {
  }
  return std::string(reservation);
}

}  // namespace tarnu::platform
