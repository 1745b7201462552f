// write_unmoved: a text that holds secrets written without a copy left
// behind. A std::string that grows while it is written moves to larger
// storage and frees the old one unwiped; this writes into a reservation
// larger than the text can be, copies the text out at its own size and
// wipes what the reservation used. Untouched pages of the reservation are
// never made resident. Any thread.
#pragma once

#include <cstddef>
#include <string>

#include "platform/secret.hpp"

namespace tarnu::platform {

// `write(std::string&)` appends the text; `bound` is more than it can be.
template <class Write>
std::string write_unmoved(size_t bound, Write write) {
  std::string reservation;
  reservation.reserve(bound);
  struct WipeUsed {
    std::string& text;
    ~WipeUsed() { wipe(text.data(), text.size()); }
  } wipe_used{reservation};
  write(reservation);
  return std::string(reservation);
}

}  // namespace tarnu::platform
