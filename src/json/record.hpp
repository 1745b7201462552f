// The record codec: one engine that reads and writes every record type of the
// system from a static description of its keys, over every input (a pull
// Reader on text or bytes, a value tree taken over or borrowed, buffered
// content) and every output (compact text, indented text, a value tree).
//
// A record type is a plain struct plus a key table in declaration order.
// Each key says its name, its value kind, what absence means, what the end
// of the array form means, and how it is written. Callers then read and
// write the record with read_record<R>, record_from_value<R>,
// record_from_value_ref<R>, record_from_content<R>, write_record and
// record_to_value; a named reader exists only where it adds a rule (a
// command's argument, a whole document). Errors are values (Result), never
// exceptions. Pure functions: no state, any thread.
//
// Declaring a record (in the record's own namespace, so the engine finds the
// table by argument-dependent lookup):
//
//   struct Removal { std::string id; std::optional<std::string> expected; std::string evidence; };
//
//   constexpr auto json_record_of(json::RecordTag<Removal>) {
//     using namespace json;
//     return record<Removal>("ProposedRemoval",                        // "struct ProposedRemoval"
//         key<Text>("id", &Removal::id),                               // required
//         key<OptionalText>("expectedUpdatedAt", &Removal::expected)
//             .optional().none_at_array_end().omit_when_none(),
//         key<Text>("evidence", &Removal::evidence));
//   }
//
//   Result<Removal> removal = json::read_record<Removal>(reader);
//   json::write_record(writer, *removal);
//
// Key settings (defaults in brackets):
//   absence  [required]  .optional()        absent means none (the member's empty state)
//                        .or_default()      absent means the value-initialised member: "", 0, false, []
//                        .or_call(f)        absent means f(), called once per absent key when the
//                                           keys are settled, in declaration order
//   null                 carried by the kind: Nullable<K> (and OptionalText) read null as none;
//                        every other kind refuses null with its own expected text
//   array end [refused unless the key has a default]
//                        .none_at_array_end()     an optional key takes none when the array ends
//                        .refused_at_array_end()  a key with a default still needs its element
//   writing  [always]    .null_when_none()  (the same as always for a Nullable kind: none is null)
//                        .omit_when_none()  left out when the optional member holds none
//                        .omit_when_empty() left out when the list / map member is empty
//
// Value kinds: Text, OptionalText, U64, Bool, F64, ListOf<K>, TextList,
// RecordOf<R>, Nullable<K> (X or null), AnyValue, AnyValueList, ValueMap
// (map from text to JSON value, held as a json::Object). A type may supply
// its own kind (a tagged enum, say) by writing a struct with the members
// described under "Custom kinds" below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/content.hpp"
#include "json/found.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "platform/result.hpp"

