// Reads the stream header and the first meta-block header of a brotli
// stream (the bit layout of RFC 7932, sections 9.1 and 9.2).
//
// The build checks with it that every stored file is one stream with a
// single final meta-block holding the whole file; tests check the stored
// table the same way. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnu::assets {

struct StreamHeader {
  int window_bits = 0;
  bool last = false;          // ISLAST of the first meta-block
  bool last_empty = false;    // ISLASTEMPTY: the stream holds no data at all
  bool metadata = false;      // the first meta-block is a metadata block
  bool uncompressed = false;  // ISUNCOMPRESSED (only in a non-last block)
  uint64_t length = 0;        // MLEN of the first meta-block
};

namespace stream_detail {

class BitReader {
 public:
  explicit BitReader(std::string_view bytes) : bytes_(bytes) {}
  // The next n bits, least significant first; nullopt past the end.
  std::optional<uint64_t> bits(int n) {
    uint64_t value = 0;
    for (int i = 0; i < n; ++i, ++pos_) {
      if (pos_ / 8 >= bytes_.size()) return std::nullopt;
      const unsigned byte = static_cast<unsigned char>(bytes_[pos_ / 8]);
      value |= static_cast<uint64_t>((byte >> (pos_ % 8)) & 1u) << i;
    }
    return value;
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

}  // namespace stream_detail

// nullopt when the bytes end inside the headers or name a reserved window.
inline std::optional<StreamHeader> read_stream_header(std::string_view stream) {
  stream_detail::BitReader in(stream);
  StreamHeader h;
  auto first = in.bits(1);
  if (!first) return std::nullopt;
  if (*first == 0) {
    h.window_bits = 16;
  } else {
    auto n = in.bits(3);
    if (!n) return std::nullopt;
    if (*n != 0) {
      h.window_bits = 17 + static_cast<int>(*n);
    } else {
      auto m = in.bits(3);
      if (!m || *m == 1) return std::nullopt;  // 1 is reserved
      h.window_bits = *m == 0 ? 17 : 8 + static_cast<int>(*m);
    }
  }
  auto last = in.bits(1);
  if (!last) return std::nullopt;
  h.last = *last == 1;
  if (h.last) {
    auto empty = in.bits(1);
    if (!empty) return std::nullopt;
    h.last_empty = *empty == 1;
    if (h.last_empty) return h;
  }
  auto nibbles = in.bits(2);
  if (!nibbles) return std::nullopt;
  if (*nibbles == 3) {
    h.metadata = true;
    return h;
  }
  auto length = in.bits(4 * (static_cast<int>(*nibbles) + 4));
  if (!length) return std::nullopt;
  h.length = *length + 1;
  if (!h.last) {
    auto uncompressed = in.bits(1);
    if (!uncompressed) return std::nullopt;
    h.uncompressed = *uncompressed == 1;
  }
  return h;
}

// True for the shape every stored file has: window bits 22 and one final
// meta-block whose length is the file's size (an empty file is the one-byte
// stream that says so).
inline bool is_single_final_block(std::string_view stream, uint64_t file_size) {
  const std::optional<StreamHeader> h = read_stream_header(stream);
  if (!h || h->window_bits != 22 || !h->last) return false;
  if (file_size == 0) return h->last_empty;
  return !h->last_empty && !h->metadata && h->length == file_size;
}

}  // namespace tarnu::assets
