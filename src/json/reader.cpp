/*
 * Reads JSON text in one forward pass, either piece by piece for a caller that knows the shape, or
 * as a whole tree. The shared state is the cursor offset_, the nesting allowance remaining_depth_
 * and first_, which tells whether the open container still awaits its first entry. A container is
 * read by its begin call, then the next-key or next-element call and the value in turn until that
 * call yields false, then its end call; an object also needs object_colon between key and value.
 * Strings come back as views into the document or into scratch_, so a later string can overwrite
 * them.
 */
#include "json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <system_error>

#include "json/found.hpp"
#include "json/text_scan.hpp"
#include "platform/secret.hpp"
#include "platform/utf8.hpp"

namespace tarnu::json {

namespace {

// Takes an int so that the -1 which peek gives at the end of the text can be tested too; it is no
// digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one to four bytes by the size of the code point: U+20AC takes three, E2 82 AC. Surrogates
// are not tested here; parse_escape rejects or joins them first.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    const char bytes[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 2);
  } else if (cp < 0x10000) {
    const char bytes[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                           static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                           static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 4);
  }
}

// Moves the entries from `base` on out of a reader stack into a vector of
// their exact size, and drops them from the stack.
template <class T>
std::vector<T> take_from(std::vector<T>& stack, size_t base) {
  // The iterators are made from an index because the stack may have been reallocated since base
  // was noted.
  std::vector<T> taken(std::make_move_iterator(stack.begin() + static_cast<std::ptrdiff_t>(base)),
                       std::make_move_iterator(stack.end()));
  stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(base), stack.end());
  return taken;
}

std::string found_number(const Number& n) {
  switch (n.kind) {
    case Value::Kind::U64: return found_u64(n.u);
    case Value::Kind::I64: return found_i64(n.i);
    // parse_number sets just three kinds, so what is left is a double.
    default: return found_f64(n.f);
  }
}

}  // namespace

// The counter starts one above the limit because enter_container fails when it reaches zero. With
// max_depth 1 it starts at 2: the first container brings it to 1 and is accepted, a second one
// inside brings it to 0 and fails. A limit below 1 counts as 1.
Reader::Reader(std::string_view document, int max_depth)
    : text_(document), remaining_depth_(max_depth < 1 ? 2 : max_depth + 1) {}

// scratch_ can hold decoded text from the document, so it is wiped before its memory is released.
Reader::~Reader() { platform::wipe_string(scratch_); }

// Grows scratch_ by hand, since a std::string that grows by itself frees its old buffer with the
// text still in it. Callers must reserve before they append, or that would happen unseen. Capacity
// at least doubles: with 100 bytes in place, a request for 101 reserves 200. Views into the old
// buffer are invalid afterwards.
void Reader::reserve_scratch(size_t bytes) {
  if (bytes <= scratch_.capacity()) return;
  std::string larger;
  larger.reserve(std::max(bytes, scratch_.capacity() * 2));
  larger.append(scratch_);
  platform::wipe_string(scratch_);
  scratch_.swap(larger);
}

// --- Errors

Error Reader::error_at(size_t offset, std::string_view message) const {
  // Line and column are worked out here from the offset alone, so reading itself counts no lines.
  // The column is the number of bytes, not characters, between the line start and the offset. An
  // offset just past a line feed gives column 0 of the next line.
  size_t line_start = offset;
  while (line_start > 0 && text_[line_start - 1] != '\n') --line_start;
  size_t line = 1;
  for (const char* p = text_.data();
       (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(text_.data() + line_start - p)))) !=
       nullptr;
       ++p) {
    ++line;
  }
  std::string text(message);
  text += " at line ";
  text += std::to_string(line);
  text += " column ";
  text += std::to_string(offset - line_start);
  return fail(std::move(text));
}

Error Reader::error(std::string_view message) const { return error_at(offset_, message); }