namespace tarnu::json {

// ---------------------------------------------------------------------------
// Message texts shared by every record (written once here).

// "`a`", "`a` or `b`", otherwise "one of `a`, `b`, `c`".
std::string expected_names_text(std::span<const std::string_view> names);
// "unknown field `{key}`, expected {expected_names_text}"
std::string unknown_field_message(std::string_view key, std::span<const std::string_view> names);
// "unknown variant `{tag}`, expected {expected_names_text}" (tagged enums)
std::string unknown_variant_message(std::string_view tag, std::span<const std::string_view> names);
std::string missing_field_message(std::string_view key);    // "missing field `k`"
std::string duplicate_field_message(std::string_view key);  // "duplicate field `k`"
// "invalid length {n}, expected {expected}"
std::string invalid_length_message(size_t n, std::string_view expected);
// "invalid value: integer `-1`, expected u64"
std::string negative_u64_message(int64_t n);
// "invalid value: integer `-1`, expected {expected}"
std::string negative_integer_message(int64_t n, std::string_view expected);
// "invalid value: integer `4294967296`, expected u32"
std::string out_of_range_u32_message(uint64_t n);
std::string record_name(std::string_view type);              // "struct X"
std::string array_name(std::string_view type, size_t keys);  // "struct X with N elements" / " element"
// Surplus elements of an array form: from a value tree "invalid length {L},
// expected fewer elements in array"; from content "invalid length {L},
// expected {N} elements in sequence" ("1 element in sequence").
std::string surplus_in_array_message(size_t length);
std::string surplus_in_sequence_message(size_t length, size_t keys);

// ---------------------------------------------------------------------------
// Tree inputs. The engine reads value trees and buffered content through one
// of three small handles, so each kind is written once for all tree inputs:
//   kind(), take_string(), boolean(), u64(), i64(), f64(), found(),
//   size() / element(i)                 for a list,
//   member_count() / key(i) / member(i) for an object (in the source's order),
//   take_value()   the whole value as a value tree,
//   take_content() the whole value as buffered content,
//   surplus_message(L, N) the text for an array form with surplus elements.
// "take" moves out of a TakenValue or TakenContent and copies from a
// BorrowedValue.

class TakenValue;
class BorrowedValue;
class TakenContent;

// ---------------------------------------------------------------------------
// Value kinds. A kind is a struct with:
//   using type = <member type>;
//   static Result<void> read(Reader& r, type& out);            // text or bytes
//   template <class Node> static Result<void> read_node(Node n, type& out);
//   template <class W> static void write(W& w, const type& v);  // CompactWriter / PrettyWriter
//   static Value to_value(const type& v);
// `out` is value-initialised on entry. On failure the error is the one text
// (with its position on the text path, made by the Reader at the point where
// reading stopped). Custom kinds follow the same shape; they may use
// read_record<R>, record_from_content<R> and the handles' take_content() for
// a body whose type is known only after a tag.

struct Text {
  using type = std::string;
  static Result<void> read(Reader& r, type& out) { return r.read_string(out); }
  template <class Node>
  static Result<void> read_node(Node n, type& out);
  template <class W>
  static void write(W& w, const type& v) {
    w.string(v);
  }
  static Value to_value(const type& v) { return Value(v); }
};

struct Bool {
  using type = bool;
  static Result<void> read(Reader& r, type& out);
  template <class Node>
  static Result<void> read_node(Node n, type& out);
  template <class W>
  static void write(W& w, const type& v) {
    w.boolean(v);
  }
  static Value to_value(const type& v) { return Value(v); }
};

struct U64 {
  using type = uint64_t;
  static Result<void> read(Reader& r, type& out);
  template <class Node>
  static Result<void> read_node(Node n, type& out);
  template <class W>
  static void write(W& w, const type& v) {
    w.u64(v);
  }
  static Value to_value(const type& v) { return Value(v); }
};

// An unsigned integer of at most 32 bits; a larger one is refused as
// "invalid value: integer `N`, expected u32".
struct U32 {
  using type = uint32_t;
  static Result<void> read(Reader& r, type& out);
  template <class Node>
  static Result<void> read_node(Node n, type& out);
  template <class W>
  static void write(W& w, const type& v) {
    w.u64(v);
  }
  static Value to_value(const type& v) { return Value(static_cast<uint64_t>(v)); }
};

// Any JSON number, taken as a double ("f64" in refusals).
struct F64 {
  using type = double;
  static Result<void> read(Reader& r, type& out);
  template <class Node>
  static Result<void> read_node(Node n, type& out);
  template <class W>
  static void write(W& w, const type& v) {
    w.f64(v);
  }
  static Value to_value(const type& v) { return Value(v); }
};

// Any JSON value, held as a value tree; never refused.
struct AnyValue {
  using type = Value;
  static Result<void> read(Reader& r, type& out);
  template <class Node>
  static Result<void> read_node(Node n, type& out);
  template <class W>
  static void write(W& w, const type& v) {
    w.value(v);
  }
  static Value to_value(const type& v) { return v; }
};

// A JSON object with any values ("a map" in refusals); a repeated key keeps
// the later member, and the keys are written in byte order.
struct ValueMap {
  using type = Object;
  static Result<void> read(Reader& r, type& out);
  template <class Node>
  static Result<void> read_node(Node n, type& out);
  template <class W>
  static void write(W& w, const type& v);
  static Value to_value(const type& v) { return Value(v); }
};

// null gives none; anything else is read as K (whose refusals stand).
template <class K>
struct Nullable {
  using type = std::optional<typename K::type>;
  static Result<void> read(Reader& r, type& out);
  template <class Node>
  static Result<void> read_node(Node n, type& out);
  template <class W>
  static void write(W& w, const type& v);
  static Value to_value(const type& v);
};

// A JSON array of K, any length ("a sequence" in refusals); the first failing
// element's error is the list's error, unchanged.
template <class K>
struct ListOf {
  using type = std::vector<typename K::type>;
  static Result<void> read(Reader& r, type& out);
  template <class Node>
  static Result<void> read_node(Node n, type& out);
  template <class W>
  static void write(W& w, const type& v);
  static Value to_value(const type& v);
};

// A record with its own key table, in its object or array form.
template <class R>
struct RecordOf {
  using type = R;
  static Result<void> read(Reader& r, type& out);
  template <class Node>
  static Result<void> read_node(Node n, type& out);
  template <class W>
  static void write(W& w, const type& v);
  static Value to_value(const type& v);
};

using OptionalText = Nullable<Text>;
using TextList = ListOf<Text>;
using AnyValueList = ListOf<AnyValue>;

// ---------------------------------------------------------------------------
// Key tables.

enum class Absent { Required, Optional, Default, Call };
enum class AtArrayEnd { Refused, TakesDefault };
enum class WriteRule { Always, NullWhenNone, OmitWhenNone, OmitWhenEmpty };

template <class R>
struct RecordTag {};

template <class R, class K>
struct Key {
  using record = R;
  using kind = K;
  using type = typename K::type;

