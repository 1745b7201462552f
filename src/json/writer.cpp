/*
 * Appends scalars and value trees as JSON text to a string the caller owns. write_tree walks a
 * tree recursively and drives either writer through the same calls; the writers add brackets,
 * separators and indents, and the append functions lay out texts and numbers. The state between
 * calls is first_, used as a stack of open containers, plus the depth when indenting. Each begin
 * therefore needs its matching end, and key or element must come before each value inside a
 * container.
 */
#include "json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "json/text_scan.hpp"
#include "platform/hex.hpp"

namespace tarnu::json {

namespace {

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
      const char escape[6] = {'\\', 'u', '0', '0', platform::hex_digit(c >> 4), platform::hex_digit(c)};
      out.append(escape, 6);
    }
  }
}

void append_indent(std::string& out, int depth) {
  if (depth > 0) out.append(static_cast<size_t>(depth) * 2, ' ');
}

template <class Writer>
void write_tree(Writer& w, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: w.null(); return;
    case Value::Kind::Bool: w.boolean(v.as_bool()); return;
    case Value::Kind::U64: w.u64(v.as_u64()); return;
    case Value::Kind::I64: w.i64(v.as_i64()); return;
    case Value::Kind::F64: w.f64(v.as_f64()); return;
    case Value::Kind::String: w.string(v.as_string()); return;
    case Value::Kind::Array:
      w.begin_array();
      for (const Value& element : v.as_array()) {
        w.element();
        write_tree(w, element);
      }
      w.end_array();
      return;
    case Value::Kind::Object:
      w.begin_object();
      for (const Member& member : v.as_object()) {
        w.key(member.key);
        write_tree(w, member.value);
      }
      w.end_object();
      return;
  }
}

// Appends `before` (unless 0), `text` as a JSON string, then `after`
// (unless 0). Most texts need no escape; they take one resize and a copy.
void append_quoted(std::string& out, char before, std::string_view text, char after) {
  const char* p = text.data();
  const size_t n = text.size();
  uint64_t seen = 0;
  size_t stop = detail::find_run_end(p, 0, n, seen);
  const size_t at = out.size();
  if (stop == n) {
    const size_t extra = (before != 0 ? 1 : 0) + (after != 0 ? 1 : 0);
    // For the key "name" with ',' before and ':' after, 4 + 2 + 2 = 8 bytes are added. The text
    // must not lie inside out, since growing may move the buffer that p points into.
    out.resize(at + n + 2 + extra);
    char* d = out.data() + at;
    if (before != 0) *d++ = before;
    *d++ = '"';
    std::memcpy(d, p, n);
    d += n;
    *d++ = '"';
    if (after != 0) *d = after;
    return;
  }
  // Room for escapes of a quarter of the bytes (an indented document
  // quoted whole escapes every quote and line end), so that a long text is
  // not moved again while it grows.
  out.reserve(at + n + n / 4 + 16);
  if (before != 0) out += before;
  out += '"';
  size_t start = 0;
  for (;;) {
    // Copies the plain run before the stop, which may be empty. For a"b this appends a, then the
    // escape, then b on the next round; a text that ends in an escaped byte finishes with an empty
    // run.
    out.append(p + start, stop - start);
    if (stop == n) break;
    append_escape(out, static_cast<unsigned char>(p[stop]));
    start = stop + 1;
    stop = detail::find_run_end(p, start, n, seen);
  }
  out += '"';
  if (after != 0) out += after;
}

}  // namespace

void append_string(std::string& out, std::string_view text) { append_quoted(out, 0, text, 0); }

