// The pull reader over one JSON document held as UTF-8 text or bytes.
//
// Record readers walk the document token by token and build records directly
// from it, without an intermediate tree. The reader checks that every string
// is valid UTF-8 (on the text path too: a C++ string carries no such
// promise), counts nesting (127 levels unless the caller sets another
// limit; opening one level more fails with "recursion limit exceeded") and makes every error text with the position
// suffix " at line L column C": L is 1 + the line feeds before the stopping
// point, C the bytes after the last line feed up to and including the last
// byte read. It keeps only a byte offset while reading; line and column are
// computed when an error is made. A Reader is used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json/content.hpp"
#include "json/text_scan.hpp"
#include "json/value.hpp"
#include "platform/result.hpp"

namespace tarnu::json {

// A number as read from text, in the kind the value tree holds it.
struct Number {
  Value::Kind kind = Value::Kind::U64;  // U64, I64 (negative only) or F64
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

// The nesting every record document may reach.
inline constexpr int kDefaultMaxDepth = 127;

class Reader {
 public:
  // `max_depth`: the most arrays and objects open at once (at least 1).
  explicit Reader(std::string_view document, int max_depth = kDefaultMaxDepth);

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader();

  // Skips whitespace (space, tab, line feed, carriage return) and returns the
  // next byte without consuming it, or -1 at the end of the input.
  int peek() {
    // Compact text has no whitespace between tokens: one test settles it.
    if (offset_ < text_.size() && static_cast<unsigned char>(text_[offset_]) > ' ') {
      return static_cast<unsigned char>(text_[offset_]);
    }
    while (offset_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[offset_]);
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++offset_;
    }
    return -1;
  }

  // --- Objects, read member by member:
  //   begin_object(); while (next_key(key)) { [check key]; object_colon();
  //   [read value] } end_object();
  // Consumes "{" and takes one nesting level. Any other value there is
  // refused as invalid_type("a map") would refuse it.
  // The record engine makes an undeclared or repeated key's error right
  // after next_key, so it points just after the key's closing quote.
  Result<void> begin_object() {
    if (peek() == '{' && remaining_depth_ > 1) return open_container();
    return begin_object_slow();
  }
  // Reads the "," before a later member and the member's key into `key`
  // (escapes decoded), leaving the reader just after the key's closing
  // quote; answers false, consuming nothing, at "}". Errors: "expected `,`
  // or `}`", "key must be a string", "trailing comma", "EOF while parsing
  // an object", "EOF while parsing a value", string errors.
  Result<bool> next_key(std::string& key);
  // The same, but `key` views the key without copying it: into the document
  // when the key has no escapes, else into a buffer of the reader. The view
  // lasts until the next call on this reader.
  Result<bool> next_key_view(std::string_view& key) {
    // The common shapes inline: `"` opening the first key, `,"` a later one.
    const int c = peek();
    if (first_ && c == '"') {
      first_ = false;
      ++offset_;
    } else if (!first_ && c == ',' && next_byte_after_is('"')) {
      offset_ += 2;
    } else {
      return next_key_view_slow(key);
    }
    if (Result<void> read = parse_string(key); !read.ok()) return read.take_error();
    return true;
  }
  // Whether the next key is `name` written plainly, straight after the "{"
  // or "," before it; it is then consumed as next_key_view consumes it.
  // Anything else (another key, whitespace, an escape, "}") consumes
  // nothing and answers false, for next_key_view to read the full way.
  // Writers put a record's keys in declaration order, so the record engine
  // asks first for the key after the previous one: one comparison then
  // stands in for scanning the key's string and looking its name up.
  // `name` holds no '"', '\\' or control byte.
  bool next_key_is(std::string_view name) {
    const size_t open = first_ ? offset_ : offset_ + 1;  // the key's opening quote
    const size_t close = open + 1 + name.size();
    if (close >= text_.size() || text_[open] != '"' || text_[close] != '"') return false;
    if (!first_ && text_[offset_] != ',') return false;
    if (std::memcmp(text_.data() + open + 1, name.data(), name.size()) != 0) return false;
    offset_ = close + 1;
    first_ = false;
    return true;
  }
  // Consumes the ":" after a key ("expected `:`", "EOF while parsing an
  // object").
  Result<void> object_colon() {
    if (next_byte() == ':') {
      ++offset_;
      return {};
    }
    return object_colon_slow();
  }
  // Consumes the closing "}" and gives the nesting level back ("trailing
  // comma", "trailing characters", "EOF while parsing an object").
  Result<void> end_object() {
    if (peek() == '}') return close_container();
    return end_object_slow();
  }

