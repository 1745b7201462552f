/*
 * Supplies defaults for absent record keys: two fixed words and a fresh clock reading per call.
 */
#include "domain/defaults.hpp"

#include "platform/clock.hpp"

namespace tarnu::domain {

std::string now_rfc3339() { return platform::format_rfc3339(platform::utc_now()); }

std::string default_entity_status() { return "ACTIVE"; }

std::string default_privacy() { return "PRIVATE"; }

}  // namespace tarnu::domain
