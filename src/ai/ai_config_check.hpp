// validate_ai_config: the check every model operation, the snapshot
// validation and the save_ai_config command run on an AiConfig first.
//
// It answers success or the one message of the first failing rule; a
// configuration that passes is used unchanged (nothing normalises it).
// Reads nothing but the record and the build's cloud address; any thread.
#pragma once

#include <string>
#include <string_view>

#include "ai/ai_config.hpp"
#include "platform/result.hpp"

namespace tarnu::ai {

// The maker's cloud service origin (https, no trailing "/"). A build
// setting: define TARNU_CLOUD_BASE_URL to point a build elsewhere. The cloud
// account client uses the same value, so a "cloud" configuration must name
// exactly this address.
std::string_view cloud_base_url();

inline constexpr std::string_view kCloudModel = "qwen3.7-flash-2026-07-15";
inline constexpr std::string_view kLocalBaseUrl = "http://127.0.0.1:11435";
inline constexpr std::string_view kLocalModelSmall = "qwen3.5:2b-q4_K_M";
inline constexpr std::string_view kLocalModelDefault = "qwen3.5:4b-q4_K_M";

Result<void> validate_ai_config(const AiConfig& config);

#ifdef TARNU_TEST_SEAMS
// Test builds only: points the cloud address at a test server (an https
// origin without a trailing "/", refused otherwise).
Result<void> set_cloud_base_url_for_tests(std::string url);
#endif

}  // namespace tarnu::ai
