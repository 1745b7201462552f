// Buffered content: a JSON value set aside, unread, by a tagged reader (the
// vault record envelope {kind, data}, a finance action tagged by "type")
// until it knows which record type the value holds.
//
// Unlike a Value, an object here is a list of members in the order of its
// source and keeps repeated keys: content buffered from text keeps the
// document's order and repeats; content buffered from a Value has that
// value's byte order and no repeats. Numbers keep their kind.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.hpp"

namespace tarnu::json {

struct ContentMember;

class Content {
 public:
  using Kind = Value::Kind;
  using List = std::vector<Content>;
  using Map = std::vector<ContentMember>;  // source order, repeats kept

  // The constructors are defined below ContentMember, which the variant
  // needs complete.
  Content() noexcept;  // null
  Content(bool b);
  Content(uint64_t n);
  Content(int64_t n);  // callers pass only negative numbers here
  Content(double x);
  Content(std::string s);
  Content(List l);
  Content(Map m);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  bool as_bool() const { return std::get<bool>(data_); }
  uint64_t as_u64() const { return std::get<uint64_t>(data_); }
  int64_t as_i64() const { return std::get<int64_t>(data_); }
  double as_f64() const { return std::get<double>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  List& as_list() { return std::get<List>(data_); }
  const List& as_list() const { return std::get<List>(data_); }
  Map& as_map() { return std::get<Map>(data_); }
  const Map& as_map() const { return std::get<Map>(data_); }

 private:
  // The alternatives stand in the order of Value::Kind.
  std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, List, Map> data_;
};

struct ContentMember {
  std::string key;
  Content value;
};

inline Content::Content() noexcept = default;
inline Content::Content(bool b) : data_(b) {}
inline Content::Content(uint64_t n) : data_(n) {}
inline Content::Content(int64_t n) : data_(n) {}
inline Content::Content(double x) : data_(x) {}
inline Content::Content(std::string s) : data_(std::move(s)) {}
inline Content::Content(List l) : data_(std::move(l)) {}
inline Content::Content(Map m) : data_(std::move(m)) {}

// Buffers a value tree, moving its texts (byte order, no repeats).
Content content_from_value(Value&& value);
// Buffers a value tree, copying it.
Content content_from_value_ref(const Value& value);
// Turns content into a value tree (for a key of the kind "any JSON value"
// read from content); repeated keys keep the later member.
Value value_from_content(Content&& content);

}  // namespace tarnu::json
