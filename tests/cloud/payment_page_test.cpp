// Which payment pages may be opened: https on exactly one of the two
// payment hosts, without user information.
#include <gtest/gtest.h>

#include "cloud/payment_page.hpp"

namespace tarnu::cloud {
namespace {

struct UrlCase {
  const char* url;
  bool allowed;
};

class PaymentUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(PaymentUrl, IsCheckedByItsSchemeHostAndUserInformation) {
  Result<void> checked = check_payment_url(GetParam().url);
  EXPECT_EQ(checked.ok(), GetParam().allowed) << GetParam().url;
  if (!checked.ok()) {
    EXPECT_EQ(checked.error(), kBadPaymentUrl);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PaymentUrl,
    ::testing::Values(UrlCase{"https://checkout.stripe.com/c/pay/cs_test_1?x=1#frag", true},
                      UrlCase{"https://billing.stripe.com/p/session/abc", true},
                      UrlCase{"https://CHECKOUT.stripe.com/c", true},  // hosts compare normalised
                      UrlCase{"http://checkout.stripe.com/c", false},  // https only
                      UrlCase{"https://checkout.stripe.com.evil.example/c", false},
                      UrlCase{"https://evil.example/checkout.stripe.com", false},
                      UrlCase{"https://stripe.com/c", false}, UrlCase{"https://user@checkout.stripe.com/c", false},
                      UrlCase{"https://:secret@billing.stripe.com/c", false},
                      UrlCase{"https://user:secret@billing.stripe.com/c", false},
                      UrlCase{"javascript:alert(1)", false},
                      UrlCase{"checkout.stripe.com/c", false},  // does not parse
                      UrlCase{"", false}));

}  // namespace
}  // namespace tarnu::cloud
