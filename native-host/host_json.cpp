/*
 * Reads JSON text into a JsonValue tree and writes such a tree back as compact text. The reader is
 * a recursive descent over one cursor: value picks a method by the first byte, arrays and objects
 * call value again for their contents, and a false from any step ends the whole parse. The writer
 * recurses over the tree in the same way and appends to the caller's string. Number kinds survive
 * the round trip, because a finite double is written with a fraction or an exponent and so is not
 * read back as an integer.
 */
#include "host_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tarnu::native_host {
namespace {

// The methods share the cursor at_: each value method starts with it on the first byte of its item
// and, on success, leaves it just past the last. After a failure the cursor and the output may be
// half advanced, so the parse must be given up, not resumed. The text is held as a view and must
// outlive the parser.
class Parser {
 public:
  Parser(std::string_view text, int max_depth) : text_(text), depth_left_(max_depth) {}

  bool document(JsonValue& out) {
    skip_space();
    if (!value(out)) return false;
    skip_space();
    // Anything left after the value and its whitespace is an error, so "1 2" fails here.
    return at_ == text_.size();
  }

 private:
  // Skips no whitespace itself; callers have done so. A byte that starts no other kind goes to
  // number, which refuses it unless it is a minus or a digit.
  bool value(JsonValue& out) {
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case '{': return object(out);
      case '[': return array(out);
      case '"': out.kind = JsonValue::Kind::String; return string(out.text);
      case 't': return literal("true", out, JsonValue::Kind::Bool, true);
      case 'f': return literal("false", out, JsonValue::Kind::Bool, false);
      case 'n': return literal("null", out, JsonValue::Kind::Null, false);
      default: return number(out);
    }
  }

  bool literal(std::string_view word, JsonValue& out, JsonValue::Kind kind, bool b) {
    // substr stops at the end of the text, so a cut-off word such as "tru" just compares unequal.
    // What follows the word is checked by the caller, which finds no valid separator in "truex".
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    out.kind = kind;
    out.boolean = b;
    return true;
  }

  bool enter() {
    // Bounds the recursion. With a max_depth of 1, "[1]" is read but "[[1]]" fails at the second
    // bracket; leave gives the level back, so siblings do not add up.
    if (--depth_left_ < 0) return false;
    ++at_;
    skip_space();
    return true;
  }

  bool array(JsonValue& out) {
    if (!enter()) return false;
    out.kind = JsonValue::Kind::Array;
    if (peek() == ']') return leave();
    for (;;) {
      // The element is parsed in place. After a comma a value must follow, so "[1,]" fails when
      // value meets the bracket.
      out.items.emplace_back();
      if (!value(out.items.back())) return false;
      skip_space();
      if (peek() == ']') return leave();
      if (peek() != ',') return false;
      ++at_;
      skip_space();
    }
  }

  bool object(JsonValue& out) {
    if (!enter()) return false;
    out.kind = JsonValue::Kind::Object;
    if (peek() != '}') {
      for (;;) {
        // A fresh member on each round, since string appends to the key it is given.
        JsonMember member;
        if (peek() != '"' || !string(member.key)) return false;
        skip_space();
        if (peek() != ':') return false;
        ++at_;
        skip_space();
        if (!value(member.value)) return false;
        out.members.push_back(std::move(member));
        skip_space();
        if (peek() == '}') break;
        if (peek() != ',') return false;
        ++at_;
        skip_space();
      }
    }
    // Sorted by key bytes; of equal keys the last one read stays. Objects
    // written by a sorting writer need neither step.
    auto& m = out.members;
    const auto before = [](const auto& a, const auto& b) { return a.key < b.key; };
    bool strictly_sorted = true;
    // The strict comparison catches both disorder and repeated keys in one pass.
    for (size_t i = 1; i < m.size() && strictly_sorted; ++i) strictly_sorted = m[i - 1].key < m[i].key;
    if (!strictly_sorted) {
      // Stability keeps equal keys in reading order, so the last of a run is the last one read.
      // Keys b=1, a=2, b=3 sort to a=2, b=1, b=3; the loop skips b=1 because its successor has the
      // same key, moves b=3 into slot 1 and cuts the list to two.
      std::stable_sort(m.begin(), m.end(), before);
      size_t kept = 0;
      for (size_t i = 0; i < m.size(); ++i) {
        if (i + 1 < m.size() && m[i + 1].key == m[i].key) continue;
        if (kept != i) m[kept] = std::move(m[i]);
        ++kept;
      }
      m.resize(kept);
    }
    return leave();
  }

  // Steps over the closing bracket, on which the cursor must stand, and undoes the count made by
  // enter.
  bool leave() {
    ++at_;
    ++depth_left_;
    return true;
  }

