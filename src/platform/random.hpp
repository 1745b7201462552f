// Secure random bytes and UUID version 4 texts.
//
// Both draw from libsodium's generator (the operating system's CSPRNG).
// There is no failure value: if the generator cannot be set up the process
// ends, because no caller can continue safely without randomness.
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tarnu::platform {

// Fills the whole span with random bytes.
void random_bytes(std::span<uint8_t> out);

// 36 characters, lower-case hexadecimal in the groups 8-4-4-4-12, with the
// version nibble 4 and the RFC 4122 variant bits set.
std::string new_uuid_v4();

}  // namespace tarnu::platform