// For errors about the byte under the cursor, which is not consumed yet: counting it makes the
// column one-based. In "[1;" the cursor stands at offset 2 and the error names column 3. At the
// end of the text there is no byte to count.
Error Reader::error_at_next(std::string_view message) const {
  return error_at(offset_ < text_.size() ? offset_ + 1 : text_.size(), message);
}

// --- Containers

Result<void> Reader::enter_container() {
  // The matching end call gives the level back, so the counter follows the open containers and not
  // their total number.
  if (--remaining_depth_ == 0) return error_at_next("recursion limit exceeded");
  ++offset_;
  first_ = true;
  return {};
}

Result<void> Reader::begin_object_slow() {
  const int c = peek();
  if (c != '{') return invalid_type("a map");
  return enter_container();
}

// On true the cursor stands at the key's opening quote; on false it stands at the closing brace,
// which end_object consumes. The comma belongs to this call, so it must run once per member, and
// the value before it must have been read in full.
Result<bool> Reader::has_next_key() {
  int c = peek();
  if (c == -1) return error_at_next("EOF while parsing an object");
  if (c == '}') return false;
  if (first_) {
    first_ = false;
    if (c != '"') return error_at_next("key must be a string");
    return true;
  }
  if (c != ',') return error_at_next("expected `,` or `}`");
  ++offset_;
  c = peek();
  if (c == '"') return true;
  if (c == '}') return error_at_next("trailing comma");
  if (c == -1) return error_at_next("EOF while parsing a value");
  return error_at_next("key must be a string");
}

// Steps over the opening quote, because parse_string starts at the first byte of the text. The
// view lasts until scratch_ is next used, so a caller that needs the key beyond that must copy it.
Result<bool> Reader::next_key_view_slow(std::string_view& key) {
  Result<bool> more = has_next_key();
  if (!more.ok() || !*more) return more;
  ++offset_;
  if (Result<void> read = parse_string(key); !read.ok()) return read.take_error();
  return true;
}

Result<bool> Reader::next_key(std::string& key) {
  std::string_view view;
  Result<bool> more = next_key_view(view);
  // The copy lets the key outlive scratch_; on false or an error the caller's string is left as it
  // was.
  if (more.ok() && *more) key.assign(view);
  return more;
}

Result<void> Reader::object_colon_slow() {
  const int c = peek();
  if (c == ':') {
    ++offset_;
    return {};
  }
  if (c == -1) return error_at_next("EOF while parsing an object");
  return error_at_next("expected `:`");
}

Result<void> Reader::end_object_slow() {
  const int c = peek();
  if (c == '}') {
    ++offset_;
    ++remaining_depth_;
    // The container just closed was itself an entry of the one around it, so that one now needs a
    // comma before its next entry. Without this, an empty inner container would leave first_ true
    // and "[[] 1]" would pass.
    first_ = false;
    return {};
  }
  if (c == ',') return error_at_next("trailing comma");
  if (c == -1) return error_at_next("EOF while parsing an object");
  return error_at_next("trailing characters");
}

Result<void> Reader::begin_array_slow() {
  const int c = peek();
  if (c != '[') return invalid_type("a sequence");
  return enter_container();
}

// True promises only that a value must follow, not that it is well formed: for "[,1]" it returns
// true at the comma and the value reader then reports the error.
Result<bool> Reader::next_element_slow() {
  int c = peek();
  if (c == -1) return error_at_next("EOF while parsing a list");
  if (c == ']') return false;
  if (first_) {
    first_ = false;
    return true;
  }
  if (c != ',') return error_at_next("expected `,` or `]`");
  ++offset_;
  c = peek();
  if (c == ']') return error_at_next("trailing comma");
  if (c == -1) return error_at_next("EOF while parsing a value");
  return true;
}