  // --- Arrays, the same way:
  //   begin_array(); while (next_element()) { [read element] } end_array();
  // Consumes "[" and takes one nesting level; any other value there is
  // refused as invalid_type("a sequence") would refuse it.
  Result<void> begin_array() {
    if (peek() == '[' && remaining_depth_ > 1) return open_container();
    return begin_array_slow();
  }
  // Consumes the "," before a later element; answers false, consuming
  // nothing, at "]". Errors: "expected `,` or `]`", "trailing comma",
  // "EOF while parsing a list", "EOF while parsing a value".
  Result<bool> next_element() {
    // Inline: the first element, "]", and "," directly before an element.
    const int c = peek();
    if (c == ']') return false;
    if (first_ && c != -1) {
      first_ = false;
      return true;
    }
    if (!first_ && c == ',' && offset_ + 1 < text_.size()) {
      const auto after = static_cast<unsigned char>(text_[offset_ + 1]);
      if (after > ' ' && after != ']') {
        ++offset_;
        return true;
      }
    }
    return next_element_slow();
  }
  // Consumes the closing "]" and gives the level back. After the elements a
  // record's array form declares, anything else is refused here: "trailing
  // comma" for "," then "]", "trailing characters" for any other surplus,
  // "EOF while parsing a list" at the end of input.
  Result<void> end_array() {
    if (peek() == ']') return close_container();
    return end_array_slow();
  }

  // --- Scalars. Each expects its token next; any other JSON value there is
  // consumed and refused with invalid_type(expected).
  Result<void> read_string(std::string& out, std::string_view expected = "a string") {
    if (peek() != '"') return invalid_type(expected);
    ++offset_;
    std::string_view view;
    if (Result<void> read = parse_string(view); !read.ok()) return read;
    out.assign(view);
    return {};
  }
  Result<bool> read_bool(std::string_view expected = "a boolean");
  Result<uint64_t> read_u64(std::string_view expected = "u64");  // "invalid value: integer `-1`, expected u64"
  Result<Number> read_number(std::string_view expected);         // any JSON number
  // At "n": consumes "null" and answers true; anything else: false, nothing
  // consumed. A broken "null" fails ("expected ident", "EOF while parsing a
  // value").
  Result<bool> read_null_if_present();

  // Any JSON value, as a value tree (later member wins on repeated keys).
  Result<Value> read_value();
  // Any JSON value as buffered content (document order, repeats kept).
  Result<Content> read_content();
  // Reads past any JSON value, checking it as read_value does, keeping nothing.
  Result<void> skip_value();

  // Consumes the next value and answers "invalid type: {found}, expected
  // {expected}" for it, as a record reader does when the value is not of the
  // kind it wants. An array or object is not consumed (the position is just
  // before it); a malformed value gives its syntax error instead.
  Error invalid_type(std::string_view expected);

  // An error whose position is the last byte consumed.
  Error error(std::string_view message) const;
  // An error whose position includes the next byte (a byte that was refused).
  Error error_at_next(std::string_view message) const;

  // Document end: only whitespace may follow ("trailing characters").
  Result<void> expect_end();

  size_t offset() const { return offset_; }

