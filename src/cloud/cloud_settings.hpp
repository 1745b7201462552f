// The cloud account client's settings besides the service's address (which
// is ai::cloud_base_url(), the build's one cloud origin): the authorities
// trusted for it and the time-outs of one request. The program always has
// the fixed values below; a test build of this file lets a test trust its
// own authority and shorten the wait. Any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tarnu::cloud {

struct CloudClientSettings {
  std::string ca_file;  // empty: the system's authorities
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
  // "/api/account/ai" waits for a model's answer.
  std::chrono::milliseconds ai_request_timeout{std::chrono::seconds(140)};
};

CloudClientSettings cloud_client_settings();

// The cloud service's origin: https, no trailing "/".
std::string_view cloud_base_url();

#ifdef TARNU_TEST_SEAMS
// Test builds only: replaces the settings for the rest of the process.
void set_cloud_client_for_tests(CloudClientSettings settings);
#endif

}  // namespace tarnu::cloud