Result<void> Reader::end_array_slow() {
  const int c = peek();
  if (c == ']') {
    ++offset_;
    ++remaining_depth_;
    first_ = false;
    return {};
  }
  if (c == ',') {
    // Reached when a caller stops before next_element has said false, as with a fixed number of
    // elements. Looking past the comma tells the two errors apart: after two elements, "[1,2,]"
    // has a trailing comma and "[1,2,3]" trailing characters.
    ++offset_;
    if (peek() == ']') return error_at_next("trailing comma");
    return error_at_next("trailing characters");
  }
  if (c == -1) return error_at_next("EOF while parsing a list");
  return error_at_next("trailing characters");
}

Result<void> Reader::expect_end() {
  if (peek() != -1) return error_at_next("trailing characters");
  return {};
}

// --- Strings

Result<void> Reader::parse_string_rest(std::string_view& view, size_t stop, uint64_t seen) {
  // On entry offset_ is the first byte after the opening quote, and stop is where the first run of
  // plain bytes ended: at a quote, a backslash, a control character or the end of the text. The
  // high bits of seen tell whether the run held non-ASCII bytes, so pure ASCII text skips the
  // UTF-8 check.
  const char* p = text_.data();
  const size_t n = text_.size();
  size_t start = offset_;

  // Most strings hold no escape: they are viewed where they stand.
  if (stop < n && p[stop] == '"') {
    offset_ = stop + 1;
    if ((seen & detail::kHighBits) != 0 && !platform::is_valid_utf8(std::string_view(p + start, stop - start))) {
      return error("invalid unicode code point");
    }
    view = std::string_view(p + start, stop - start);
    return {};
  }

  // From here on the text is put together in scratch_, run by run with the decoded escapes
  // between, which ends the life of any earlier view into it.
  scratch_.clear();
  for (;;) {
    if (stop == n) {
      offset_ = n;
      return error("EOF while parsing a string");
    }
    const char c = p[stop];
    // Room for this run and the escape after it (at most 4 bytes).
    reserve_scratch(scratch_.size() + (stop - start) + 4);
    scratch_.append(p + start, stop - start);
    // The cursor passes the stopping byte before it is judged, so an error about a control
    // character counts that byte in its column.
    offset_ = stop + 1;
    if (c == '"') {
      // Escapes only ever add well-formed UTF-8, so only raw non-ASCII
      // bytes call for the check.
      if ((seen & detail::kHighBits) != 0 && !platform::is_valid_utf8(scratch_)) {
        return error("invalid unicode code point");
      }
      view = scratch_;
      return {};
    }
    if (c != '\\') return error("control character (\\u0000-\\u001F) found while parsing a string");
    if (Result<void> escape = parse_escape(scratch_); !escape.ok()) return escape;
    start = offset_;
    stop = detail::find_run_end(p, start, n, seen);
  }
}

Result<uint16_t> Reader::parse_hex4() {
  // The cursor is never beyond the end, so the subtraction cannot wrap. Four digits always fit in
  // 16 bits.
  if (text_.size() - offset_ < 4) {
    offset_ = text_.size();
    return error("EOF while parsing a string");
  }
  uint16_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(static_cast<unsigned char>(text_[offset_]));
    ++offset_;
    if (digit < 0) return error("invalid escape");
    value = static_cast<uint16_t>(value * 16 + digit);
  }
  return value;
}

