#include "platform/random.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "platform/hex.hpp"

namespace tarnu::platform {
namespace {

// sodium_init is idempotent and thread-safe; a negative answer means the
// library could not open its entropy source.
void ensure_sodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) {
      std::fputs("random generator unavailable\n", stderr);
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

}  // namespace

void random_bytes(std::span<uint8_t> out) {
  ensure_sodium();
  if (!out.empty()) randombytes_buf(out.data(), out.size());
}

void random_block(std::span<uint8_t> out) {
  ensure_sodium();
  if (out.size() <= 256) {
    random_bytes(out);
    return;
  }
  std::array<uint8_t, randombytes_SEEDBYTES> seed;
  randombytes_buf(seed.data(), seed.size());
  randombytes_buf_deterministic(out.data(), out.size(), seed.data());
  sodium_memzero(seed.data(), seed.size());
}

std::string new_uuid_v4() {
  std::array<uint8_t, 16> bytes;
  random_bytes(bytes);
  return format_uuid_v4(bytes);
}

std::string format_uuid_v4(std::span<const uint8_t, 16> random16) {
  std::array<uint8_t, 16> bytes;
  std::copy(random16.begin(), random16.end(), bytes.begin());
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += hex_digit(bytes[i] >> 4);
    text += hex_digit(bytes[i]);
  }
  return text;
}

// One system draw per 256 ids, so an export of many records makes few calls:
// the block comes from random_block, since the generator itself reads the
// system source 256 bytes per call (sixteen calls for a block).
std::string UuidSource::next() {
  if (used_ == block_.size()) {
    random_block(block_);
    used_ = 0;
  }
  const std::span<const uint8_t, 16> bytes(block_.data() + used_, 16);
  used_ += 16;
  return format_uuid_v4(bytes);
}

}  // namespace tarnu::platform
