// The record engine behind record.hpp: the three tree handles, the value
// kinds' bodies, and the object form, array form and writers driven by a
// record's key table. Included by record.hpp only (internal to src/json);
// include that instead.
//
// Order of judgement, the same on every input: the kind of the whole value;
// in the object form each member in the order the input presents it (key
// identified, then the repeat test, both before the value; then the value);
// after the object, the keys settled in declaration order (the first absent
// required key refused, defaults made once per absent key at that moment).
// In the array form element i is read by key i; at the array's end a key
// with a default takes it, any other key is refused with its position;
// surplus elements are refused last, in the input's own wording.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace tarnu::json {

// ---------------------------------------------------------------------------
// Tree handles.

class TakenValue {
 public:
  explicit TakenValue(Value& v) : v_(v) {}
  Value::Kind kind() const { return v_.kind(); }
  std::string take_string() { return std::move(v_.as_string()); }
  bool boolean() const { return v_.as_bool(); }
  uint64_t u64() const { return v_.as_u64(); }
  int64_t i64() const { return v_.as_i64(); }
  double f64() const { return v_.as_f64(); }
  std::string found() const { return found_text(v_); }
  size_t size() const { return v_.as_array().size(); }
  TakenValue element(size_t i) { return TakenValue(v_.as_array()[i]); }
  std::vector<Member>& members() { return v_.as_object().members(); }
  Value take_value() { return std::move(v_); }
  Object take_object() { return std::move(v_.as_object()); }
  Content take_content() { return content_from_value(std::move(v_)); }
  static std::string surplus_message(size_t length, size_t) { return surplus_in_array_message(length); }

 private:
  Value& v_;
};

class BorrowedValue {
 public:
  explicit BorrowedValue(const Value& v) : v_(v) {}
  Value::Kind kind() const { return v_.kind(); }
  std::string take_string() { return v_.as_string(); }
  bool boolean() const { return v_.as_bool(); }
  uint64_t u64() const { return v_.as_u64(); }
  int64_t i64() const { return v_.as_i64(); }
  double f64() const { return v_.as_f64(); }
  std::string found() const { return found_text(v_); }
  size_t size() const { return v_.as_array().size(); }
  BorrowedValue element(size_t i) { return BorrowedValue(v_.as_array()[i]); }
  const std::vector<Member>& members() { return v_.as_object().members(); }
  Value take_value() { return v_; }
  Object take_object() { return v_.as_object(); }
  Content take_content() { return content_from_value_ref(v_); }
  static std::string surplus_message(size_t length, size_t) { return surplus_in_array_message(length); }

 private:
  const Value& v_;
};

class TakenContent {
 public:
  explicit TakenContent(Content& c) : c_(c) {}
  Value::Kind kind() const { return c_.kind(); }
  std::string take_string() { return std::move(c_.as_string()); }
  bool boolean() const { return c_.as_bool(); }
  uint64_t u64() const { return c_.as_u64(); }
  int64_t i64() const { return c_.as_i64(); }
  double f64() const { return c_.as_f64(); }
  std::string found() const { return found_text(c_); }
  size_t size() const { return c_.as_list().size(); }
  TakenContent element(size_t i) { return TakenContent(c_.as_list()[i]); }
  Content::Map& members() { return c_.as_map(); }
  Value take_value() { return value_from_content(std::move(c_)); }
  Object take_object() {
    Value v = value_from_content(std::move(c_));
    return std::move(v.as_object());
  }
  Content take_content() { return std::move(c_); }
  static std::string surplus_message(size_t length, size_t keys) {
    return surplus_in_sequence_message(length, keys);
  }

 private:
  Content& c_;
};

