// The cipher and the key derivation: the algorithms against published
// answers (so another build or library can never silently change the vault
// format), the derivation's bounds, and the refusals of decryption.
#include "store/crypto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnu::store {
namespace {

// Reads two digits per byte. The bound i + 1 < size leaves an odd last digit unread, so "abc"
// gives the single byte 0xab, and an empty text gives an empty vector. A pair that holds no hex
// number makes std::stoi throw, which fails the test.
std::vector<uint8_t> hex(std::string_view text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

// The span takes its length from kKeyBytes and not from the vector, so the caller must pass at
// least that many bytes.
SecretKey key_of(const std::vector<uint8_t>& bytes) {
  return SecretKey(std::span<const uint8_t, kKeyBytes>(bytes.data(), kKeyBytes));
}

// RFC 9106, section 5.3: Argon2id, version 0x13, 32 KiB, 3 passes, 4 lanes,
// with a secret and associated data.
TEST(Argon2id, MatchesTheRfc9106TestVector) {
  // The parameters go in as memory in KiB, passes and lanes. A memory of 32 KiB is far below the
  // 8192 that derive_wrapping_key asks for, so the vector can only be checked on argon2id_raw,
  // which also takes the secret and the associated data.
  const std::vector<uint8_t> password(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04);
  // Argon2id hashes the tag length along with its inputs, so a buffer of another size would give a
  // different tag, not a shorter or longer form of this one.
  std::vector<uint8_t> tag(32);
  ASSERT_TRUE(argon2id_raw(KdfParams{32, 3, 4}, password, salt, secret, ad, tag));
  EXPECT_EQ(tag, hex("0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659"));
}

// The IETF XChaCha20-Poly1305 construction's published example (A.3.1 of
// the XChaCha draft).
TEST(XChaCha20Poly1305, MatchesThePublishedKnownAnswer) {
  const std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.";
  const auto ad = hex("50515253c0c1c2c3c4c5c6c7");
  const SecretKey key = key_of(hex("80843d7cfac1582c4b10a3d91a15ca33626c820eb794b6c91c3c1e49eaad21a3"));
  const auto nonce = hex("404142434445464748494a4b4c4d4e4f5051525354555657");
  // encrypt_record draws its own nonce, so a known answer needs this variant, which takes the
  // nonce from the caller. The id "x" plays no part in the bytes compared.
  Result<EncryptedRecord> sealed = encrypt_record_with_nonce(
      key, "x", bytes_of(plaintext), ad, std::span<const uint8_t, kNonceBytes>(nonce.data(), kNonceBytes));
  ASSERT_TRUE(sealed.ok());
  // The 114 bytes of ciphertext are followed directly by the 16-byte tag, 130 bytes in all. This
  // layout is what the records store, so a tag in front or apart would fail here.
  EXPECT_EQ(
      sealed->ciphertext,
      hex("bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6"
          "708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c9763"
          "7da9768812f615c68b13b52ec0875924c1c7987947deafd8780acf49"));
  // A round trip alone would also pass if both directions were wrong in the same way; it counts
  // only together with the comparison above.
  Result<platform::SecretBytes> opened = decrypt_record(key, *sealed, ad);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(opened->data()), opened->size()), plaintext);
}