void append_u64(std::string& out, uint64_t value) {
  // Twenty digits is the longest 64-bit value, so the conversion fits. to_chars writes no
  // terminator; the length comes from result.ptr.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_i64(std::string& out, int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The scientific form of to_chars gives the shortest digits that read
  // back to the same double: "[-]d[.ddd]e±XX". The layout is made from them.
  char buffer[40];
  const char* end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  const char* p = buffer;
  if (*p == '-') {
    // The sign is written at once and kept out of the digits, so negative zero comes out as -0.0.
    out += '-';
    ++p;
  }
  // The shortest form of a double has at most 17 significant digits, so they fit.
  char digits[24];
  int count = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[count++] = *p;
    ++p;
  }
  int exponent = 0;
  // p stands on the 'e'. from_chars accepts a minus sign but not a plus, so a plus is stepped
  // over.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);

  if (exponent >= -5 && exponent <= 15) {
    if (exponent >= 0) {
      const int integer_digits = exponent + 1;
      // 1500 arrives as digits 15 with exponent 3: four integer digits, so two zeros and ".0" are
      // added. 123.25 has five digits and three integer ones, so the point goes after the third.
      if (count <= integer_digits) {
        out.append(digits, static_cast<size_t>(count));
        out.append(static_cast<size_t>(integer_digits - count), '0');
        out += ".0";
      } else {
        out.append(digits, static_cast<size_t>(integer_digits));
        out += '.';
        out.append(digits + integer_digits, static_cast<size_t>(count - integer_digits));
      }
    } else {
      out += "0.";
      // 0.00012 has digits 12 and exponent -4, so three zeros come first.
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out.append(digits, static_cast<size_t>(count));
    }
    return;
  }
  out += digits[0];
  if (count > 1) {
    out += '.';
    out.append(digits + 1, static_cast<size_t>(count - 1));
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  // Writing the exponent anew drops the zero padding of to_chars: 1e-06 becomes 1e-6.
  append_i64(out, std::abs(exponent));
}

// --- CompactWriter

void CompactWriter::begin_object() {
  out_ += '{';
  first_ += '1';
}

void CompactWriter::key(std::string_view name) {
  char before = ',';
  // Needs an open container, because back() reads its mark. The first key clears the mark and
  // passes 0, which append_quoted takes as no comma.
  if (first_.back() == '1') {
    first_.back() = '0';
    before = 0;
  }
  append_quoted(out_, before, name, ':');
}

void CompactWriter::end_object() {
  out_ += '}';
  first_.pop_back();
}

void CompactWriter::begin_array() {
  out_ += '[';
  first_ += '1';
}

void CompactWriter::element() {
  if (first_.back() == '1') {
    first_.back() = '0';
  } else {
    out_ += ',';
  }
}

void CompactWriter::end_array() {
  out_ += ']';
  first_.pop_back();
}

void CompactWriter::value(const Value& v) { write_tree(*this, v); }

// --- PrettyWriter

void PrettyWriter::open(char bracket) {
  out_ += bracket;
  first_ += '1';
  // Raised after the bracket is written, so the items that follow are indented one level deeper
  // than the line that opened them.
  ++depth_;
}

void PrettyWriter::next_item() {
  if (first_.back() == '1') {
    first_.back() = '0';
    out_ += '\n';
  } else {
    out_ += ",\n";
  }
  append_indent(out_, depth_);
}

void PrettyWriter::close(char bracket) {
  // Lowered before the indent is written, so the closing bracket lines up with the line that
  // opened the container. A mark still at '1' means nothing was written inside, and the bracket
  // follows directly.
  --depth_;
  if (first_.back() == '0') {
    out_ += '\n';
    append_indent(out_, depth_);
  }
  out_ += bracket;
  first_.pop_back();
}

void PrettyWriter::begin_object() { open('{'); }

void PrettyWriter::key(std::string_view name) {
  next_item();
  append_string(out_, name);
  out_ += ": ";
}

void PrettyWriter::end_object() { close('}'); }
void PrettyWriter::begin_array() { open('['); }
void PrettyWriter::element() { next_item(); }
void PrettyWriter::end_array() { close(']'); }

void PrettyWriter::value(const Value& v) { write_tree(*this, v); }

std::string to_compact_text(const Value& v) {
  std::string out;
  CompactWriter writer(out);
  writer.value(v);
  return out;
}

std::string to_pretty_text(const Value& v) {
  std::string out;
  PrettyWriter writer(out);
  writer.value(v);
  return out;
}

}  // namespace tarnu::json
