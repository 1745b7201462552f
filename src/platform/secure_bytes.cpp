#include "platform/secure_bytes.hpp"

#include <sodium.h>

#include <utility>

namespace tarnu::platform {

SecureBytes::SecureBytes(size_t size) : bytes_(size, 0) {}

SecureBytes::SecureBytes(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}

SecureBytes::~SecureBytes() { clear(); }

// The moved-from buffer hands over its allocation, so nothing is left to
// wipe there; the buffer being replaced is wiped first.
SecureBytes::SecureBytes(SecureBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
  if (this != &other) {
    clear();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

void SecureBytes::clear() {
  if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
  bytes_.clear();
  bytes_.shrink_to_fit();
}

}  // namespace tarnu::platform
