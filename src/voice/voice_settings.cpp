/*
 * Joins the data directory and the configured names into paths; only whisper_cli_path looks at the
 * disk. Preparation and status both use these functions, so they agree on where things are.
 */
#include "voice/voice_settings.hpp"

#include <cstdlib>

#include "platform/child_process.hpp"

namespace tarnu::voice {

std::string installed_program_path(const std::string& data_dir, const VoiceSettings& settings) {
  return data_dir + "/" + settings.runtime_dir_name + "/" + settings.program_name;
}

std::string voice_models_dir(const std::string& data_dir, const VoiceSettings& settings) {
  return data_dir + "/" + settings.models_dir_name;
}

std::string voice_model_path(const std::string& data_dir, const VoiceSettings& settings) {
  return voice_models_dir(data_dir, settings) + "/" + settings.model_file_name;
}

std::optional<std::string> whisper_cli_path(const std::string& data_dir, const VoiceSettings& settings) {
  std::string installed = installed_program_path(data_dir, settings);
  if (platform::is_executable_file(installed)) return installed;
  // getenv returns null when PATH is unset; an empty list then stands in for it.
  const char* path = std::getenv("PATH");
  return platform::find_program(settings.system_program, path == nullptr ? "" : path);
}

}  // namespace tarnu::voice
