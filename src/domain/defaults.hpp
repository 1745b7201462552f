// The default makers that record readers call for absent keys: the current
// time, the default entity status and the default privacy. Each returns a
// new text and cannot fail; readers call them once per absent key, so no two
// keys or records share a result. now_rfc3339 reads the system's one clock
// (platform/clock.hpp), which tests set. Any thread.
#pragma once

#include <string>

namespace tarnu::domain {

// The current UTC time as YYYY-MM-DDTHH:MM:SS, a fraction of 3, 6 or 9
// digits only when the sub-second part is not zero, then "+00:00".
std::string now_rfc3339();

// "ACTIVE"
std::string default_entity_status();

// "PRIVATE"
std::string default_privacy();

}  // namespace tarnu::domain
