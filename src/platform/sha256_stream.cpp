/*
 * Feeds one libcrypto context that is made ready in the constructor and again after each digest,
 * so update() is valid at any point. A failing libcrypto call aborts the process.
 */
#include "platform/sha256_stream.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace tarnu::platform {
namespace {

[[noreturn]] void hashing_failed() {
  std::fputs("SHA-256 is not available\n", stderr);
  std::abort();
}

}  // namespace

Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) hashing_failed();
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(context_); }

void Sha256Stream::update(const void* data, size_t size) {
  // An empty piece adds nothing, and its pointer may be null.
  if (size == 0) return;
  if (EVP_DigestUpdate(context_, data, size) != 1) hashing_failed();
}

std::string Sha256Stream::final_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_, digest, &length) != 1 || length != 32) hashing_failed();
  // A finished context takes no more data until it is initialised again.
  if (EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) hashing_failed();
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned int i = 0; i < length; ++i) {
    // The high nibble goes first: 0xa3 becomes "a3".
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 0xf]);
  }
  return out;
}

}  // namespace tarnu::platform
