// Buffers for key material and decrypted plaintexts.
//
// SecretBytes owns a byte buffer of a size fixed when it is made and
// overwrites its whole allocation with zeros when it is dropped, so no copy
// of a key or plaintext outlives its owner in freed memory. wipe_string does
// the same for a std::string over its capacity. Not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnu::platform {

// Zeros `size` bytes at `data` in a way the compiler cannot drop.
void wipe(void* data, size_t size);

// Zeros the whole capacity of `text` and leaves it empty (its allocation kept).
void wipe_string(std::string& text);

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t size);                     // `size` zero bytes
  explicit SecretBytes(std::span<const uint8_t> bytes);  // a copy of `bytes`
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  // Never null, also when empty: callers pass it on to C functions.
  uint8_t* data() { return data_ != nullptr ? data_ : &empty_byte_; }
  const uint8_t* data() const { return data_ != nullptr ? data_ : &empty_byte_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<uint8_t> span() { return {data(), size_}; }
  std::span<const uint8_t> span() const { return {data(), size_}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data()), size_}; }
  // Wipes and frees the buffer; the object is then empty.
  void reset();

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  static inline uint8_t empty_byte_ = 0;
};

}  // namespace tarnu::platform
