// The payment provider's pages the page may open in the system browser:
// an https URL on exactly one of its two hosts (checkout and billing
// portal, settings of the build), without user name or password. Path and
// query are the cloud service's and pass unchecked. Pure; any thread.
#pragma once

#include <string_view>

#include "platform/result.hpp"

namespace tarnu::cloud {

inline constexpr const char* kBadPaymentUrl = "付款地址无效";

std::string_view payment_checkout_host();
std::string_view payment_portal_host();

// Success, or "付款地址无效".
Result<void> check_payment_url(std::string_view url);

}  // namespace tarnu::cloud