namespace record_detail {

template <class H>
Error wrong_type(H& n, std::string_view expected) {
  return fail(invalid_type_message(n.found(), expected));
}

template <class R>
inline constexpr auto kTable = table_of<R>();

template <class R>
inline constexpr auto kNames = kTable<R>.names();

template <class R>
constexpr size_t key_count() {
  return std::remove_cvref_t<decltype(kTable<R>)>::size;
}

// The key places in ascending byte order of the key names.
template <class R>
inline constexpr auto kSortedPlaces = [] {
  std::array<size_t, key_count<R>()> places{};
  for (size_t i = 0; i < places.size(); ++i) places[i] = i;
  std::sort(places.begin(), places.end(), [](size_t a, size_t b) { return kNames<R>[a] < kNames<R>[b]; });
  return places;
}();

constexpr size_t kNoKey = ~size_t{0};

// The capacity a list read from text starts with at its first element.
// Lists in records are mostly short; a larger first block costs those
// lists more than the later chunks cost the longer ones.
constexpr size_t kFirstListCapacity = 4;

// Builds a list read from text, whose length is known only at its end, at
// exactly that length. The first elements go into the list itself; once it
// is full, later ones go into chunks that never move, each twice the size
// of the one before, and at the end every element is moved once into a
// list of exactly its length. Growing one vector instead moves every
// element again at each doubling and once more to fit it to its length:
// records are a few hundred bytes each, and those moves took a good part
// of the time of reading a list of entities with their fields.
template <class T>
class ListBuilder {
 public:
  explicit ListBuilder(std::vector<T>& out) : out_(out) {}

  // A value-initialised element at the end of the list, to be read into.
  T& add() {
    if (chunks_.empty()) {
      if (out_.capacity() == 0) out_.reserve(kFirstListCapacity);
      if (out_.size() < out_.capacity()) return out_.emplace_back();
    }
    if (chunks_.empty() || chunks_.back().size() == chunks_.back().capacity()) {
      const size_t previous = chunks_.empty() ? out_.capacity() : chunks_.back().capacity();
      chunks_.emplace_back().reserve(2 * previous);
    }
    return chunks_.back().emplace_back();
  }

  // Leaves the whole list in `out`, at its exact length.
  void finish() {
    if (chunks_.empty()) {
      out_.shrink_to_fit();
      return;
    }
    size_t length = out_.size();
    for (const std::vector<T>& chunk : chunks_) length += chunk.size();
    std::vector<T> list;
    list.reserve(length);
    std::move(out_.begin(), out_.end(), std::back_inserter(list));
    for (std::vector<T>& chunk : chunks_) std::move(chunk.begin(), chunk.end(), std::back_inserter(list));
    out_.swap(list);
  }

 private:
  std::vector<T>& out_;
  std::vector<std::vector<T>> chunks_;
};

template <class R>
size_t find_key(std::string_view key) {
  constexpr auto& names = kNames<R>;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return i;
  }
  return kNoKey;
}

template <class R>
constexpr bool names_are_distinct() {
  constexpr auto& names = kNames<R>;
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t j = i + 1; j < names.size(); ++j) {
      if (names[i] == names[j]) return false;
    }
  }
  return true;
}

// Whether every key name is plain text, as Reader::next_key_is needs: no
// '"', '\\' or control byte.
template <class R>
constexpr bool names_are_plain() {
  for (std::string_view name : kNames<R>) {
    for (char c : name) {
      if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    }
  }
  return true;
}

// Whether `key` is name I; the name's length is a constant, so the compiler
// compares the bytes inline instead of calling memcmp.
template <class R, size_t I>
bool is_name(std::string_view key) {
  constexpr std::string_view name = kNames<R>[I];
  return key.size() == name.size() && std::memcmp(key.data(), name.data(), name.size()) == 0;
}

template <class R, size_t... I>
size_t find_key_from(std::string_view key, size_t hint, std::index_sequence<I...>) {
  if (hint < sizeof...(I) && ((hint == I && is_name<R, I>(key)) || ...)) return hint;
  size_t place = kNoKey;
  (void)((is_name<R, I>(key) ? (place = I, true) : false) || ...);
  return place;
}

// The same answer as find_key, trying place `hint` first: writers emit keys
// in declaration order, so the key after the previous one is the usual next.
// (Names are distinct, so where the search starts cannot change the answer.)
template <class R>
size_t find_key_from(std::string_view key, size_t hint) {
  static_assert(names_are_distinct<R>(), "a record's key names are distinct");
  static_assert(names_are_plain<R>(), "a record's key names need no escape");
  return find_key_from<R>(key, hint, std::make_index_sequence<key_count<R>()>{});
}

// Calls f(key) for the key at runtime place `index`.
template <class R, class F, size_t... I>
void visit_key(size_t index, F&& f, std::index_sequence<I...>) {
  (void)((index == I ? (f(std::get<I>(kTable<R>.keys)), true) : false) || ...);
}

template <class R, class F>
void visit_key(size_t index, F&& f) {
  visit_key<R>(index, std::forward<F>(f), std::make_index_sequence<key_count<R>()>{});
}

