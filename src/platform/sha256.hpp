// Streaming SHA-256 on OpenSSL's libcrypto, which uses the processor's SHA
// instructions where there are any (libsodium's portable SHA-256 takes four
// times as long): the store hashes every row of a vault on each load, and a
// downloaded file is checked against its published digest as it arrives.
//
// A Sha256 is one digest in progress: update() with the bytes in order,
// final() for the digest, after which it starts the next digest. It keeps
// its context from one digest to the next; one per thread. A library that
// cannot hash at all (no default provider, no memory) ends the process, as a
// missing random source does: no answer would be right.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace tarnu::platform {

using Sha256Digest = std::array<uint8_t, 32>;
using Sha256Hex = std::array<char, 64>;  // the digest as lower-case hex digits

class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void update(std::span<const uint8_t> bytes);
  Sha256Digest final();

  // The digest of `first` followed by `second` alone, as hex digits (a row's
  // nonce and ciphertext); any bytes given to update() before are part of it.
  Sha256Hex hex_digits(std::span<const uint8_t> first, std::span<const uint8_t> second);

 private:
  evp_md_ctx_st* context_;
};

// One digest with a hasher of its own, as 64 lower-case hex digits.
std::string sha256_hex(std::span<const uint8_t> first, std::span<const uint8_t> second = {});

}  // namespace tarnu::platform
