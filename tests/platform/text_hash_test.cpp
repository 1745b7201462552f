#include "platform/text_hash.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/random.hpp"

namespace tarnu::platform {
namespace {

// Run as a child (the test program started again with this variable set),
// the program prints the hash of the variable's text under its own process
// key and ends before any test runs.
constexpr const char* kChildVariable = "TARNU_TEXT_HASH_CHILD";

const bool kRanAsChild = [] {
  const char* text = std::getenv(kChildVariable);
  if (text == nullptr) return false;
  std::printf("%016" PRIx64 "\n", hash_text(text));
  std::fflush(stdout);
  std::_Exit(0);
}();

// The hash another process of this program gives `text`.
std::string hash_in_child(const std::string& text) {
  std::array<char, 4096> self{};
  const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (length <= 0) return "no program path";
  const std::string command = std::string(kChildVariable) + "='" + text + "' '" +
                              std::string(self.data(), static_cast<size_t>(length)) + "'";
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return "no child";
  std::array<char, 64> line{};
  const bool read = std::fgets(line.data(), line.size(), child) != nullptr;
  const int status = pclose(child);
  if (!read || status != 0) return "child failed";
  return std::string(line.data());
}

std::string hex(uint64_t h) {
  char text[32];
  std::snprintf(text, sizeof text, "%016" PRIx64 "\n", h);
  return text;
}

TEST(HashText, EachProcessDrawsItsOwnKey) {
  (void)kRanAsChild;
  const std::string here = hex(hash_text("ent-1"));
  const std::string first = hash_in_child("ent-1");
  const std::string second = hash_in_child("ent-1");
  ASSERT_EQ(first.size(), 17u) << first;
  ASSERT_EQ(second.size(), 17u) << second;
  EXPECT_EQ(std::set<std::string>({here, first, second}).size(), 3u) << here << first << second;
  // Within one process the hash of a text stays the same.
  EXPECT_EQ(hex(hash_text(std::string("ent-1"))), here);
}

// A stand-in for the random source that records what it was asked for.
std::vector<size_t> g_requests;
void counting_source(std::span<uint8_t> out) {
  g_requests.push_back(out.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i);
}

TEST(HashText, TheKeyIsSixteenBytesOfTheSourceAndHashesUseIt) {
  g_requests.clear();
  const HashKey key = draw_hash_key(&counting_source);
  EXPECT_EQ(g_requests, std::vector<size_t>{16});
  EXPECT_EQ(key, (HashKey{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL}));
  // The process key is one draw of the real source: neither zero nor the
  // stand-in's bytes, and every hash without a key uses it.
  const HashKey& process = process_hash_key();
  EXPECT_NE(process, HashKey{});
  EXPECT_NE(process, key);
  EXPECT_EQ(&process, &process_hash_key());
  for (const char* text : {"", "a", "ent-1", "0123456789abcdef0123456789abcdef-extra"}) {
    EXPECT_EQ(hash_text(text), hash_text(process, text)) << text;
  }
  EXPECT_NE(hash_text(key, "ent-1"), hash_text(HashKey{key.k0, key.k1 ^ 1}, "ent-1"));
}

// The rounds, the tail and the length word are those of SipHash: with two
// compression and four finishing rounds the hash is libsodium's
// crypto_shorthash (SipHash-2-4) for every length around the word sizes.
TEST(HashText, SipHashMatchesLibsodiumAtEveryTailLength) {
  ASSERT_GE(sodium_init(), 0);
  std::array<uint8_t, crypto_shorthash_KEYBYTES> key_bytes;
  random_bytes(key_bytes);
  const char* raw = reinterpret_cast<const char*>(key_bytes.data());
  const HashKey key{hash_detail::read64(raw), hash_detail::read64(raw + 8)};
  std::string text;
  for (size_t length = 0; length <= 70; ++length) {
    std::array<uint8_t, crypto_shorthash_BYTES> expected;
    crypto_shorthash(expected.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                     key_bytes.data());
    const uint64_t libsodium = hash_detail::read64(reinterpret_cast<const char*>(expected.data()));
    const uint64_t ours = hash_detail::sip_hash<2, 4>(key, text);
    EXPECT_EQ(ours, libsodium) << "length " << length;
    text += static_cast<char>(0x30 + length * 7);
  }
}

}  // namespace
}  // namespace tarnu::platform