  // Reads exactly four hex digits of either case, checking the length first so that the loop needs
  // no bounds test.
  bool hex4(uint32_t& unit) {
    if (at_ + 4 > text_.size()) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      unit <<= 4;
      if (c >= '0' && c <= '9') unit |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') unit |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') unit |= static_cast<uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // Splits the code point into groups of six bits from the low end, with the rest in the lead
  // byte. U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
  static void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool escape(std::string& out) {
    if (at_ >= text_.size()) return false;
    const char c = text_[at_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    uint32_t lead = 0;
    if (!hex4(lead)) return false;
    // A trailing surrogate with no leading one before it stands for no character.
    if (lead >= 0xDC00 && lead <= 0xDFFF) return false;
    if (lead < 0xD800 || lead > 0xDBFF) {
      append_utf8(out, lead);
      return true;
    }
    // A leading surrogate needs an escaped trailing one right after it.
    uint32_t trail = 0;
    if (text_.substr(at_, 2) != "\\u") return false;
    at_ += 2;
    if (!hex4(trail) || trail < 0xDC00 || trail > 0xDFFF) return false;
    append_utf8(out, (((lead - 0xD800) << 10) | (trail - 0xDC00)) + 0x10000);
    return true;
  }

  // One UTF-8 sequence starting at a byte of 0x80 or above: shortest form,
  // no surrogates, at most U+10FFFF.
  bool utf8_sequence(std::string& out) {
    const auto b0 = static_cast<unsigned char>(text_[at_]);
    size_t length = 0;
    uint32_t cp = 0, min = 0;
    // C0 and C1 could only begin overlong forms, and 80 to BF are continuation bytes, so none of
    // them may start a sequence.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
      cp = b0 & 0x1F;
      min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      cp = b0 & 0x0F;
      min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      cp = b0 & 0x07;
      min = 0x10000;
    } else return false;
    if (at_ + length > text_.size()) return false;
    for (size_t i = 1; i < length; ++i) {
      const auto b = static_cast<unsigned char>(text_[at_ + i]);
      if ((b & 0xC0) != 0x80) return false;
      cp = cp << 6 | (b & 0x3F);
    }
    // `min` refuses overlong forms that the lead byte lets through: E0 80 80 decodes to 0, below
    // 0x800. The upper limit is needed for F4 90 80 80, which decodes to 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out.append(text_.substr(at_, length));
    at_ += length;
    return true;
  }

  // Appends the decoded text to `out` without clearing it. Running out of input before the closing
  // quote is a failure.
  bool string(std::string& out) {
    ++at_;  // the opening quote
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c == '\\') {
        ++at_;
        if (!escape(out)) return false;
      } else if (c < 0x20) {
        return false;
      } else if (c < 0x80) {
        // A run of plain ASCII is copied at once.
        size_t end = at_ + 1;
        while (end < text_.size()) {
          const auto d = static_cast<unsigned char>(text_[end]);
          if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
          ++end;
        }
        out.append(text_.data() + at_, end - at_);
        at_ = end;
      } else if (!utf8_sequence(out)) {
        return false;
      }
    }
    return false;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // Checks the JSON grammar by hand first, then converts the span it has accepted. The integer
  // kinds are tried before the double so that large integers keep all their digits.
  bool number(JsonValue& out) {
    const size_t start = at_;
    const bool negative = peek() == '-';
    if (negative) ++at_;
    if (at_ >= text_.size() || !digit(text_[at_])) return false;
    // A leading zero must stand alone: in "01" the cursor stops before the 1, and the caller then
    // fails on it.
    if (text_[at_] == '0') {
      ++at_;
    } else {
      while (at_ < text_.size() && digit(text_[at_])) ++at_;
    }
    const size_t integer_end = at_;
    bool integral = true;
    if (peek() == '.') {
      integral = false;
      ++at_;
      if (at_ >= text_.size() || !digit(text_[at_])) return false;
      while (at_ < text_.size() && digit(text_[at_])) ++at_;
    }
    if (peek() == 'e' || peek() == 'E') {
      integral = false;
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (at_ >= text_.size() || !digit(text_[at_])) return false;
      while (at_ < text_.size() && digit(text_[at_])) ++at_;
    }
    const std::string_view digits =
        text_.substr(start + (negative ? 1 : 0), integer_end - start - (negative ? 1 : 0));
    if (integral) {
      uint64_t magnitude = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      // An integer above the unsigned 64-bit range fails here and falls through to the double
      // conversion.
      if (ec == std::errc() && end == digits.data() + digits.size()) {
        if (!negative) {
          out.kind = JsonValue::Kind::U64;
          out.u64 = magnitude;
          return true;
        }
        if (magnitude == 0) {  // -0 is the double negative zero
          out.kind = JsonValue::Kind::F64;
          out.f64 = -0.0;
          return true;
        }
        // The limit is the magnitude of the lowest int64_t. The subtraction is unsigned, so
        // -9223372036854775808 converts without signed overflow, while one lower becomes a double.
        if (magnitude <= (uint64_t{1} << 63)) {
          out.kind = JsonValue::Kind::I64;
          out.i64 = static_cast<int64_t>(0 - magnitude);
          return true;
        }
      }
    }
    // Everything else is a double, correctly rounded; too large fails, too
    // small is zero.
    double value = 0;
    const auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + at_, value);
    (void)end;
    // from_chars gives this one error for both too large and too small, so strtod decides on a
    // null-terminated copy: 1e400 comes back infinite and fails, 1e-400 becomes zero with its sign
    // kept.
    if (ec == std::errc::result_out_of_range) {
      const std::string copy(text_.substr(start, at_ - start));
      if (std::isinf(std::strtod(copy.c_str(), nullptr))) return false;
      value = negative ? -0.0 : 0.0;
    } else if (ec != std::errc()) {
      return false;
    }
    out.kind = JsonValue::Kind::F64;
    out.f64 = value;
    return true;
  }

  // Gives -1 at the end of the text, which equals no character the callers test for. The cast to
  // unsigned char keeps a byte of 0xFF from looking like that end mark.
  int peek() const { return at_ < text_.size() ? static_cast<unsigned char>(text_[at_]) : -1; }

  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  std::string_view text_;
  size_t at_ = 0;
  // Levels that may still be opened.
  int depth_left_;
};

