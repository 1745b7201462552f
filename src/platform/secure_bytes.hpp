// SecureBytes: a byte buffer for keys and decrypted secrets. Its size is
// fixed when it is made, so the bytes never move to a new allocation and
// leave a copy behind, and they are wiped (sodium_memzero) when the buffer
// is dropped or moved from. Move-only; one owner at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tarnu::platform {

class SecureBytes {
 public:
  SecureBytes() = default;
  explicit SecureBytes(size_t size);               // zero-filled
  explicit SecureBytes(std::span<const uint8_t> bytes);
  ~SecureBytes();

  SecureBytes(SecureBytes&& other) noexcept;
  SecureBytes& operator=(SecureBytes&& other) noexcept;
  SecureBytes(const SecureBytes&) = delete;
  SecureBytes& operator=(const SecureBytes&) = delete;

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<uint8_t> span() { return bytes_; }
  std::span<const uint8_t> span() const { return bytes_; }
  std::string_view text() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

  // Wipes and empties the buffer.
  void clear();

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace tarnu::platform