// Calls f(key, place) for each key in declaration order while f answers true.
template <class R, class F, size_t... I>
bool each_key(F&& f, std::index_sequence<I...>) {
  return (f(std::get<I>(kTable<R>.keys), I) && ...);
}

template <class R, class F>
bool each_key(F&& f) {
  return each_key<R>(std::forward<F>(f), std::make_index_sequence<key_count<R>()>{});
}

template <class KeyT>
using kind_of = typename std::remove_cvref_t<KeyT>::kind;

// What an absent key becomes; answers false for a required key.
template <class KeyT, class R>
bool take_default(const KeyT& k, R& out) {
  using T = typename KeyT::type;
  switch (k.absent) {
    case Absent::Required: return false;
    case Absent::Call: out.*k.member = k.make_default(); return true;
    case Absent::Optional:
    case Absent::Default: out.*k.member = T{}; return true;
  }
  return false;
}

// After the object: settle the keys in declaration order. `make_error`
// turns a message into the input's error (with position on the text path).
template <class R, class MakeError>
Result<void> settle(R& out, uint64_t seen, MakeError&& make_error) {
  Result<void> result;
  each_key<R>([&](const auto& k, size_t i) {
    if (seen & (uint64_t{1} << i)) return true;
    if (take_default(k, out)) return true;
    result = make_error(missing_field_message(k.name));
    return false;
  });
  return result;
}

// At the end of the array form, before key `place`.
template <class R, class KeyT>
bool take_array_end_default(const KeyT& k, R& out) {
  if (k.at_array_end != AtArrayEnd::TakesDefault) return false;
  if (k.absent == Absent::Call) {
    out.*k.member = k.make_default();
  } else {
    out.*k.member = typename KeyT::type{};
  }
  return true;
}

template <class R>
std::string short_array_message(size_t place) {
  return invalid_length_message(place, array_name(kTable<R>.type_name, key_count<R>()));
}

// --- Text path -------------------------------------------------------------

template <class R>
Result<void> read_object_text(Reader& r, R& out) {
  if (Result<void> begin = r.begin_object(); !begin.ok()) return begin;
  uint64_t seen = 0;
  size_t hint = 0;
  std::string_view key;  // valid until the next call on the reader
  for (;;) {
    // The key after the previous one is tried first (see next_key_is).
    size_t place = hint;
    if (hint < key_count<R>() && r.next_key_is(kNames<R>[hint])) {
      key = kNames<R>[hint];
    } else {
      Result<bool> more = r.next_key_view(key);
      if (!more.ok()) return more.take_error();
      if (!*more) break;
      place = find_key_from<R>(key, hint);
      if (place == kNoKey) return r.error(unknown_field_message(key, kNames<R>));
    }
    const uint64_t bit = uint64_t{1} << place;
    if (seen & bit) return r.error(duplicate_field_message(key));
    seen |= bit;
    hint = place + 1;
    if (Result<void> colon = r.object_colon(); !colon.ok()) return colon;
    Result<void> value;
    visit_key<R>(place, [&](const auto& k) { value = kind_of<decltype(k)>::read(r, out.*k.member); });
    if (!value.ok()) return value;
  }
  if (Result<void> end = r.end_object(); !end.ok()) return end;
  return settle(out, seen, [&](const std::string& message) { return r.error(message); });
}

template <class R>
Result<void> read_array_text(Reader& r, R& out) {
  if (Result<void> begin = r.begin_array(); !begin.ok()) return begin;
  bool ended = false;
  Result<void> result;
  const bool read_all = each_key<R>([&](const auto& k, size_t place) {
    if (!ended) {
      Result<bool> more = r.next_element();
      if (!more.ok()) {
        result = more.take_error();
        return false;
      }
      ended = !*more;
    }
    if (ended) {
      if (take_array_end_default(k, out)) return true;
      // The position of a short array is its closing bracket.
      if (Result<void> end = r.end_array(); !end.ok()) {
        result = end;
      } else {
        result = r.error(short_array_message<R>(place));
      }
      return false;
    }
    result = kind_of<decltype(k)>::read(r, out.*k.member);
    return result.ok();
  });
  if (!read_all) return result;
  return r.end_array();
}

template <class R>
Result<void> read_record_text(Reader& r, R& out) {
  const int next = r.peek();
  if (next == '{') return read_object_text(r, out);
  if (next == '[') return read_array_text(r, out);
  return r.invalid_type(record_name(kTable<R>.type_name));
}