  std::string_view name;
  type R::*member;
  Absent absent = Absent::Required;
  AtArrayEnd at_array_end = AtArrayEnd::Refused;
  WriteRule write = WriteRule::Always;
  type (*make_default)() = nullptr;

  constexpr Key optional() const {
    Key k = *this;
    k.absent = Absent::Optional;
    return k;
  }
  constexpr Key or_default() const {
    Key k = *this;
    k.absent = Absent::Default;
    k.at_array_end = AtArrayEnd::TakesDefault;
    return k;
  }
  constexpr Key or_call(type (*call)()) const {
    Key k = *this;
    k.absent = Absent::Call;
    k.make_default = call;
    k.at_array_end = AtArrayEnd::TakesDefault;
    return k;
  }
  constexpr Key none_at_array_end() const {
    Key k = *this;
    k.at_array_end = AtArrayEnd::TakesDefault;
    return k;
  }
  constexpr Key refused_at_array_end() const {
    Key k = *this;
    k.at_array_end = AtArrayEnd::Refused;
    return k;
  }
  constexpr Key null_when_none() const {
    Key k = *this;
    k.write = WriteRule::NullWhenNone;
    return k;
  }
  constexpr Key omit_when_none() const {
    Key k = *this;
    k.write = WriteRule::OmitWhenNone;
    return k;
  }
  constexpr Key omit_when_empty() const {
    Key k = *this;
    k.write = WriteRule::OmitWhenEmpty;
    return k;
  }
};

// A required key of kind K held in `member`.
template <class K, class R>
constexpr Key<R, K> key(std::string_view name, typename K::type R::*member) {
  return Key<R, K>{name, member};
}

template <class R, class... Keys>
struct RecordTable {
  static constexpr size_t size = sizeof...(Keys);
  static_assert(size >= 1 && size <= 64, "a record has 1 to 64 keys");

  std::string_view type_name;  // "Entity": messages say "struct Entity"
  std::tuple<Keys...> keys;

