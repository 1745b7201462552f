// Whether a text is one of a fixed set of the system's words: the kinds,
// statuses and types a record may name. The sets are short and constant,
// so a scan in order is all it takes. Pure; any thread.
#pragma once

#include <algorithm>
#include <span>
#include <string_view>

namespace tarnu::platform {

// one_of("DONE", kEventStatuses), for a std::array<std::string_view, N> or
// any other contiguous list of words.
inline bool one_of(std::string_view text, std::span<const std::string_view> words) {
  return std::ranges::find(words, text) != words.end();
}

}  // namespace tarnu::platform
