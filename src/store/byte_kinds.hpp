// Value kinds of the store's record forms: byte strings as JSON arrays of
// numbers 0 to 255 (ByteArray), signed
// 64-bit numbers (I64), a manifest pair [storage id, digest] (HashPair),
// and the reading of one record from a text of its own.
//
// They follow the record engine's kind shape (json/record.hpp), so records
// of the store are key tables like every other record. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/found.hpp"
#include "json/record.hpp"

namespace tarnu::store {

// One manifest entry: a row's storage id and its record digest.
struct RecordHash {
  std::string storage_id;
  std::string digest;
  friend bool operator==(const RecordHash&, const RecordHash&) = default;
  friend auto operator<=>(const RecordHash&, const RecordHash&) = default;
};

namespace kinds {
// "invalid value: integer `n`, expected {what}" / "invalid type: {found}, expected {what}"
std::string out_of_range(uint64_t n, std::string_view what);
std::string wrong_type(std::string_view found, std::string_view what);
Result<void> read_u8(json::Reader& r, uint8_t& out);
Result<void> read_i64(json::Reader& r, int64_t& out);
}  // namespace kinds

struct ByteArray {
  using type = std::vector<uint8_t>;
  static Result<void> read(json::Reader& r, type& out);
  template <class Node>
  static Result<void> read_node(Node n, type& out) {
    if (n.kind() != json::Value::Kind::Array) return fail(kinds::wrong_type(n.found(), "a sequence"));
    const size_t count = n.size();
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      auto element = n.element(i);
      if (element.kind() != json::Value::Kind::U64) return fail(kinds::wrong_type(element.found(), "u8"));
      if (element.u64() > 255) return fail(kinds::out_of_range(element.u64(), "u8"));
      out.push_back(static_cast<uint8_t>(element.u64()));
    }
    return {};
  }
  template <class W>
  static void write(W& w, const type& v) {
    if constexpr (std::is_same_v<W, json::CompactWriter>) {
      write_compact(w, v);
    } else {
      w.begin_array();
      for (uint8_t b : v) {
        w.element();
        w.u64(b);
      }
      w.end_array();
    }
  }
  // Compact text is most of every backup and sync document: it is laid
  // out in one step from a table of the 256 numbers.
  static void write_compact(json::CompactWriter& w, std::span<const uint8_t> v);
  static json::Value to_value(const type& v);
};

// The length of the compact text of a byte string: "[" numbers and commas "]".
size_t compact_byte_array_size(std::span<const uint8_t> bytes);

struct I64 {
  using type = int64_t;
  static Result<void> read(json::Reader& r, type& out) { return kinds::read_i64(r, out); }
  template <class Node>
  static Result<void> read_node(Node n, type& out) {
    if (n.kind() == json::Value::Kind::I64) {
      out = n.i64();
      return {};
    }
    if (n.kind() != json::Value::Kind::U64) return fail(kinds::wrong_type(n.found(), "i64"));
    if (n.u64() > static_cast<uint64_t>(INT64_MAX)) return fail(kinds::out_of_range(n.u64(), "i64"));
    out = static_cast<int64_t>(n.u64());
    return {};
  }
  template <class W>
  static void write(W& w, const type& v) {
    w.i64(v);
  }
  static json::Value to_value(const type& v) { return json::Value(v); }
};

struct HashPair {
  using type = RecordHash;
  static Result<void> read(json::Reader& r, type& out);
  template <class Node>
  static Result<void> read_node(Node n, type& out) {
    if (n.kind() != json::Value::Kind::Array) return fail(kinds::wrong_type(n.found(), "a tuple of size 2"));
    if (n.size() != 2) return fail(json::invalid_length_message(n.size(), "a tuple of size 2"));
    auto id = n.element(0);
    auto digest = n.element(1);
    if (id.kind() != json::Value::Kind::String) return fail(kinds::wrong_type(id.found(), "a string"));
    if (digest.kind() != json::Value::Kind::String) return fail(kinds::wrong_type(digest.found(), "a string"));
    out.storage_id = id.take_string();
    out.digest = digest.take_string();
    return {};
  }
  template <class W>
  static void write(W& w, const type& v) {
    write_pair(w, v.storage_id, v.digest);
  }
  // One pair from its two texts, wherever they are held.
  template <class W>
  static void write_pair(W& w, std::string_view storage_id, std::string_view digest) {
    w.begin_array();
    w.element();
    w.string(storage_id);
    w.element();
    w.string(digest);
    w.end_array();
  }
  static json::Value to_value(const type& v);
};

// One record of type R from a text of its own: only white space may follow.
template <class R>
Result<R> read_whole_record(std::string_view text) {
  json::Reader r(text);
  Result<R> record = json::read_record<R>(r);
  if (!record.ok()) return record;
  if (Result<void> end = r.expect_end(); !end.ok()) return end.take_error();
  return record;
}

}  // namespace tarnu::store