// --- Tree paths --------------------------------------------------------------

template <class R, class H, class Members>
Result<void> read_object_node(Members& members, R& out) {
  uint64_t seen = 0;
  for (auto& member : members) {
    const size_t place = find_key<R>(member.key);
    if (place == kNoKey) return fail(unknown_field_message(member.key, kNames<R>));
    const uint64_t bit = uint64_t{1} << place;
    // A tree holds each key once, but content buffered from text keeps the
    // document's repeats.
    if (seen & bit) return fail(duplicate_field_message(member.key));
    seen |= bit;
    Result<void> value;
    visit_key<R>(place,
                 [&](const auto& k) { value = kind_of<decltype(k)>::read_node(H(member.value), out.*k.member); });
    if (!value.ok()) return value;
  }
  return settle(out, seen, [](std::string message) { return fail(std::move(message)); });
}

template <class R, class H>
Result<void> read_array_node(H& n, R& out) {
  const size_t length = n.size();
  Result<void> result;
  const bool read_all = each_key<R>([&](const auto& k, size_t place) {
    if (place < length) {
      result = kind_of<decltype(k)>::read_node(n.element(place), out.*k.member);
      return result.ok();
    }
    if (take_array_end_default(k, out)) return true;
    result = fail(short_array_message<R>(place));
    return false;
  });
  if (!read_all) return result;
  if (length > key_count<R>()) return fail(H::surplus_message(length, key_count<R>()));
  return {};
}

template <class R, class H>
Result<void> read_record_node(H& n, R& out) {
  switch (n.kind()) {
    case Value::Kind::Object: return read_object_node<R, H>(n.members(), out);
    case Value::Kind::Array: return read_array_node(n, out);
    default: return wrong_type(n, record_name(kTable<R>.type_name));
  }
}

// --- Writers -----------------------------------------------------------------

template <class KeyT, class T>
bool is_written(const KeyT& k, const T& v) {
  switch (k.write) {
    case WriteRule::Always:
    case WriteRule::NullWhenNone: return true;
    case WriteRule::OmitWhenNone:
      if constexpr (requires { v.has_value(); }) return v.has_value();
      return true;
    case WriteRule::OmitWhenEmpty:
      if constexpr (requires { v.empty(); }) return !v.empty();
      return true;
  }
  return true;
}

template <class R, class W>
void write_record_to(W& w, const R& rec) {
  w.begin_object();
  auto write_key = [&](const auto& k) {
    const auto& v = rec.*k.member;
    if (is_written(k, v)) {
      w.key(k.name);
      kind_of<decltype(k)>::write(w, v);
    }
    return true;
  };
  if constexpr (std::is_same_v<W, SortedCompactWriter>) {
    [&]<size_t... I>(std::index_sequence<I...>) { (write_key(std::get<kSortedPlaces<R>[I]>(kTable<R>.keys)), ...); }
    (std::make_index_sequence<key_count<R>()>{});
  } else {
    each_key<R>([&](const auto& k, size_t) { return write_key(k); });
  }
  w.end_object();
}

// The members are made in ascending key order into one list sized for the
// keys written, which the object then takes over as it stands: one
// allocation per record, where inserting key by key would grow the list
// several times and shift its members at each insert.
template <class R>
Value record_value(const R& rec) {
  size_t written = 0;
  each_key<R>([&](const auto& k, size_t) {
    written += is_written(k, rec.*k.member) ? 1 : 0;
    return true;
  });
  std::vector<Member> members;
  members.reserve(written);
  auto add = [&](const auto& k) {
    const auto& v = rec.*k.member;
    if (is_written(k, v)) members.push_back(Member{std::string(k.name), kind_of<decltype(k)>::to_value(v)});
  };
  [&]<size_t... I>(std::index_sequence<I...>) { (add(std::get<kSortedPlaces<R>[I]>(kTable<R>.keys)), ...); }
  (std::make_index_sequence<key_count<R>()>{});
  return Value(Object::from_members(std::move(members)));
}

template <class T>
Result<T> finish(Result<void> read, T& out) {
  if (!read.ok()) return read.take_error();
  return Result<T>(std::move(out));
}

}  // namespace record_detail

// ---------------------------------------------------------------------------
// Kinds.

template <class Node>
Result<void> Text::read_node(Node n, type& out) {
  if (n.kind() != Value::Kind::String) return record_detail::wrong_type(n, "a string");
  out = n.take_string();
  return {};
}

