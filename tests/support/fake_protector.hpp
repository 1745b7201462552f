// A device protector for tests where no Secret Service runs: it seals with
// a key of its own object (so another FakeProtector plays another user),
// can be switched off (no Secret Service on the bus), and keeps the last
// plaintext it was asked to seal so tests can read the payload.
#pragma once

#include <sodium.h>

#include <span>
#include <string>

#include "platform/device_protector.hpp"
#include "platform/random.hpp"

namespace tarnu::test_support {

class FakeProtector : public platform::DeviceProtector {
 public:
  FakeProtector() { platform::random_bytes(key_); }

  Result<platform::SecretBytes> protect(std::span<const uint8_t> data) override {
    if (!available) return fail("no Secret Service");
    last_sealed.assign(reinterpret_cast<const char*>(data.data()), data.size());
    platform::SecretBytes sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + data.size());
    platform::random_bytes(sealed.span().first(crypto_secretbox_NONCEBYTES));
    crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES, data.data(), data.size(), sealed.data(),
                          key_);
    return sealed;
  }

  Result<platform::SecretBytes> unprotect(std::span<const uint8_t> sealed) override {
    if (!available) return fail("no Secret Service");
    if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return fail("too short");
    platform::SecretBytes plain(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES);
    if (crypto_secretbox_open_easy(plain.data(), sealed.data() + crypto_secretbox_NONCEBYTES,
                                   sealed.size() - crypto_secretbox_NONCEBYTES, sealed.data(), key_) != 0) {
      return fail("does not open");
    }
    return plain;
  }

  bool available = true;
  std::string last_sealed;

 private:
  uint8_t key_[crypto_secretbox_KEYBYTES];
};

}  // namespace tarnu::test_support
