#include "cloud/payment_page.hpp"

#include "platform/url.hpp"

#ifndef TARNU_PAYMENT_CHECKOUT_HOST
#define TARNU_PAYMENT_CHECKOUT_HOST "checkout.stripe.com"
#endif
#ifndef TARNU_PAYMENT_PORTAL_HOST
#define TARNU_PAYMENT_PORTAL_HOST "billing.stripe.com"
#endif

namespace tarnu::cloud {

std::string_view payment_checkout_host() { return TARNU_PAYMENT_CHECKOUT_HOST; }
std::string_view payment_portal_host() { return TARNU_PAYMENT_PORTAL_HOST; }

Result<void> check_payment_url(std::string_view url) {
  std::optional<platform::Url> parsed = platform::parse_url(url);
  if (!parsed || parsed->scheme != "https" || parsed->has_credentials() || !parsed->host)
    return fail(kBadPaymentUrl);
  // The parser's host is normalised (lower case), so "CHECKOUT.stripe.com"
  // is the checkout host and "checkout.stripe.com." is not.
  if (*parsed->host != payment_checkout_host() && *parsed->host != payment_portal_host())
    return fail(kBadPaymentUrl);
  return {};
}

}  // namespace tarnu::cloud
