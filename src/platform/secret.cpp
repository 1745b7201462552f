/*
 * Keeps a heap array and its size in step, so that reset() always knows how much to wipe.
 * Assignment and destruction both release the array through reset().
 */
#include "platform/secret.hpp"

#include <sodium.h>

#include <algorithm>
#include <new>
#include <utility>

namespace tarnu::platform {

void wipe(void* data, size_t size) {
  if (data != nullptr && size != 0) sodium_memzero(data, size);
}

void wipe_string(std::string& text) {
  // The bytes past size() up to capacity() may hold an earlier, longer text.
  text.resize(text.capacity());
  // Growing to the capacity does not reallocate, so this covers the original allocation.
  wipe(text.data(), text.size());
  text.clear();
}

SecretBytes::SecretBytes(size_t size) : size_(size) {
  if (size_ != 0) data_ = new uint8_t[size_]();
}

SecretBytes::SecretBytes(std::span<const uint8_t> bytes) : SecretBytes(bytes.size()) {
  if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), data_);
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  // Without this test a self-move would wipe and free the bytes it is meant to keep.
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SecretBytes::~SecretBytes() { reset(); }

void SecretBytes::reset() {
  // Must come before the delete, while the memory is still owned.
  wipe(data_, size_);
  delete[] data_;
  data_ = nullptr;
  size_ = 0;
}

}  // namespace tarnu::platform