// Bytes that need no escape are copied in runs: `run` marks where the pending run starts, and each
// escaped byte flushes it and restarts it one further. Bytes of 0x80 and above pass through
// unchecked, so valid UTF-8 is up to the caller.
void write_text(std::string_view text, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

template <class Integer>
void write_integer(Integer n, std::string& out) {
  // The longest 64-bit result has 20 characters, so to_chars cannot run out of room.
  char buffer[24];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
  out.append(buffer, static_cast<size_t>(end - buffer));
}

void write_double(double value, std::string& out) {
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest digits that read back the same, from the scientific form
  // "[-]d[.ddd]e±XX"; the layout is made from them.
  char buffer[40];
  const char* end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  const char* p = buffer;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  // A double needs at most 17 significant digits in its shortest form, so the buffer holds them
  // all.
  char digit_buffer[24];
  size_t digit_count = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digit_buffer[digit_count++] = *p;
    ++p;
  }
  const std::string_view digits(digit_buffer, digit_count);
  int exponent = 0;
  // from_chars accepts a leading minus but not a plus, so the plus is stepped over.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
  const int count = static_cast<int>(digits.size());
  if (exponent >= 0 && exponent <= 15) {
    const int integer_digits = exponent + 1;
    // For 1500 the digits are "15" and the exponent 3, so two zeros fill up four integer digits
    // and ".0" marks a double: 1500.0. For 12.5 the digits "125" with exponent 1 are split after
    // the second.
    if (count <= integer_digits) {
      out += digits;
      out.append(static_cast<size_t>(integer_digits - count), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<size_t>(integer_digits));
      out += '.';
      out.append(digits, static_cast<size_t>(integer_digits));
    }
  } else if (exponent < 0 && exponent >= -5) {
    out += "0.";
    // 0.00015 has the digits "15" and exponent -4, so three zeros come before them.
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    out += digits[0];
    if (count > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    // Written as a plain integer, so the padded "e-07" of to_chars comes out as e-7.
    write_integer(exponent < 0 ? -exponent : exponent, out);
  }
}

}  // namespace

bool parse_json(std::string_view text, JsonValue& out, int max_depth) {
  // Clears what the caller's value held, since the parser appends to its text, items and members.
  // After a false return `out` may hold a partly read tree.
  out = JsonValue{};
  return Parser(text, max_depth).document(out);
}

// Members are written in the order they are stored, with no sorting here, so a tree built by hand
// must already have its keys sorted and unique. Recursion goes as deep as the tree, without the
// reader's depth limit.
void write_json(const JsonValue& value, std::string& out) {
  switch (value.kind) {
    case JsonValue::Kind::Null: out += "null"; return;
    case JsonValue::Kind::Bool: out += value.boolean ? "true" : "false"; return;
    case JsonValue::Kind::U64: write_integer(value.u64, out); return;
    case JsonValue::Kind::I64: write_integer(value.i64, out); return;
    case JsonValue::Kind::F64: write_double(value.f64, out); return;
    case JsonValue::Kind::String: write_text(value.text, out); return;
    case JsonValue::Kind::Array:
      out += '[';
      for (size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ',';
        write_json(value.items[i], out);
      }
      out += ']';
      return;
    case JsonValue::Kind::Object:
      out += '{';
      for (size_t i = 0; i < value.members.size(); ++i) {
        if (i > 0) out += ',';
        write_text(value.members[i].key, out);
        out += ':';
        write_json(value.members[i].value, out);
      }
      out += '}';
      return;
  }
}

}  // namespace tarnu::native_host