// Each refused case differs from the accepted {8192, 1, 1} with a 16-byte salt in one value only,
// so a failure points at one bound. Every refusal must give the same message, whichever value was
// out of range.
TEST(DeriveWrappingKey, AcceptsExactlyTheBounds) {
  const std::string kBad = "KDF 参数或密码格式无效";
  const std::vector<uint8_t> salt16(16, 7), salt15(15, 7), salt17(17, 7);
  const std::string pw4096(4096, 'a'), pw4097(4097, 'a');
  // 4096 bytes made of 3-byte characters: the limit counts bytes.
  std::string wide;
  while (wide.size() + 3 <= 4096) wide += "密";
  // The loop stops at 1365 characters, 4095 bytes, because three more would pass 4096. This
  // one-byte letter fills the last place: 1366 characters, exactly 4096 bytes.
  wide += "a";
  struct Case {
    const char* name;
    KdfParams params;
    std::string password;
    const std::vector<uint8_t>* salt;
    bool accepted;
  } cases[] = {
      {"lowest memory", {8192, 1, 1}, "pw", &salt16, true},
      {"memory below", {8191, 1, 1}, "pw", &salt16, false},
      {"memory above", {262145, 1, 1}, "pw", &salt16, false},
      {"no pass", {8192, 0, 1}, "pw", &salt16, false},
      {"eleven passes", {8192, 11, 1}, "pw", &salt16, false},
      {"no lane", {8192, 1, 0}, "pw", &salt16, false},
      {"nine lanes", {8192, 1, 9}, "pw", &salt16, false},
      {"eight lanes", {8192, 1, 8}, "pw", &salt16, true},
      {"salt 15", {8192, 1, 1}, "pw", &salt15, false},
      {"salt 17", {8192, 1, 1}, "pw", &salt17, false},
      {"empty password", {8192, 1, 1}, "", &salt16, true},
      {"password 4096 bytes", {8192, 1, 1}, pw4096, &salt16, true},
      {"password 4096 bytes of wide characters", {8192, 1, 1}, wide, &salt16, true},
      {"password 4097 bytes", {8192, 1, 1}, pw4097, &salt16, false},
  };
  for (const Case& c : cases) {
    Result<SecretKey> key = derive_wrapping_key(bytes_of(c.password), *c.salt, c.params);
    EXPECT_EQ(key.ok(), c.accepted) << c.name;
    // A wrongly accepted case has already failed above; the second condition keeps error() from
    // being called on a result that holds a key.
    if (!c.accepted && !key.ok()) {
      EXPECT_EQ(key.error(), kBad) << c.name;
    }
  }
}

// The highest memory cost is accepted too (256 MiB: run once).
TEST(DeriveWrappingKey, AcceptsTheHighestMemoryCost) {
  const std::vector<uint8_t> salt(16, 1);
  // 262144 is one below the refused 262145, and eight lanes is the highest count accepted, so both
  // upper limits are met in one call.
  EXPECT_TRUE(derive_wrapping_key(bytes_of("pw"), salt, KdfParams{262144, 1, 8}).ok());
}

TEST(DeriveWrappingKey, DependsOnPasswordSaltAndCost) {
  const std::vector<uint8_t> salt(16, 1), other_salt(16, 2);
  // Copies the key bytes into a vector so that results can be compared with == and !=. It uses
  // EXPECT because ASSERT returns without a value and would not compile in a lambda that returns
  // one.
  auto derive = [](std::string_view pw, const std::vector<uint8_t>& s, KdfParams p) {
    Result<SecretKey> k = derive_wrapping_key(bytes_of(pw), s, p);
    EXPECT_TRUE(k.ok());
    return std::vector<uint8_t>(k->data(), k->data() + kKeyBytes);
  };
  const auto base = derive("password", salt, {8192, 1, 1});
  // Without this repeat, a derivation that mixed in something random would pass all the
  // inequalities below.
  EXPECT_EQ(base, derive("password", salt, {8192, 1, 1}));
  EXPECT_NE(base, derive("Password", salt, {8192, 1, 1}));
  EXPECT_NE(base, derive("password", other_salt, {8192, 1, 1}));
  EXPECT_NE(base, derive("password", salt, {8192, 2, 1}));
  // The lane count is an input of Argon2id and not just a matter of speed: a vault opened with
  // another count gets another key.
  EXPECT_NE(base, derive("password", salt, {8192, 1, 2}));
}