// Starts just after the backslash and appends at most four bytes, which is the room
// parse_string_rest sets aside before the call.
Result<void> Reader::parse_escape(std::string& out) {
  if (offset_ >= text_.size()) return error("EOF while parsing a string");
  const char c = text_[offset_++];
  switch (c) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: return error("invalid escape");
  }
  Result<uint16_t> first = parse_hex4();
  if (!first.ok()) return first.take_error();
  const uint32_t lead = *first;
  // A trailing surrogate cannot come first; code points outside the surrogate range are complete
  // with one escape.
  if (lead >= 0xDC00 && lead <= 0xDFFF) return error("lone leading surrogate in hex escape");
  if (lead < 0xD800 || lead > 0xDBFF) {
    append_utf8(out, lead);
    return {};
  }
  // A leading surrogate must be followed at once by an escaped trailing one.
  for (const char expected : {'\\', 'u'}) {
    if (offset_ >= text_.size()) return error("EOF while parsing a string");
    const char next = text_[offset_++];
    if (next != expected) return error("unexpected end of hex escape");
  }
  Result<uint16_t> second = parse_hex4();
  if (!second.ok()) return second.take_error();
  const uint32_t trail = *second;
  if (trail < 0xDC00 || trail > 0xDFFF) return error("lone leading surrogate in hex escape");
  // Each half carries ten bits. For D83D and DE00 the parts are 3D and 200, which join to F600;
  // adding 10000 gives U+1F600.
  append_utf8(out, (((lead - 0xD800) << 10) | (trail - 0xDC00)) + 0x10000);
  return {};
}

// --- Literals and numbers

Result<void> Reader::parse_literal_rest(std::string_view rest) {
  // The caller has consumed the first letter. What follows the literal is not looked at here: in
  // "truex" the x is left for the next call to reject.
  for (const char expected : rest) {
    if (offset_ >= text_.size()) return error("EOF while parsing a value");
    if (text_[offset_++] != expected) return error("expected ident");
  }
  return {};
}

