// The vault header: making one, unwrapping its key, the header tests that
// come before any derivation, the associated data that binds every field,
// and its JSON form.
#include "store/vault_header.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "store/store_fixture.hpp"

namespace tarnu::store {
namespace {

using testing::kFastKdf;

// The tables below compare whole messages against these texts, so a reworded error in the store
// fails here even when the refusal itself is still right.
const std::string kBadFormat = "不支持或损坏的 Vault 格式";
const std::string kAuth = "认证失败：密码错误或数据被篡改";
const std::string kBroken = "加密记录损坏";
const std::string kBadKey = "Vault Key 损坏";
const std::string kBadKdf = "KDF 参数或密码格式无效";

// Uses EXPECT_TRUE because ASSERT macros return void and cannot stand in a function that returns a
// value. A failed creation is therefore recorded, but the call still goes on to take the value.
NewVault made(std::string_view password = "a master password") {
  Result<NewVault> v = make_vault_header(bytes_of(password), kFastKdf);
  EXPECT_TRUE(v.ok());
  return std::move(v).value();
}

// The braces pick the vector's range constructor, since two pointers cannot be read as a list of
// bytes. The copy gives EXPECT_EQ something it can compare and print.
std::vector<uint8_t> key_bytes(const SecretKey& k) { return {k.data(), k.data() + kKeyBytes}; }

TEST(MakeVaultHeader, NewVaultsUseTheFixedFormatAndCost) {
  // Leaves out the cost argument that made() passes, so this call runs with the default cost that
  // the test then reads back.
  Result<NewVault> v = make_vault_header(bytes_of("a master password"));
  ASSERT_TRUE(v.ok());
  const VaultMeta& h = v->header;
  EXPECT_EQ(h.vault_id.size(), 36u);
  // In the 8-4-4-4-12 text form, index 14 (8 + 1 + 4 + 1) is the first digit of the third group,
  // which holds the UUID version.
  EXPECT_EQ(h.vault_id[14], '4');
  EXPECT_EQ(h.format_version, 1u);
  EXPECT_EQ(h.kdf_name, "Argon2id");
  EXPECT_EQ(h.kdf_params, (KdfParams{65536, 3, 4}));
  EXPECT_EQ(h.salt.size(), 16u);
  EXPECT_EQ(h.cipher_suite, "XChaCha20-Poly1305");
  EXPECT_EQ(h.wrapped_key.id, "key");
  EXPECT_EQ(h.wrapped_key.nonce.size(), 24u);
  // The 32 key bytes plus the 16-byte Poly1305 tag; the nonce is kept in its own field.
  EXPECT_EQ(h.wrapped_key.ciphertext.size(), 48u);
  EXPECT_EQ(json::record_text(h.kdf_params), R"({"memoryKib":65536,"iterations":3,"lanes":4})");
}

TEST(MakeVaultHeader, TwoCallsShareNothingAndEachUnwraps) {
  // Both vaults use the same password and cost, so whatever differs below cannot come from the
  // inputs.
  NewVault a = made(), b = made();
  EXPECT_NE(a.header.vault_id, b.header.vault_id);
  EXPECT_NE(a.header.salt, b.header.salt);
  EXPECT_NE(key_bytes(a.vault_key), key_bytes(b.vault_key));
  EXPECT_NE(a.header.wrapped_key.ciphertext, b.header.wrapped_key.ciphertext);
  Result<SecretKey> k = unwrap_vault_key(a.header, bytes_of("a master password"));
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(key_bytes(*k), key_bytes(a.vault_key));
}

TEST(KeyWrapContext, IsTheCompactArrayOfTheHeaderFields) {
  VaultMeta h;
  // Holds a quote, a backslash and a newline to exercise JSON escaping. It is no UUID either, and
  // key_wrap_context still answers: the id's form is checked by the unwrap, not here.
  h.vault_id = "id\"\\\n";
  h.format_version = 1;
  h.kdf_name = "Argon2id";
  h.kdf_params = {8192, 2, 3};
  h.salt = {0, 9, 10, 255};
  h.cipher_suite = "XChaCha20-Poly1305";
  // None of these values may show up in the array. The context is an input to the encryption that
  // produces the wrap, so it cannot cover the wrap's own fields.
  h.wrapped_key = {"ignored", {1}, {2}};
  Result<std::string> ad = key_wrap_context(h);
  ASSERT_TRUE(ad.ok());
  // Inside the raw string, \n is a backslash and the letter n, as the escaped JSON has it. The
  // salt is written as decimal numbers, one for each byte.
  EXPECT_EQ(*ad, R"(["tarnu-vault-wrap-v1","id\"\\\n",1,"Argon2id",{"memoryKib":8192,"iterations":2,"lanes":3},)"
                 R"([0,9,10,255],"XChaCha20-Poly1305"])");
}

// Every field the associated data covers breaks the wrap when changed; the
// header tests refuse before any derivation is made.
TEST(UnwrapVaultKey, RefusesEveryChangedOrUnsupportedHeader) {
  // Made once and copied for each case, so every case differs from a header known to unwrap by one
  // change only.
  const NewVault v = made();
  struct Case {
    const char* name;
    // Null marks the wrong-password case: the header stays as made and the loop changes the
    // password instead.
    std::function<void(VaultMeta&)> change;
    std::string expected;
  } cases[] = {
      {"wrong password", nullptr, kAuth},
      {"format version 2", [](VaultMeta& h) { h.format_version = 2; }, kBadFormat},
      {"format version 0", [](VaultMeta& h) { h.format_version = 0; }, kBadFormat},
      {"cipher suite in lower case", [](VaultMeta& h) { h.cipher_suite = "xchacha20-poly1305"; }, kBadFormat},
      {"kdf name in other case", [](VaultMeta& h) { h.kdf_name = "argon2id"; }, kBadFormat},
      {"vault id not a UUID", [](VaultMeta& h) { h.vault_id = "not-a-uuid"; }, kBadFormat},
      {"iterations raised", [](VaultMeta& h) { h.kdf_params.iterations += 1; }, kAuth},
      {"memory raised", [](VaultMeta& h) { h.kdf_params.memory_kib += 1024; }, kAuth},
      {"one salt byte", [](VaultMeta& h) { h.salt[0] ^= 1; }, kAuth},
      {"vault id in upper case",
       [](VaultMeta& h) {
         // The upper-case id still passes the UUID test, which takes either case, and fails only
         // at authentication, because the context holds the id's exact text. The cast to unsigned
         // char is needed since toupper is undefined for negative values.
         for (char& c : h.vault_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       kAuth},
      {"wrapped key byte", [](VaultMeta& h) { h.wrapped_key.ciphertext[5] ^= 1; }, kAuth},
      {"wrap nonce of 23 bytes", [](VaultMeta& h) { h.wrapped_key.nonce.pop_back(); }, kBroken},
      {"wrap nonce of 25 bytes", [](VaultMeta& h) { h.wrapped_key.nonce.push_back(1); }, kBroken},
      {"wrap ciphertext of 15 bytes", [](VaultMeta& h) { h.wrapped_key.ciphertext.resize(15); }, kBroken},
      {"cost outside the bounds", [](VaultMeta& h) { h.kdf_params.lanes = 9; }, kBadKdf},
      {"salt of 15 bytes", [](VaultMeta& h) { h.salt.pop_back(); }, kBadKdf},
  };
  for (const Case& c : cases) {
    VaultMeta h = v.header;
    // An empty std::function throws when called, so it is tested first.
    if (c.change) c.change(h);
    // The wrong password has the right length and differs only in its last letter.
    Result<SecretKey> k = unwrap_vault_key(h, bytes_of(c.change ? "a master password" : "a master passwore"));
    ASSERT_FALSE(k.ok()) << c.name;
    EXPECT_EQ(k.error(), c.expected) << c.name;
  }
  VaultMeta other_id = v.header;
  other_id.wrapped_key.id = "not-key";
  EXPECT_TRUE(unwrap_vault_key(other_id, bytes_of("a master password")).ok()) << "the wrap's id is not bound";
}

// A wrap that authenticates but does not hold 32 bytes.
TEST(UnwrapVaultKey, RefusesAWrappedKeyOfAnotherLength) {
  // One byte to each side of the 32 that a key needs, so a check for a minimum or a maximum alone
  // would let one of them through.
  for (size_t length : {31u, 33u}) {
    VaultMeta h = made().header;
    // Same password, salt and cost as the unwrap below will use. The wrap must authenticate, or
    // the refusal would be kAuth and the length check would never be reached.
    Result<SecretKey> wrapping = derive_wrapping_key(bytes_of("a master password"), h.salt, h.kdf_params);
    ASSERT_TRUE(wrapping.ok());
    const std::vector<uint8_t> plain(length, 7);
    // Can be computed before the wrap is replaced, because the context leaves wrapped_key out; it
    // still matches afterwards.
    Result<std::string> ad = key_wrap_context(h);
    Result<EncryptedRecord> wrapped = encrypt_record(*wrapping, "key", plain, bytes_of(*ad));
    h.wrapped_key = *wrapped;
    Result<SecretKey> k = unwrap_vault_key(h, bytes_of("a master password"));
    ASSERT_FALSE(k.ok());
    EXPECT_EQ(k.error(), kBadKey) << length;
  }
}

// The forms are hyphenated, 32 bare digits, braced, and with the urn:uuid: prefix. The refused
// texts are one digit short, end in a non-hex letter, have a hyphen one place late, lack the
// closing brace, or are empty.
TEST(IsUuidText, AcceptsTheFourTextFormsInEitherCase) {
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {
      {"3f2504e0-4f89-11d3-9a0c-0305e82c3301", true},
      {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", true},
      {"3f2504e04f8911d39a0c0305e82c3301", true},
      {"{3f2504e0-4f89-11d3-9a0c-0305e82c3301}", true},
      {"urn:uuid:3f2504e0-4f89-11d3-9a0c-0305e82c3301", true},
      {"URN:UUID:3f2504e0-4f89-11d3-9a0c-0305e82c3301", true},
      {"3f2504e0-4f89-11d3-9a0c-0305e82c330", false},
      {"3f2504e0-4f89-11d3-9a0c-0305e82c330g", false},
      {"3f2504e04-f89-11d3-9a0c-0305e82c3301", false},
      {"{3f2504e0-4f89-11d3-9a0c-0305e82c3301", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_uuid_text(c.text), c.accepted) << c.text;
}

TEST(VaultMetaJson, RoundTripsAndRefusesAnIncompleteHeader) {
  const VaultMeta h = made().header;
  const std::string text = json::record_text(h);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // text begins with this prefix.
  EXPECT_EQ(text.rfind(R"({"vaultId":")", 0), 0u);
  Result<VaultMeta> back = read_vault_meta_text(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, h);

  // Cuts from the comma before wrappedKey and puts the closing brace back. This relies on
  // wrappedKey being the last field; the result is still well-formed JSON, so the missing field is
  // what gets refused.
  const std::string without_key = text.substr(0, text.find(R"(,"wrappedKey")")) + "}";
  Result<VaultMeta> refused = read_vault_meta_text(without_key);
  ASSERT_FALSE(refused.ok());
  // Compares only the beginning, leaving whatever follows in the message free.
  EXPECT_EQ(refused.error().rfind("missing field `wrappedKey`", 0), 0u) << refused.error();
}

TEST(KdfParamsJson, ReadsItsColumnTextStrictly) {
  // Objects may list their fields in any order, while arrays go by position: memoryKib,
  // iterations, lanes. Unknown and repeated fields are refused, as is 4294967296, which is 2^32
  // and one more than 32 bits can hold.
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {
      {R"({"memoryKib":65536,"iterations":3,"lanes":4})", true},
      {" [65536,3,4] \n", true},
      {R"({"lanes":4,"iterations":3,"memoryKib":65536})", true},
      {"{}", false},
      {R"({"memoryKib":65536,"iterations":3,"lanes":4,"extra":1})", false},
      {R"({"memoryKib":65536,"iterations":3,"lanes":4,"lanes":4})", false},
      {R"({"memoryKib":4294967296,"iterations":3,"lanes":4})", false},
      {R"({"memoryKib":-1,"iterations":3,"lanes":4})", false},
      {R"({"memoryKib":1.5,"iterations":3,"lanes":4})", false},
      {"[65536,3]", false},
      {"[65536,3,4,5]", false},
      {R"({"memoryKib":65536,"iterations":3,"lanes":4} x)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(read_kdf_params_text(c.text).ok(), c.accepted) << c.text;
  // An array that is too short must be reported with the number of elements expected, not just
  // refused.
  Result<KdfParams> short_array = read_kdf_params_text("[1,2]");
  EXPECT_NE(short_array.error().find("struct KdfParams with 3 elements"), std::string::npos) << short_array.error();
}

}  // namespace
}  // namespace tarnu::store
