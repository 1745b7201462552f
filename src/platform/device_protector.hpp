// DeviceProtector: binds a small secret to the current user of this
// machine, as the desktop's own credential store protects it. protect seals
// the data so that only unprotect by the same user, with the same label,
// opens it again; sealed bytes that were altered, or sealed for another
// user, do not open.
//
// The Secret Service implementation keeps one random 32-byte key per user
// in the desktop session's keyring (schema "org.pexoni.tarnu.DeviceUnlock",
// made on first protect) and seals as a 24-byte nonce followed by
// XChaCha20-Poly1305 of the data, with the label as associated data. There
// is no fallback to a key in a plain file: without a Secret Service every
// call fails. Failures answer a short English cause for the caller to
// replace with its own message. Calls block on D-Bus; callers serialise them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/result.hpp"
#include "platform/secret.hpp"

namespace tarnu::platform {

class DeviceProtector {
 public:
  virtual ~DeviceProtector() = default;
  virtual Result<SecretBytes> protect(std::span<const uint8_t> data) = 0;
  virtual Result<SecretBytes> unprotect(std::span<const uint8_t> sealed) = 0;
};

// The protector on the desktop session's Secret Service, for `label`.
std::unique_ptr<DeviceProtector> make_secret_service_protector(std::string label);

}  // namespace tarnu::platform
