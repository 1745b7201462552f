// Secure random bytes and UUID version 4 texts.
//
// Both draw from libsodium's generator (the operating system's CSPRNG).
// There is no failure value: if the generator cannot be set up the process
// ends, because no caller can continue safely without randomness.
// Thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tarnu::platform {

// Fills the whole span with random bytes.
void random_bytes(std::span<uint8_t> out);

// Fills a large span from one draw of the system source: 32 bytes taken
// from it seed a ChaCha20 stream that fills `out` (the seed is wiped). For
// the nonces and storage ids of a whole save, which would otherwise cost
// one system call per few rows.
void random_block(std::span<uint8_t> out);

// 36 characters, lower-case hexadecimal in the groups 8-4-4-4-12, with the
// version nibble 4 and the RFC 4122 variant bits set.
std::string new_uuid_v4();

// The same text made from 16 bytes the caller drew (the version and variant
// bits are set here), for callers that draw the bytes of many ids at once.
std::string format_uuid_v4(std::span<const uint8_t, 16> random16);

// UUID version 4 texts, as new_uuid_v4 makes them, for operations that make
// many ids at once: the random bytes are drawn 256 ids' worth at a time
// rather than once per id. One source per operation; not thread-safe.
class UuidSource {
 public:
  std::string next();

 private:
  static constexpr size_t kIdsPerBlock = 256;
  std::array<uint8_t, 16 * kIdsPerBlock> block_{};
  size_t used_ = block_.size();
};

}  // namespace tarnu::platform
