// The JSON writers: compact text, two-space indented text, and the layout of
// texts and numbers shared by both and by every error message that quotes a
// value.
//
// CompactWriter and PrettyWriter offer the same calls, so record writers are
// written once for both. Writing cannot fail: the writers only append.
// Texts escape '"' and '\\', write U+0008/09/0A/0C/0D as \b \t \n \f \r and
// every other byte below 0x20 as \u00xx (lower-case hex); everything else,
// '/', U+007F and non-ASCII included, is written unchanged as UTF-8.
// Doubles use the fewest digits that read back to the same double: plain
// notation when the decimal exponent lies in -5..15 (1.0, 0.00001,
// 1000000000000000.0), otherwise exponent form (1e+16, 1e-6,
// 1.8446744073709552e+19); a double that is not finite is written as null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace tarnu::json {

// Appends `text` as a JSON string.
void append_string(std::string& out, std::string_view text);
// Appends a double in the layout above (null when not finite).
void append_double(std::string& out, double value);
void append_u64(std::string& out, uint64_t value);
void append_i64(std::string& out, int64_t value);

// What both writers share: the output and the scalars, which are laid out
// the same way in compact and indented text.
class ScalarWriter {
 public:
  void null() { out_ += "null"; }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void u64(uint64_t n) { append_u64(out_, n); }
  void i64(int64_t n) { append_i64(out_, n); }
  void f64(double x) { append_double(out_, x); }
  void string(std::string_view text) { append_string(out_, text); }

  std::string& out() { return out_; }

 protected:
  explicit ScalarWriter(std::string& out) : out_(out) {}

  std::string& out_;
  // One byte per open container: '1' while it has no member yet. Records
  // nest a few levels; value trees from the parser at most 127.
  std::string first_;
};

class CompactWriter : public ScalarWriter {
 public:
  explicit CompactWriter(std::string& out) : ScalarWriter(out) {}

  void begin_object();
  // The member's key, preceded by "," for every member but the first.
  void key(std::string_view name);
  void end_object();
  void begin_array();
  // Call before each element: writes "," for every element but the first.
  void element();
  void end_array();

  // A whole value tree, objects in their byte order.
  void value(const Value& v);
};

// Compact text with the keys of every record in ascending byte order: the
// text sort_object_keys makes of CompactWriter's, written in order at once
// (value trees are in byte order in every writer already).
class SortedCompactWriter : public CompactWriter {
 public:
  using CompactWriter::CompactWriter;
};

class PrettyWriter : public ScalarWriter {
 public:
  // `depth` is the level the first value is written at (0 at the top of a
  // document); the indent is two spaces per level.
  explicit PrettyWriter(std::string& out, int depth = 0) : ScalarWriter(out), depth_(depth) {}

  void begin_object();
  void key(std::string_view name);  // ",\n" or "\n", indent, key, ": "
  void end_object();                // "{}" when empty
  void begin_array();
  void element();
  void end_array();  // "[]" when empty

  void value(const Value& v);

  int depth() const { return depth_; }

 private:
  // An object or array opens, each member or element starts on its own
  // indented line, and a container that held any closes on a line of its
  // own; an empty one closes at once.
  void open(char bracket);
  void next_item();
  void close(char bracket);

  int depth_;
};

// Compact text of a value tree (objects in byte order).
std::string to_compact_text(const Value& v);
// Indented text of a value tree.
std::string to_pretty_text(const Value& v);

}  // namespace tarnu::json
