// Starts a fake cloud and points this test program's cloud seams at it:
// its origin as the cloud address, the test authority trusted, ten seconds
// for one request. Only for programs built with the cloud seams
// (TARNU_TEST_SEAMS).
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "ai/ai_config_check.hpp"
#include "cloud/cloud_settings.hpp"
#include "support/fake_cloud_server.hpp"

namespace tarnu::testing {

inline ::testing::AssertionResult start_pointed_cloud(FakeCloudServer& cloud) {
  if (!test_certificates().made) return ::testing::AssertionFailure() << "the test certificates were not made";
  if (!cloud.start()) return ::testing::AssertionFailure() << "the fake cloud did not start";
  if (Result<void> pointed = ai::set_cloud_base_url_for_tests(cloud.origin()); !pointed.ok()) {
    return ::testing::AssertionFailure() << pointed.error();
  }
  cloud::CloudClientSettings settings;
  settings.ca_file = test_certificates().ca_file;
  settings.request_timeout = std::chrono::seconds(10);
  cloud::set_cloud_client_for_tests(settings);
  return ::testing::AssertionSuccess();
}

}  // namespace tarnu::testing