inline Result<void> Bool::read(Reader& r, type& out) {
  Result<bool> b = r.read_bool();
  if (!b.ok()) return b.take_error();
  out = *b;
  return {};
}

template <class Node>
Result<void> Bool::read_node(Node n, type& out) {
  if (n.kind() != Value::Kind::Bool) return record_detail::wrong_type(n, "a boolean");
  out = n.boolean();
  return {};
}

inline Result<void> U64::read(Reader& r, type& out) {
  Result<uint64_t> n = r.read_u64();
  if (!n.ok()) return n.take_error();
  out = *n;
  return {};
}

template <class Node>
Result<void> U64::read_node(Node n, type& out) {
  switch (n.kind()) {
    case Value::Kind::U64: out = n.u64(); return {};
    case Value::Kind::I64: return fail(negative_u64_message(n.i64()));
    default: return record_detail::wrong_type(n, "u64");
  }
}

inline Result<void> U32::read(Reader& r, type& out) {
  Result<uint64_t> n = r.read_u64("u32");
  if (!n.ok()) return n.take_error();
  if (*n > UINT32_MAX) return r.error(out_of_range_u32_message(*n));
  out = static_cast<uint32_t>(*n);
  return {};
}

template <class Node>
Result<void> U32::read_node(Node n, type& out) {
  switch (n.kind()) {
    case Value::Kind::U64:
      if (n.u64() > UINT32_MAX) return fail(out_of_range_u32_message(n.u64()));
      out = static_cast<uint32_t>(n.u64());
      return {};
    case Value::Kind::I64: return fail(negative_integer_message(n.i64(), "u32"));
    default: return record_detail::wrong_type(n, "u32");
  }
}

inline Result<void> F64::read(Reader& r, type& out) {
  Result<Number> n = r.read_number("f64");
  if (!n.ok()) return n.take_error();
  switch (n->kind) {
    case Value::Kind::U64: out = static_cast<double>(n->u); break;
    case Value::Kind::I64: out = static_cast<double>(n->i); break;
    default: out = n->f; break;
  }
  return {};
}

template <class Node>
Result<void> F64::read_node(Node n, type& out) {
  switch (n.kind()) {
    case Value::Kind::U64: out = static_cast<double>(n.u64()); return {};
    case Value::Kind::I64: out = static_cast<double>(n.i64()); return {};
    case Value::Kind::F64: out = n.f64(); return {};
    default: return record_detail::wrong_type(n, "f64");
  }
}

inline Result<void> AnyValue::read(Reader& r, type& out) {
  Result<Value> v = r.read_value();
  if (!v.ok()) return v.take_error();
  out = std::move(*v);
  return {};
}

template <class Node>
Result<void> AnyValue::read_node(Node n, type& out) {
  out = n.take_value();
  return {};
}

inline Result<void> ValueMap::read(Reader& r, type& out) {
  if (r.peek() != '{') return r.invalid_type("a map");
  Result<Value> v = r.read_value();
  if (!v.ok()) return v.take_error();
  out = std::move(v->as_object());
  return {};
}

template <class Node>
Result<void> ValueMap::read_node(Node n, type& out) {
  if (n.kind() != Value::Kind::Object) return record_detail::wrong_type(n, "a map");
  out = n.take_object();
  return {};
}

template <class W>
void ValueMap::write(W& w, const type& v) {
  w.begin_object();
  for (const Member& m : v) {
    w.key(m.key);
    w.value(m.value);
  }
  w.end_object();
}

template <class K>
Result<void> Nullable<K>::read(Reader& r, type& out) {
  Result<bool> null = r.read_null_if_present();
  if (!null.ok()) return null.take_error();
  if (*null) {
    out.reset();
    return {};
  }
  out.emplace();
  return K::read(r, *out);
}

template <class K>
template <class Node>
Result<void> Nullable<K>::read_node(Node n, type& out) {
  if (n.kind() == Value::Kind::Null) {
    out.reset();
    return {};
  }
  out.emplace();
  return K::read_node(n, *out);
}

template <class K>
template <class W>
void Nullable<K>::write(W& w, const type& v) {
  if (v) {
    K::write(w, *v);
  } else {
    w.null();
  }
}

template <class K>
Value Nullable<K>::to_value(const type& v) {
  return v ? K::to_value(*v) : Value();
}

