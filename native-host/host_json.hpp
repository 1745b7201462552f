// The native host's own JSON: a small value tree, a reader and a compact
// writer that agree with the application's (the host shares no code with
// it). Numbers keep the kind they were read as: unsigned 64-bit, negative
// signed 64-bit, or double (-0, fractions, exponents and integers beyond
// 64 bits). Objects keep each key once, the last of repeated keys, in
// ascending byte order. Strings must be valid UTF-8. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::native_host {

struct JsonMember;

struct JsonValue {
  enum class Kind { Null, Bool, U64, I64, F64, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  uint64_t u64 = 0;
  int64_t i64 = 0;
  double f64 = 0;
  std::string text;
  std::vector<JsonValue> items;     // an array's elements
  std::vector<JsonMember> members;  // an object's, sorted, keys unique
};

// An object's key and its value. Not a std::pair: a vector may hold a type
// that is not complete yet, a pair may not (clang refuses the pair here).
struct JsonMember {
  std::string key;
  JsonValue value;
};

// Nesting the reader allows: arrays and objects open at once.
inline constexpr int kMaxJsonDepth = 128;

// One JSON value, whitespace around it allowed and nothing else; false for
// anything else (bad syntax or UTF-8, deeper than `max_depth`, a number
// out of the double range).
bool parse_json(std::string_view text, JsonValue& out, int max_depth = kMaxJsonDepth);

// Appends the value as compact JSON: texts with the escapes \" \\ \b \t \n
// \f \r and \u00xx for the other bytes below 0x20, the rest as UTF-8;
// doubles with the fewest digits that read back the same, in plain
// notation for decimal exponents -5..15 (1.0, 0.00001) and exponent form
// otherwise (1e+16, 1.5e-7); a double that is not finite as null.
void write_json(const JsonValue& value, std::string& out);

}  // namespace tarnu::native_host