// The caller has seen a minus or a digit under the cursor. Digits are gathered as a 64-bit integer
// for as long as they fit; a fraction, an exponent or too many digits hand the number to
// parse_float, which converts it again from start so that no digit is lost.
Result<Number> Reader::parse_number() {
  const char* p = text_.data();
  const size_t n = text_.size();
  const size_t start = offset_;
  const bool negative = p[offset_] == '-';
  if (negative) ++offset_;
  if (offset_ >= n) return error("EOF while parsing a value");
  const char first = p[offset_++];

  Number number;
  uint64_t significand = 0;
  bool integral = true;
  if (first == '0') {
    // Only one leading zero.
    if (offset_ < n && is_digit(p[offset_])) return error_at_next("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<uint64_t>(first - '0');
    while (offset_ < n && is_digit(p[offset_])) {
      const auto digit = static_cast<uint64_t>(p[offset_] - '0');
      // Tests before multiplying, so the sum cannot overflow. For 18446744073709551615 the last
      // step compares 1844674407370955161 with an equal bound and passes; with a final 6 the bound
      // is one lower and the number becomes a double.
      if (significand > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
        integral = false;  // too long for 64 bits: read as a double
        break;
      }
      significand = significand * 10 + digit;
      ++offset_;
    }
  } else {
    return error("invalid number");
  }

  if (integral && offset_ < n && (p[offset_] == '.' || p[offset_] == 'e' || p[offset_] == 'E')) integral = false;
  if (!integral) {
    Result<double> x = parse_float(start, negative, significand != 0);
    if (!x.ok()) return x.take_error();
    number.kind = Value::Kind::F64;
    number.f = *x;
    return number;
  }
  if (!negative) {
    number.kind = Value::Kind::U64;
    number.u = significand;
  } else if (significand == 0) {
    number.kind = Value::Kind::F64;  // -0 is the double negative zero
    number.f = -0.0;
  } else if (significand <= (uint64_t{1} << 63)) {
    number.kind = Value::Kind::I64;
    // Negating while still unsigned also covers -9223372036854775808, whose positive form does not
    // fit in int64_t.
    number.i = static_cast<int64_t>(0 - significand);
  } else {
    number.kind = Value::Kind::F64;
    // Below the int64_t range but with digits that fit in 64 bits, such as -9223372036854775809:
    // the nearest double is taken.
    number.f = -static_cast<double>(significand);
  }
  return number;
}

// Reads the rest of a number that is not a 64-bit integer, from where
// parse_number stopped, checking its form; then converts the whole text,
// correctly rounded.
Result<double> Reader::parse_float(size_t start, bool negative, bool nonzero_digits) {
  const char* p = text_.data();
  const size_t n = text_.size();

  // Decimal exponent of the first significant digit, roughly: it tells an
  // overflow from an underflow when the conversion reports a range error.
  const size_t integer_start = start + (negative ? 1 : 0);
  while (offset_ < n && is_digit(p[offset_])) ++offset_;
  // An integer part of 123 gives 3. A lone 0 gives 0, and the fraction below may then lower it.
  int64_t magnitude = p[integer_start] == '0' ? 0 : static_cast<int64_t>(offset_ - integer_start);

  if (offset_ < n && p[offset_] == '.') {
    ++offset_;
    const size_t fraction_start = offset_;
    bool leading = magnitude == 0;
    while (offset_ < n && is_digit(p[offset_])) {
      if (p[offset_] != '0') {
        nonzero_digits = true;
        leading = false;
      } else if (leading) {
        // Zeros right after the point push the first significant digit down: 0.0012 ends at -2.
        --magnitude;
      }
      ++offset_;
    }
    if (offset_ == fraction_start) {
      // A point needs a digit after it: "1.x" is an invalid number, while "1." at the end of the
      // text is cut short.
      if (offset_ < n) return error_at_next("invalid number");
      return error_at_next("EOF while parsing a value");
    }
  }

  if (offset_ < n && (p[offset_] == 'e' || p[offset_] == 'E')) {
    ++offset_;
    bool positive_exponent = true;
    if (offset_ < n && (p[offset_] == '+' || p[offset_] == '-')) {
      positive_exponent = p[offset_] == '+';
      ++offset_;
    }
    if (offset_ >= n) return error("EOF while parsing a value");
    const char first = p[offset_++];
    if (!is_digit(first)) return error("invalid number");
    int32_t exponent = first - '0';
    while (offset_ < n && is_digit(p[offset_])) {
      const int digit = p[offset_] - '0';
      ++offset_;
      if (exponent > (std::numeric_limits<int32_t>::max() - digit) / 10) {
        // An exponent beyond 32 bits: infinite unless the digits are all
        // zero or the exponent is negative, where the number is zero.
        if (nonzero_digits && positive_exponent) return error("number out of range");
        while (offset_ < n && is_digit(p[offset_])) ++offset_;
        return negative ? -0.0 : 0.0;
      }
      exponent = exponent * 10 + digit;
    }
    // The sum is kept in 64 bits, so a 32-bit exponent cannot overflow it. 1e400 gives 401 and
    // 1e-400 gives -399.
    magnitude += positive_exponent ? exponent : -static_cast<int64_t>(exponent);
  }

  double value = 0;
  // Converts the text from its sign to the cursor, whose form has been checked by now. On a range
  // error from_chars leaves value alone and does not say which end was passed; magnitude decides
  // that. Doubles end near 1e308 and 1e-324, far enough from 1 for a rough exponent to have the
  // right sign.
  const auto result = std::from_chars(p + start, p + offset_, value);
  if (result.ec == std::errc::result_out_of_range) {
    if (magnitude > 0) return error("number out of range");
    return negative ? -0.0 : 0.0;  // too small for a double
  }
  return value;
}

// --- Scalars

Result<bool> Reader::read_bool(std::string_view expected) {
  const int c = peek();
  if (c == 't' || c == 'f') {
    ++offset_;
    if (Result<void> rest = parse_literal_rest(c == 't' ? "rue" : "alse"); !rest.ok()) return rest.take_error();
    return c == 't';
  }
  return invalid_type(expected);
}

// A negative integer is the right type with a wrong value and gets its own message; -5 is named as
// integer `-5`. Fractions, -0 and integers of 2^64 or more arrive as doubles and are reported as a
// wrong type.
Result<uint64_t> Reader::read_u64(std::string_view expected) {
  const int c = peek();
  if (c != '-' && !is_digit(c)) return invalid_type(expected);
  Result<Number> number = parse_number();
  if (!number.ok()) return number.take_error();
  switch (number->kind) {
    case Value::Kind::U64: return number->u;
    case Value::Kind::I64: {
      std::string message = "invalid value: ";
      message += found_i64(number->i);
      message += ", expected ";
      message += expected;
      return error(message);
    }
    default: return error(invalid_type_message(found_f64(number->f), expected));
  }
}

Result<Number> Reader::read_number(std::string_view expected) {
  const int c = peek();
  if (c != '-' && !is_digit(c)) return invalid_type(expected);
  return parse_number();
}

// False means another value or the end of the text comes next, which the caller can go on to read.
// Once an n is seen the literal must be null, or the call fails.
Result<bool> Reader::read_null_if_present() {
  if (peek() != 'n') return false;
  ++offset_;
  if (Result<void> rest = parse_literal_rest("ull"); !rest.ok()) return rest.take_error();
  return true;
}

// Reads a wrong scalar to its end before reporting it, both to name it in the message and so that
// a malformed one gives its own syntax error instead. The position is then just behind the scalar;
// for a container it is at the opening bracket.
Error Reader::invalid_type(std::string_view expected) {
  const int c = peek();
  std::string found;
  switch (c) {
    case -1: return error_at_next("EOF while parsing a value");
    case 'n':
    case 't':
    case 'f': {
      ++offset_;
      const std::string_view rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
      if (Result<void> read = parse_literal_rest(rest); !read.ok()) return read.take_error();
      found = c == 'n' ? found_null() : found_bool(c == 't');
      break;
    }
    case '"': {
      ++offset_;
      std::string_view text;
      if (Result<void> read = parse_string(text); !read.ok()) return read.take_error();
      found = found_string(text);
      break;
    }
    case '[': found = found_sequence(); break;  // not consumed
    case '{': found = found_map(); break;       // not consumed
    default: {
      if (c != '-' && !is_digit(c)) return error_at_next("expected value");
      Result<Number> number = parse_number();
      if (!number.ok()) return number.take_error();
      found = found_number(*number);
    }
  }
  return error(invalid_type_message(found, expected));
}

// --- Whole values

// One reader builds both trees: a value tree and buffered content differ only
// in their node and member types and in how an object is made.
namespace {
// The overload is chosen by the member type of the stack. A Value settles order and repeats in
// from_members; a Content takes the members as they were read.
Value object_node(std::vector<Member> members) { return Value(Object::from_members(std::move(members))); }
Content object_node(std::vector<ContentMember> members) { return Content(std::move(members)); }
}  // namespace

// Finished children wait on two stacks shared by all levels, and each container takes its own from
// the top when it closes. Each finished vector is thus allocated once at its exact size, while the
// growing is done by the stacks.
template <class Node, class MemberT>
Result<Node> Reader::read_tree(std::vector<Node>& element_stack, std::vector<MemberT>& member_stack) {
  const int c = peek();
  switch (c) {
    case -1: return error_at_next("EOF while parsing a value");
    case 'n':
      ++offset_;
      if (Result<void> rest = parse_literal_rest("ull"); !rest.ok()) return rest.take_error();
      return Node();
    case 't':
      ++offset_;
      if (Result<void> rest = parse_literal_rest("rue"); !rest.ok()) return rest.take_error();
      return Node(true);
    case 'f':
      ++offset_;
      if (Result<void> rest = parse_literal_rest("alse"); !rest.ok()) return rest.take_error();
      return Node(false);
    case '"': {
      ++offset_;
      std::string_view text;
      if (Result<void> read = parse_string(text); !read.ok()) return read.take_error();
      return Node(std::string(text));
    }
    case '[': {
      if (Result<void> enter = enter_container(); !enter.ok()) return enter.take_error();
      // Entries below base belong to containers still open. For [1,[2,3]] the inner array starts
      // at base 1, takes 2 and 3, and leaves the 1; the outer array then pushes the inner one and
      // takes both from base 0.
      const size_t base = element_stack.size();
      for (;;) {
        Result<bool> more = next_element();
        if (!more.ok()) return more.take_error();
        if (!*more) break;
        Result<Node> element = read_tree(element_stack, member_stack);
        if (!element.ok()) return element;
        // Pushed only after the nested call has returned, when the stack is back to this
        // container's own entries.
        element_stack.push_back(std::move(element).value());
      }
      if (Result<void> end = end_array(); !end.ok()) return end.take_error();
      return Node(take_from(element_stack, base));
    }
    case '{': {
      if (Result<void> enter = enter_container(); !enter.ok()) return enter.take_error();
      const size_t base = member_stack.size();
      for (;;) {
        std::string_view key;
        Result<bool> more = next_key_view(key);
        if (!more.ok()) return more.take_error();
        if (!*more) break;
        std::string key_text(key);  // the view may lie in scratch_, reused below
        if (Result<void> colon = object_colon(); !colon.ok()) return colon.take_error();
        Result<Node> value = read_tree(element_stack, member_stack);
        if (!value.ok()) return value;
        member_stack.push_back(MemberT{std::move(key_text), std::move(value).value()});
      }
      if (Result<void> end = end_object(); !end.ok()) return end.take_error();
      return object_node(take_from(member_stack, base));
    }
    default: {
      if (c != '-' && !is_digit(c)) return error_at_next("expected value");
      Result<Number> number = parse_number();
      if (!number.ok()) return number.take_error();
      switch (number->kind) {
        case Value::Kind::U64: return Node(number->u);
        case Value::Kind::I64: return Node(number->i);
        default: return Node(number->f);
      }
    }
  }
}

Result<Value> Reader::read_value() { return read_tree(value_stack_, member_stack_); }

Result<Content> Reader::read_content() { return read_tree(content_stack_, content_member_stack_); }

// Builds nothing but checks as read_tree does: the same string and number parsers run and the
// nesting limit counts, so a skipped 1e999 or a bad escape still fails the document.
Result<void> Reader::skip_value() {
  const int c = peek();
  switch (c) {
    case -1: return error_at_next("EOF while parsing a value");
    case 'n': ++offset_; return parse_literal_rest("ull");
    case 't': ++offset_; return parse_literal_rest("rue");
    case 'f': ++offset_; return parse_literal_rest("alse");
    case '"': {
      ++offset_;
      std::string_view text;
      return parse_string(text);
    }
    case '[': {
      if (Result<void> enter = enter_container(); !enter.ok()) return enter;
      for (;;) {
        Result<bool> more = next_element();
        if (!more.ok()) return more.take_error();
        if (!*more) break;
        if (Result<void> element = skip_value(); !element.ok()) return element;
      }
      return end_array();
    }
    case '{': {
      if (Result<void> enter = enter_container(); !enter.ok()) return enter;
      for (;;) {
        std::string_view key;
        Result<bool> more = next_key_view(key);
        if (!more.ok()) return more.take_error();
        if (!*more) break;
        if (Result<void> colon = object_colon(); !colon.ok()) return colon;
        if (Result<void> value = skip_value(); !value.ok()) return value;
      }
      return end_object();
    }
    default: {
      if (c != '-' && !is_digit(c)) return error_at_next("expected value");
      // The number is converted only for its checks, and the result is dropped.
      Result<Number> number = parse_number();
      if (!number.ok()) return number.take_error();
      return {};
    }
  }
}

// The callback is the one part specific to Value: it reads a single tree from the Reader it is
// given.
Result<Value> parse_value(std::string_view text, int max_depth) {
  return read_document<Value>(
      text, [](Reader& reader) { return reader.read_value(); }, max_depth);
}

}  // namespace tarnu::json