template <class K>
Result<void> ListOf<K>::read(Reader& r, type& out) {
  if (r.peek() != '[') return r.invalid_type("a sequence");
  if (Result<void> begin = r.begin_array(); !begin.ok()) return begin;
  // What the list keeps is held at its exact length, as a list read from a
  // tree is (a read vault would otherwise carry up to half again the heap
  // its records need).
  record_detail::ListBuilder<typename K::type> list(out);
  for (;;) {
    Result<bool> more = r.next_element();
    if (!more.ok()) return more.take_error();
    if (!*more) break;
    if (Result<void> element = K::read(r, list.add()); !element.ok()) return element;
  }
  list.finish();
  return r.end_array();
}

template <class K>
template <class Node>
Result<void> ListOf<K>::read_node(Node n, type& out) {
  if (n.kind() != Value::Kind::Array) return record_detail::wrong_type(n, "a sequence");
  const size_t length = n.size();
  reserve_cautiously(out, length);
  for (size_t i = 0; i < length; ++i) {
    out.emplace_back();
    if (Result<void> element = K::read_node(n.element(i), out.back()); !element.ok()) return element;
  }
  return {};
}

template <class K>
template <class W>
void ListOf<K>::write(W& w, const type& v) {
  w.begin_array();
  for (const auto& element : v) {
    w.element();
    K::write(w, element);
  }
  w.end_array();
}

template <class K>
Value ListOf<K>::to_value(const type& v) {
  Array list;
  list.reserve(v.size());
  for (const auto& element : v) list.push_back(K::to_value(element));
  return Value(std::move(list));
}

template <class R>
Result<void> RecordOf<R>::read(Reader& r, type& out) {
  return record_detail::read_record_text(r, out);
}

template <class R>
template <class Node>
Result<void> RecordOf<R>::read_node(Node n, type& out) {
  return record_detail::read_record_node(n, out);
}

template <class R>
template <class W>
void RecordOf<R>::write(W& w, const type& v) {
  record_detail::write_record_to(w, v);
}

template <class R>
Value RecordOf<R>::to_value(const type& v) {
  return record_detail::record_value(v);
}

// ---------------------------------------------------------------------------
// Entry points.

template <class K>
Result<typename K::type> read_kind(Reader& r) {
  typename K::type out{};
  return record_detail::finish(K::read(r, out), out);
}

template <class K>
Result<typename K::type> kind_from_value(Value&& v) {
  typename K::type out{};
  return record_detail::finish(K::read_node(TakenValue(v), out), out);
}

template <class K>
Result<typename K::type> kind_from_value_ref(const Value& v) {
  typename K::type out{};
  return record_detail::finish(K::read_node(BorrowedValue(v), out), out);
}

template <class K>
Result<typename K::type> kind_from_content(Content&& c) {
  typename K::type out{};
  return record_detail::finish(K::read_node(TakenContent(c), out), out);
}

template <class R>
Result<R> read_record(Reader& r) {
  return read_kind<RecordOf<R>>(r);
}

template <class R>
Result<R> record_from_value(Value&& v) {
  return kind_from_value<RecordOf<R>>(std::move(v));
}

template <class R>
Result<R> record_from_value_ref(const Value& v) {
  return kind_from_value_ref<RecordOf<R>>(v);
}

template <class R>
Result<R> record_from_content(Content&& c) {
  return kind_from_content<RecordOf<R>>(std::move(c));
}

template <class R>
Result<R> record_from_object(Object&& o) {
  R out{};
  return record_detail::finish(record_detail::read_object_node<R, TakenValue>(o.members(), out), out);
}

template <class R>
Result<R> record_from_object_ref(const Object& o) {
  R out{};
  return record_detail::finish(record_detail::read_object_node<R, BorrowedValue>(o.members(), out), out);
}

template <class R>
Result<size_t> identify_key(std::string_view key) {
  const size_t place = record_detail::find_key<R>(key);
  if (place == record_detail::kNoKey) return fail(unknown_field_message(key, record_detail::kNames<R>));
  return place;
}

template <class R, class W>
void write_record(W& w, const R& rec) {
  record_detail::write_record_to(w, rec);
}

template <class R>
Value record_to_value(const R& rec) {
  return record_detail::record_value(rec);
}

template <class R>
void write_record(std::string& out, const R& rec) {
  CompactWriter w(out);
  record_detail::write_record_to(w, rec);
}

template <class R>
std::string record_text(const R& rec) {
  std::string out;
  write_record(out, rec);
  return out;
}

}  // namespace tarnu::json
