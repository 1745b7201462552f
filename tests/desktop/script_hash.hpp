// The policy hash source of a script text, computed independently of the
// generator: 'sha256-' and the base64 digest of the text with CR LF line
// ends turned into LF.
#pragma once

#include <sodium.h>

#include <string>

namespace tarnu::test_support {

inline std::string script_hash(std::string text) {
  for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.erase(at, 1);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char b64[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

}  // namespace tarnu::test_support
