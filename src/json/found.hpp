// The found-texts that "invalid type: {found}, expected {expected}" errors
// name, the same on every reading path: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`" (the writers' double layout),
// "string \"…\"", "sequence", "map".
//
// A quoted string escapes '"' and '\\' with a backslash, tab, line feed,
// carriage return and NUL as \t \n \r \0, and every other control character
// as \u{xx} (lower-case hex, no leading zeros).
#pragma once

#include <string>
#include <string_view>

#include "json/content.hpp"
#include "json/value.hpp"

namespace tarnu::json {

std::string found_null();
std::string found_bool(bool b);
std::string found_u64(uint64_t n);
std::string found_i64(int64_t n);
std::string found_f64(double x);
std::string found_string(std::string_view text);
std::string found_sequence();
std::string found_map();

std::string found_text(const Value& v);
std::string found_text(const Content& c);

// "invalid type: {found}, expected {expected}"
std::string invalid_type_message(std::string_view found, std::string_view expected);

}  // namespace tarnu::json
