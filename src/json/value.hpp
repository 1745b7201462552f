// The JSON value tree: the in-memory form of any JSON value.
//
// A number keeps the kind it was read as: an unsigned 64-bit integer, a
// signed 64-bit integer (only negative ones are held this way) or a double.
// An object holds each key once and yields its keys in ascending byte order;
// building one from members in which a key repeats keeps the later member.
// Trees made by the parser nest at most 127 levels (128 for the local web
// server's request bodies), so the recursive destructor, copy and writers
// cannot exhaust the stack on them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarnu::json {

class Value;
struct Member;

using Array = std::vector<Value>;

// A JSON object: members sorted by key bytes, each key once.
class Object {
 public:
  // Declared here and defaulted below Member: defaulting them in the class
  // would need Member complete before it is defined.
  Object();
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();

  // Builds an object from members in source order; where a key repeats the
  // later member wins (what parsing a text into a tree does).
  static Object from_members(std::vector<Member> members);

  // Sets key to value, replacing an existing member with that key.
  void insert(std::string key, Value value);

  // The member's value, or nullptr when the object has no such key.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  size_t size() const;
  bool empty() const;

  // Members in ascending byte order of their keys.
  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;
  std::vector<Member>::iterator begin();
  std::vector<Member>::iterator end();

  // The sorted members themselves, for readers that move out of the tree.
  std::vector<Member>& members() { return members_; }
  const std::vector<Member>& members() const { return members_; }

  friend bool operator==(const Object& a, const Object& b);

 private:
  std::vector<Member> members_;  // sorted by key bytes, keys unique
};

class Value {
 public:
  // The enumerators Array and Object share their names with the types above,
  // which is harmless inside a scoped enum but trips -Wshadow.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
  enum class Kind { Null, Bool, U64, I64, F64, String, Array, Object };
#pragma GCC diagnostic pop

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(uint64_t n) : data_(n) {}
  // Non-negative signed integers are held as u64, as the parser holds them.
  Value(int64_t n) {
    if (n < 0) data_ = n;
    else data_ = static_cast<uint64_t>(n);
  }
  Value(int n) : Value(static_cast<int64_t>(n)) {}
  Value(double x) : data_(x) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_u64() const { return kind() == Kind::U64; }
  bool is_i64() const { return kind() == Kind::I64; }
  bool is_f64() const { return kind() == Kind::F64; }
  bool is_number() const { return is_u64() || is_i64() || is_f64(); }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors; the value must be of that kind.
  bool as_bool() const { return std::get<bool>(data_); }
  uint64_t as_u64() const { return std::get<uint64_t>(data_); }
  int64_t as_i64() const { return std::get<int64_t>(data_); }
  double as_f64() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // Deep equality: numbers are equal only when of the same kind and value
  // (a double is compared by value, so -0.0 == 0.0 and NaN != NaN).
  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, Array, Object> data_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member& a, const Member& b) = default;
};

inline Object::Object() = default;
inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline Object::~Object() = default;

// The member `key` of an object, or nullptr when the value is no object or
// has no such member.
const Value* find_member(const Value& value, std::string_view key);
Value* find_member(Value& value, std::string_view key);

}  // namespace tarnu::json