TEST(EncryptRecord, DrawsAFreshNonceEveryTime) {
  const SecretKey key = SecretKey::random();
  const std::string text = "same plaintext";
  Result<EncryptedRecord> a = encrypt_record(key, "a", bytes_of(text), bytes_of("ad"));
  Result<EncryptedRecord> b = encrypt_record(key, "b", bytes_of(text), bytes_of("ad"));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->id, "a");
  EXPECT_EQ(a->nonce.size(), kNonceBytes);
  // The cipher adds no padding: 14 bytes of text and a 16-byte tag make 30.
  EXPECT_EQ(a->ciphertext.size(), text.size() + kTagBytes);
  // One key and one nonce would give the same key stream twice. The ids differ too, but they are
  // not bound into the ciphertext, so the difference below comes from the nonce.
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(a->ciphertext, b->ciphertext);
  for (const EncryptedRecord* r : {&*a, &*b}) {
    Result<platform::SecretBytes> plain = decrypt_record(key, *r, bytes_of("ad"));
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain->data()), plain->size()), text);
  }
}

TEST(DecryptRecord, RefusesEveryAlteration) {
  // Two kinds of refusal: kBroken for lengths no record can have, kAuth for well-formed records
  // whose tag does not match. A wrong key and altered bytes look the same to the cipher, hence
  // their common message.
  const std::string kBroken = "加密记录损坏";
  const std::string kAuth = "认证失败：密码错误或数据被篡改";
  const SecretKey key = SecretKey::random();
  Result<EncryptedRecord> sealed = encrypt_record(key, "id", bytes_of("secret"), bytes_of("context"));
  ASSERT_TRUE(sealed.ok());
  struct Case {
    const char* name;
    void (*change)(EncryptedRecord&);
    std::string associated;
    bool other_key;
    std::string expected;
  } cases[] = {
      {"nonce of 23 bytes", [](EncryptedRecord& r) { r.nonce.pop_back(); }, "context", false, kBroken},
      {"nonce of 25 bytes", [](EncryptedRecord& r) { r.nonce.push_back(0); }, "context", false, kBroken},
      {"ciphertext of 15 bytes", [](EncryptedRecord& r) { r.ciphertext.resize(15); }, "context", false, kBroken},
      {"nonce byte changed", [](EncryptedRecord& r) { r.nonce[3] ^= 1; }, "context", false, kAuth},
      {"ciphertext byte changed", [](EncryptedRecord& r) { r.ciphertext[0] ^= 1; }, "context", false, kAuth},
      {"tag byte changed", [](EncryptedRecord& r) { r.ciphertext.back() ^= 1; }, "context", false, kAuth},
      {"other associated data", [](EncryptedRecord&) {}, "contexT", false, kAuth},
      {"other key", [](EncryptedRecord&) {}, "context", true, kAuth},
      {"other id (not bound)", [](EncryptedRecord& r) { r.id = "moved"; }, "context", false, ""},
  };
  const SecretKey other = SecretKey::random();
  for (const Case& c : cases) {
    // Each case alters a fresh copy, so changes do not add up from one case to the next.
    EncryptedRecord r = *sealed;
    c.change(r);
    Result<platform::SecretBytes> plain = decrypt_record(c.other_key ? other : key, r, bytes_of(c.associated));
    // An empty expectation means the record must still open. Only the moved id has one: a caller
    // that needs a record tied to its id has to put the id into the associated data.
    if (c.expected.empty()) {
      EXPECT_TRUE(plain.ok()) << c.name;
    } else {
      ASSERT_FALSE(plain.ok()) << c.name;
      EXPECT_EQ(plain.error(), c.expected) << c.name;
    }
  }
  // A 16-byte ciphertext is an empty plaintext.
  Result<EncryptedRecord> empty = encrypt_record(key, "e", {}, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->ciphertext.size(), kTagBytes);
  // Together with the 15-byte case this fixes the lower limit: a ciphertext as long as the tag is
  // the shortest one that opens.
  Result<platform::SecretBytes> plain = decrypt_record(key, *empty, {});
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain->empty());
}

}  // namespace
}  // namespace tarnu::store
