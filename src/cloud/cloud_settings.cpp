/*
 * Supplies the cloud origin and the client settings: built-in defaults normally, or a
 * mutex-guarded, replaceable set when TARNU_TEST_SEAMS is defined.
 */
#include "cloud/cloud_settings.hpp"

#include "ai/ai_config_check.hpp"

#ifdef TARNU_TEST_SEAMS
#include <mutex>
#endif

namespace tarnu::cloud {

std::string_view cloud_base_url() { return ai::cloud_base_url(); }

#ifdef TARNU_TEST_SEAMS
namespace {
std::mutex seam_mutex;
CloudClientSettings& seam() {
  static CloudClientSettings settings;
  return settings;
}
}  // namespace

void set_cloud_client_for_tests(CloudClientSettings settings) {
  std::lock_guard lock(seam_mutex);
  seam() = std::move(settings);
}

CloudClientSettings cloud_client_settings() {
  // The lock covers the copy being returned, so a caller never sees half-replaced settings.
  std::lock_guard lock(seam_mutex);
  return seam();
}
#else
CloudClientSettings cloud_client_settings() { return CloudClientSettings{}; }
#endif

}  // namespace tarnu::cloud