  constexpr std::array<std::string_view, size> names() const {
    return std::apply([](const auto&... k) { return std::array<std::string_view, size>{k.name...}; }, keys);
  }
};

template <class R, class... Keys>
constexpr RecordTable<R, Keys...> record(std::string_view type_name, Keys... keys) {
  static_assert((std::is_same_v<typename Keys::record, R> && ...), "every key belongs to the record");
  return RecordTable<R, Keys...>{type_name, std::tuple<Keys...>{keys...}};
}

// The table of R, found by argument-dependent lookup of json_record_of.
template <class R>
constexpr auto table_of() {
  return json_record_of(RecordTag<R>{});
}

// ---------------------------------------------------------------------------
// The engine's entry points.

// One record at the reader's position (object or array form; anything else
// "invalid type: {found}, expected struct X"). Leaves the reader after it.
template <class R>
Result<R> read_record(Reader& r);
// From a value tree taken over (texts moved out) or borrowed (texts copied).
template <class R>
Result<R> record_from_value(Value&& v);
template <class R>
Result<R> record_from_value_ref(const Value& v);
// The object form alone, for callers that already hold the object.
template <class R>
Result<R> record_from_object(Object&& o);
template <class R>
Result<R> record_from_object_ref(const Object& o);
// From buffered content (document order and repeats kept when buffered from
// text, so a repeat is refused there).
template <class R>
Result<R> record_from_content(Content&& c);

// The key's place in declaration order, or the unknown-field error (without
// position).
template <class R>
Result<size_t> identify_key(std::string_view key);

// Writers: compact and indented text (keys in declaration order), value tree
// (keys in byte order).
template <class R, class W>
void write_record(W& w, const R& rec);
template <class R>
Value record_to_value(const R& rec);
// The compact text appended to `out`, or on its own.
template <class R>
void write_record(std::string& out, const R& rec);
template <class R>
std::string record_text(const R& rec);

// The same over any kind, for lists of records, records or null, and so on:
// read_kind<ListOf<RecordOf<Entity>>>(reader).
template <class K>
Result<typename K::type> read_kind(Reader& r);
template <class K>
Result<typename K::type> kind_from_value(Value&& v);
template <class K>
Result<typename K::type> kind_from_value_ref(const Value& v);
template <class K>
Result<typename K::type> kind_from_content(Content&& c);
template <class K, class W>
void write_kind(W& w, const typename K::type& v) {
  K::write(w, v);
}
template <class K>
Value kind_to_value(const typename K::type& v) {
  return K::to_value(v);
}

// Reserves room for `count` elements, at most 1 MiB of them: a count taken
// from a tree is trusted only that far before the elements prove it.
template <class T>
void reserve_cautiously(std::vector<T>& list, size_t count) {
  constexpr size_t kMaxBytes = size_t{1} << 20;
  constexpr size_t kMaxCount = kMaxBytes / (sizeof(T) ? sizeof(T) : 1);
  list.reserve(count < kMaxCount ? count : kMaxCount);
}

}  // namespace tarnu::json

#include "json/record_engine.hpp"

// ---------------------------------------------------------------------------
// One copy of each record's engine. A record's header names it after its key
// table, at global scope:
//   TARNU_JSON_EXTERN_RECORD(tarnu::domain::Entity)
// and the record's own .cpp instantiates it there:
//   TARNU_JSON_INSTANTIATE_RECORD(tarnu::domain::Entity)
// Files that nest the record (a snapshot holds nearly every record) then
// call that one copy instead of compiling the engine for it again.
#define TARNU_JSON_RECORD_INSTANCES(how, R)                                                        \
  how struct ::tarnu::json::RecordOf<R>;                                                           \
  how ::tarnu::Result<void> tarnu::json::RecordOf<R>::read_node(::tarnu::json::TakenValue, R&);    \
  how ::tarnu::Result<void> tarnu::json::RecordOf<R>::read_node(::tarnu::json::BorrowedValue, R&); \
  how ::tarnu::Result<void> tarnu::json::RecordOf<R>::read_node(::tarnu::json::TakenContent, R&);  \
  how void tarnu::json::RecordOf<R>::write(::tarnu::json::CompactWriter&, const R&);               \
  how void tarnu::json::RecordOf<R>::write(::tarnu::json::PrettyWriter&, const R&)

#define TARNU_JSON_EXTERN_RECORD(R) TARNU_JSON_RECORD_INSTANCES(extern template, R)
#define TARNU_JSON_INSTANTIATE_RECORD(R) TARNU_JSON_RECORD_INSTANCES(template, R)