 private:
  // The next byte, not skipping whitespace; -1 at the end.
  int next_byte() const { return offset_ < text_.size() ? static_cast<unsigned char>(text_[offset_]) : -1; }
  // Whether the byte after the next one is `c`.
  bool next_byte_after_is(char c) const { return offset_ + 1 < text_.size() && text_[offset_ + 1] == c; }
  // Takes a nesting level for the "[" or "{" at the next byte and consumes it.
  Result<void> enter_container();
  // The same when a level is known to be left.
  Result<void> open_container() {
    --remaining_depth_;
    ++offset_;
    first_ = true;
    return {};
  }
  // Consumes the "]" or "}" at the next byte and gives its level back.
  Result<void> close_container() {
    ++offset_;
    ++remaining_depth_;
    first_ = false;
    return {};
  }
  // The full forms of the inline steps above, taken for anything but their
  // common shape: whitespace, the depth limit, and every error.
  Result<void> begin_object_slow();
  Result<bool> next_key_view_slow(std::string_view& key);
  Result<void> object_colon_slow();
  Result<void> end_object_slow();
  Result<void> begin_array_slow();
  Result<bool> next_element_slow();
  Result<void> end_array_slow();
  // At a key's opening quote (not consumed) or an error; false at "}".
  Result<bool> has_next_key();
  // After the opening quote: reads up to and including the closing quote.
  // `view` lies in the document or, when escapes were decoded, in scratch_.
  Result<void> parse_string(std::string_view& view) {
    // Most strings are plain ASCII: viewed where they stand.
    const size_t start = offset_;
    uint64_t seen = 0;
    const size_t stop = detail::find_run_end(text_.data(), start, text_.size(), seen);
    if (stop < text_.size() && text_[stop] == '"' && (seen & detail::kHighBits) == 0) {
      offset_ = stop + 1;
      view = std::string_view(text_.data() + start, stop - start);
      return {};
    }
    return parse_string_rest(view, stop, seen);
  }
  // parse_string past its first run, which ended at `stop` having met the
  // bytes in `seen`: non-ASCII text, escapes, and the errors.
  Result<void> parse_string_rest(std::string_view& view, size_t stop, uint64_t seen);
  Result<void> parse_escape(std::string& out);
  Result<uint16_t> parse_hex4();
  // At "-" or a digit.
  Result<Number> parse_number();
  Result<double> parse_float(size_t start, bool negative, bool nonzero_digits);
  // After the first letter of a literal: the rest of it must follow.
  Result<void> parse_literal_rest(std::string_view rest);
  Error error_at(size_t offset, std::string_view message) const;
  // read_value and read_content: any value as a tree of Node, the entries of
  // open containers kept on the given stacks.
  template <class Node, class MemberT>
  Result<Node> read_tree(std::vector<Node>& element_stack, std::vector<MemberT>& member_stack);

  std::string_view text_;
  size_t offset_ = 0;
  int remaining_depth_;  // levels left + 1: opening fails when it would reach 0
  // Whether the innermost open array or object has had no element or key
  // yet; closing a container leaves its parent past its first entry.
  bool first_ = false;
  // Decoded strings that held escapes. They may be secrets (a password in a
  // request body): the buffer is wiped before it moves and when it goes.
  std::string scratch_;
  void reserve_scratch(size_t bytes);
  // Entries of the open containers of read_value and read_content; each
  // container moves its own into one allocation of the exact size on close.
  std::vector<Value> value_stack_;
  std::vector<Member> member_stack_;
  std::vector<Content> content_stack_;
  std::vector<ContentMember> content_member_stack_;
};

// Reads one whole document with `read`, then refuses anything but whitespace
// after it. `read` is a callable Result<T>(Reader&).
template <class T, class Read>
Result<T> read_document(std::string_view text, Read read, int max_depth = kDefaultMaxDepth) {
  Reader reader(text, max_depth);
  Result<T> result = read(reader);
  if (!result.ok()) return result;
  if (Result<void> end = reader.expect_end(); !end.ok()) return end.take_error();
  return result;
}

// A whole document as a value tree, nested at most `max_depth` levels.
Result<Value> parse_value(std::string_view text, int max_depth = kDefaultMaxDepth);

}  // namespace tarnu::json
