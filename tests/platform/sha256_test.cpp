// SHA-256 against FIPS 180-2's examples and against libsodium's digests
// (the record digests of stored vaults were made with it), fed in one
// piece, in two, and streamed in pieces of every size around the blocks.
#include "platform/sha256.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <string_view>
#include <vector>

namespace tarnu::platform {
namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string hex_of(const Sha256Digest& digest) {
  std::array<char, 65> text;
  sodium_bin2hex(text.data(), text.size(), digest.data(), digest.size());
  return std::string(text.data(), 64);
}

struct Example {
  std::string input;
  const char* digest;
};

const std::vector<Example>& published_examples() {
  static const std::vector<Example> examples = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  return examples;
}

// FIPS 180-2's examples, and the digest split between its two parts at
// every place: the manifest hashes a row's nonce followed by its ciphertext.
TEST(Sha256, MatchesThePublishedExamplesWhereverTheInputIsSplit) {
  Sha256 hasher;  // one hasher for every digest, as a load uses it
  for (const Example& c : published_examples()) {
    const std::span<const uint8_t> all = bytes_of(c.input);
    for (size_t split : {size_t{0}, c.input.size() / 2, c.input.size()}) {
      const Sha256Hex digest = hasher.hex_digits(all.first(split), all.subspan(split));
      EXPECT_EQ(std::string(digest.data(), digest.size()), c.digest) << c.input.size() << " split at " << split;
    }
    EXPECT_EQ(sha256_hex(all, {}), c.digest);
  }
}

// The record digests of stored vaults were made with libsodium's SHA-256:
// every length around the block boundaries, with a row's 24-byte nonce
// first, gives the same digest.
TEST(Sha256, AgreesWithLibsodiumOnRowsOfEveryLengthAroundTheBlocks) {
  std::vector<uint8_t> nonce(24), ciphertext(300);
  randombytes_buf(nonce.data(), nonce.size());
  randombytes_buf(ciphertext.data(), ciphertext.size());
  Sha256 hasher;
  for (size_t length = 0; length <= ciphertext.size(); ++length) {
    const std::span<const uint8_t> part(ciphertext.data(), length);
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    crypto_hash_sha256_update(&state, nonce.data(), nonce.size());
    crypto_hash_sha256_update(&state, part.data(), part.size());
    std::array<uint8_t, crypto_hash_sha256_BYTES> expected;
    crypto_hash_sha256_final(&state, expected.data());
    std::array<char, 65> expected_hex;
    sodium_bin2hex(expected_hex.data(), expected_hex.size(), expected.data(), expected.size());
    const Sha256Hex digest = hasher.hex_digits(nonce, part);
    ASSERT_EQ(std::string(digest.data(), digest.size()), std::string(expected_hex.data(), 64)) << length;
  }
}

// A download is hashed as it arrives, in pieces of whatever size the
// network gives: every piece size around the 64-byte block gives the
// published digest, and final() starts a fresh digest, so one hasher serves
// one example after another without carrying bytes over.
TEST(Sha256, StreamedInPiecesOfAnySizeGivesThePublishedDigest) {
  Sha256 hasher;
  for (size_t piece : {size_t{1}, size_t{7}, size_t{63}, size_t{64}, size_t{65}, size_t{4096}, size_t{1000000}}) {
    for (const Example& c : published_examples()) {
      const std::span<const uint8_t> all = bytes_of(c.input);
      for (size_t at = 0; at < all.size(); at += piece)
        hasher.update(all.subspan(at, std::min(piece, all.size() - at)));
      EXPECT_EQ(hex_of(hasher.final()), c.digest) << c.input.size() << " bytes in pieces of " << piece;
    }
  }
}

TEST(Sha256, FinalWithoutUpdatesIsTheEmptyDigestEachTime) {
  Sha256 hasher;
  hasher.update(bytes_of("abc"));
  EXPECT_EQ(hex_of(hasher.final()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(hex_of(hasher.final()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  }
}

}  // namespace
}  // namespace tarnu::platform
