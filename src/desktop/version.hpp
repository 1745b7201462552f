// Semantic versions (major.minor.patch, optional "-" pre-release
// identifiers and "+" build metadata), as the package identity holds its
// version. Parsing is strict: no leading zeros in numbers, no empty
// identifiers, only [0-9A-Za-z-] in identifiers. Pure; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace tarnu::desktop {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  bool is_release() const { return pre_release.empty(); }
};

Result<Version> parse_version(std::string_view text);

// Precedence: numbers, then a release above any of its pre-releases, then
// the pre-release identifiers in order (numeric ones by value and below
// alphanumeric ones). Build metadata takes no part.
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace tarnu::desktop
