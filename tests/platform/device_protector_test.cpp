// The device protector on the desktop's Secret Service. The cases that need
// a running Secret Service, or its absence, run only in the CTest entries
// that set one up (or take it away); elsewhere they are skipped.
#include "platform/device_protector.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tarnu::platform {
namespace {

constexpr const char* kLabel = "org.pexoni.tarnu-device-unlock-v1";

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

bool environment_says(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string(value) == "1";
}

class DeviceProtectorWithSecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!environment_says("TARNU_SECRET_SERVICE")) GTEST_SKIP() << "needs the keyring session of its CTest entry";
  }
};

TEST_F(DeviceProtectorWithSecretService, SealedDataOpenOnlyUnaltered) {
  auto protector = make_secret_service_protector(kLabel);
  const std::vector<uint8_t> payload = bytes_of(R"({"version":1,"vault_id":"v","key":[1,2,3]})");
  Result<SecretBytes> sealed = protector->protect(payload);
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  // A nonce, the ciphertext and its tag: nothing of the payload in clear.
  EXPECT_EQ(sealed->size(), 24 + payload.size() + 16);
  EXPECT_EQ(sealed->text().find("vault_id"), std::string_view::npos);

  Result<SecretBytes> opened = protector->unprotect(sealed->span());
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(std::vector<uint8_t>(opened->span().begin(), opened->span().end()), payload);

  // The same key serves a second protector of the same user: it is kept in
  // the keyring, not in the process.
  Result<SecretBytes> again = make_secret_service_protector(kLabel)->unprotect(sealed->span());
  ASSERT_TRUE(again.ok()) << again.error();

  for (size_t at : {size_t{0}, size_t{23}, size_t{24}, sealed->size() - 1}) {
    SCOPED_TRACE(at);
    SecretBytes altered(sealed->span());
    altered.data()[at] ^= 0x01;
    EXPECT_FALSE(protector->unprotect(altered.span()).ok());
  }
  EXPECT_FALSE(protector->unprotect(sealed->span().first(39)).ok());
  EXPECT_FALSE(make_secret_service_protector("another-label")->unprotect(sealed->span()).ok());
}

TEST_F(DeviceProtectorWithSecretService, TwoSealsOfTheSameDataDiffer) {
  auto protector = make_secret_service_protector(kLabel);
  const std::vector<uint8_t> payload = bytes_of("same");
  Result<SecretBytes> a = protector->protect(payload);
  Result<SecretBytes> b = protector->protect(payload);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(std::vector<uint8_t>(a->span().begin(), a->span().end()),
            std::vector<uint8_t>(b->span().begin(), b->span().end()));
}

// With no Secret Service on the bus there is no fallback: both directions
// fail and nothing is written anywhere.
TEST(DeviceProtectorWithoutSecretService, EveryCallFails) {
  if (!environment_says("TARNU_NO_SECRET_SERVICE")) GTEST_SKIP() << "needs the bus-less CTest entry";
  auto protector = make_secret_service_protector(kLabel);
  EXPECT_FALSE(protector->protect(bytes_of("payload")).ok());
  EXPECT_FALSE(protector->unprotect(std::vector<uint8_t>(64, 7)).ok());
}

}  // namespace
}  // namespace tarnu::platform
