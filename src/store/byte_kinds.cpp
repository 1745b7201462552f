#include "store/byte_kinds.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace tarnu::store {

namespace kinds {

std::string out_of_range(uint64_t n, std::string_view what) {
  return "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(what);
}

std::string wrong_type(std::string_view found, std::string_view what) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(what);
}

namespace {

// A number token, refused with the reader's position unless it is an
// integer within [min, max].
Result<void> read_integer(json::Reader& r, std::string_view what, int64_t min, uint64_t max, json::Number& out) {
  Result<json::Number> n = r.read_number(what);
  if (!n.ok()) return n.take_error();
  switch (n->kind) {
    case json::Value::Kind::U64:
      if (n->u > max) return r.error(out_of_range(n->u, what));
      break;
    case json::Value::Kind::I64:
      if (n->i < min)
        return r.error("invalid value: integer `" + std::to_string(n->i) + "`, expected " + std::string(what));
      break;
    default: return r.error(wrong_type(json::found_f64(n->f), what));
  }
  out = *n;
  return {};
}

}  // namespace

Result<void> read_u8(json::Reader& r, uint8_t& out) {
  json::Number n;
  if (Result<void> read = read_integer(r, "u8", 0, 255, n); !read.ok()) return read;
  out = static_cast<uint8_t>(n.u);
  return {};
}

Result<void> read_i64(json::Reader& r, int64_t& out) {
  json::Number n;
  if (Result<void> read = read_integer(r, "i64", INT64_MIN, INT64_MAX, n); !read.ok()) return read;
  out = n.kind == json::Value::Kind::I64 ? n.i : static_cast<int64_t>(n.u);
  return {};
}

}  // namespace kinds

Result<void> ByteArray::read(json::Reader& r, type& out) {
  if (Result<void> open = r.begin_array(); !open.ok()) return open;
  for (;;) {
    Result<bool> more = r.next_element();
    if (!more.ok()) return more.take_error();
    if (!*more) break;
    uint8_t b = 0;
    if (Result<void> read = kinds::read_u8(r, b); !read.ok()) return read;
    out.push_back(b);
  }
  return r.end_array();
}

namespace {

// Each number with a comma after it, padded to four bytes so that every
// byte is laid out by one fixed-size copy.
struct ByteText {
  char text[4];
  uint8_t length;  // digits and the comma
};

constexpr std::array<ByteText, 256> kByteTexts = [] {
  std::array<ByteText, 256> table{};
  for (size_t b = 0; b < 256; ++b) {
    ByteText& t = table[b];
    size_t n = 0;
    if (b >= 100) t.text[n++] = static_cast<char>('0' + b / 100);
    if (b >= 10) t.text[n++] = static_cast<char>('0' + b / 10 % 10);
    t.text[n++] = static_cast<char>('0' + b % 10);
    t.text[n++] = ',';
    t.length = static_cast<uint8_t>(n);
  }
  return table;
}();

}  // namespace

size_t compact_byte_array_size(std::span<const uint8_t> bytes) {
  // Each byte takes a digit and a comma, one digit more from 10 and another
  // from 100: counted as sums of comparisons, which compile to vector code
  // (a backup's size is measured over every row of the vault at each save).
  size_t n = 2 + 2 * bytes.size();  // the brackets; each number's comma but the last
  constexpr size_t kBlock = size_t{1} << 16;
  for (size_t at = 0; at < bytes.size(); at += kBlock) {
    const size_t end = std::min(bytes.size(), at + kBlock);
    uint32_t longer = 0;
    for (size_t i = at; i < end; ++i) longer += uint32_t{bytes[i] >= 10} + uint32_t{bytes[i] >= 100};
    n += longer;
  }
  return bytes.empty() ? n : n - 1;
}

void ByteArray::write_compact(json::CompactWriter& w, std::span<const uint8_t> v) {
  std::string& out = w.out();
  w.begin_array();
  if (!v.empty()) {
    const size_t at = out.size();
    const size_t length = compact_byte_array_size(v) - 2;
    // Three bytes of slack take the last copy's padding; they are cut off
    // with the last comma.
    out.resize(at + length + 3);
    char* d = out.data() + at;
    for (uint8_t b : v) {
      std::memcpy(d, kByteTexts[b].text, 4);
      d += kByteTexts[b].length;
    }
    out.resize(at + length);
  }
  w.end_array();
}

json::Value ByteArray::to_value(const type& v) {
  json::Array a;
  a.reserve(v.size());
  for (uint8_t b : v) a.emplace_back(static_cast<uint64_t>(b));
  return json::Value(std::move(a));
}

Result<void> HashPair::read(json::Reader& r, type& out) {
  if (Result<void> open = r.begin_array(); !open.ok()) return open;
  std::string* parts[2] = {&out.storage_id, &out.digest};
  for (size_t i = 0; i < 2; ++i) {
    Result<bool> more = r.next_element();
    if (!more.ok()) return more.take_error();
    if (!*more) return r.error(json::invalid_length_message(i, "a tuple of size 2"));
    if (Result<void> read = r.read_string(*parts[i]); !read.ok()) return read;
  }
  return r.end_array();
}

json::Value HashPair::to_value(const type& v) {
  json::Array a;
  a.emplace_back(v.storage_id);
  a.emplace_back(v.digest);
  return json::Value(std::move(a));
}

}  // namespace tarnu::store
