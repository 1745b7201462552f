/*
 * Describes a JSON value that was met where another type was wanted, as a short phrase for an
 * error message. The two found_text overloads pick the phrase by the kind of a Value or a Content
 * and hand the payload to the same helpers, so both forms give equal words. A caller then passes
 * the phrase to invalid_type_message with its own text for what it expected.
 */
#include "json/found.hpp"

#include "json/writer.hpp"
#include "platform/hex.hpp"

namespace tarnu::json {

namespace {

void append_code_point_escape(std::string& out, uint32_t code_point) {
  char digits[8];
  int count = 0;
  do {
    digits[count++] = platform::hex_digit(code_point);
    code_point >>= 4;
  } while (code_point != 0);
  out += "\\u{";
  while (count > 0) out += digits[--count];
  out += '}';
}

}  // namespace

std::string found_null() { return "null"; }
std::string found_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

std::string found_u64(uint64_t n) {
  std::string out = "integer `";
  append_u64(out, n);
  out += '`';
  return out;
}

std::string found_i64(int64_t n) {
  std::string out = "integer `";
  append_i64(out, n);
  out += '`';
  return out;
}

std::string found_f64(double x) {
  std::string out = "floating point `";
  append_double(out, x);
  out += '`';
  return out;
}

std::string found_string(std::string_view text) {
  std::string out = "string \"";
  // The fixed text takes nine bytes, eight before the string and the closing quote; escapes can
  // still make the result grow.
  out.reserve(text.size() + 10);
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      // Here continue goes on with the for loop, so an escaped byte skips the tests below the
      // switch.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      append_code_point_escape(out, c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the second block of control characters.
      append_code_point_escape(out, static_cast<unsigned char>(text[i + 1]));
      // In UTF-8 these code points are C2 followed by a byte equal to the code point: C2 85 is
      // U+0085. That byte is already in the escape, so it is stepped over.
      ++i;
    } else {
      // Bytes of other multi-byte characters pass unchanged, as does a C2 whose next byte is
      // outside 80 to 9F.
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string found_sequence() { return "sequence"; }
std::string found_map() { return "map"; }

std::string found_text(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return found_null();
    case Value::Kind::Bool: return found_bool(v.as_bool());
    case Value::Kind::U64: return found_u64(v.as_u64());
    case Value::Kind::I64: return found_i64(v.as_i64());
    case Value::Kind::F64: return found_f64(v.as_f64());
    case Value::Kind::String: return found_string(v.as_string());
    case Value::Kind::Array: return found_sequence();
    case Value::Kind::Object: return found_map();
  }
  return found_null();
}

std::string found_text(const Content& c) {
  switch (c.kind()) {
    case Content::Kind::Null: return found_null();
    case Content::Kind::Bool: return found_bool(c.as_bool());
    case Content::Kind::U64: return found_u64(c.as_u64());
    case Content::Kind::I64: return found_i64(c.as_i64());
    case Content::Kind::F64: return found_f64(c.as_f64());
    case Content::Kind::String: return found_string(c.as_string());
    case Content::Kind::Array: return found_sequence();
    case Content::Kind::Object: return found_map();
  }
  return found_null();
}

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out.append(found);
  out += ", expected ";
  out.append(expected);
  return out;
}

}  // namespace tarnu::json
