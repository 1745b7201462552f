#include "platform/sha256.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "platform/hex.hpp"

namespace tarnu::platform {
namespace {

[[noreturn]] void sha256_unavailable() {
  std::fputs("SHA-256 unavailable\n", stderr);
  std::abort();
}

// Fetched once for the process: a digest named on every call would be
// looked up among the providers every time. The library is told not to free
// its state at exit, so a worker thread still hashing while the process
// ends never meets a freed method.
const EVP_MD* sha256_method() {
  static EVP_MD* const method = [] {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    return EVP_MD_fetch(nullptr, "SHA256", nullptr);
  }();
  if (method == nullptr) sha256_unavailable();
  return method;
}

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr || EVP_DigestInit_ex2(context_, sha256_method(), nullptr) != 1) sha256_unavailable();
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::update(std::span<const uint8_t> bytes) {
  if (EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) sha256_unavailable();
}

Sha256Digest Sha256::final() {
  Sha256Digest digest;
  unsigned int length = 0;
  // The context starts the next digest at once, so an update() after final()
  // never continues a finished one.
  if (EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != digest.size() ||
      EVP_DigestInit_ex2(context_, sha256_method(), nullptr) != 1) {
    sha256_unavailable();
  }
  return digest;
}

Sha256Hex Sha256::hex_digits(std::span<const uint8_t> first, std::span<const uint8_t> second) {
  update(first);
  update(second);
  const Sha256Digest digest = final();
  Sha256Hex hex;
  hex_into(digest, hex.data());
  return hex;
}

std::string sha256_hex(std::span<const uint8_t> first, std::span<const uint8_t> second) {
  Sha256 hasher;
  const Sha256Hex hex = hasher.hex_digits(first, second);
  return std::string(hex.data(), hex.size());
}

}  // namespace tarnu::platform
