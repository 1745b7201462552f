/*
 * Works out from file checks alone whether voice input is ready, and writes the answer as JSON.
 */
#include "voice/voice_status.hpp"

#include <sys/stat.h>

#include "json/writer.hpp"
#include "platform/files.hpp"

namespace tarnu::voice {

std::optional<std::string> find_missing_vc_runtime(const VoiceSettings& settings) {
  if (settings.vc_runtime_dir.empty()) return std::nullopt;
  // The first missing library settles it, since all three lead to the same prerequisite text.
  for (const char* library : {"MSVCP140.dll", "VCRUNTIME140.dll", "VCRUNTIME140_1.dll"}) {
    if (!platform::regular_file_exists(settings.vc_runtime_dir + "/" + library)) {
      return std::string(kVcRuntimePrerequisite);
    }
  }
  return std::nullopt;
}

VoiceStatus read_voice_status(const std::string& data_dir, const VoiceSettings& settings) {
  VoiceStatus status;
  // A missing prerequisite or program skips the model check and leaves `ready` at its default,
  // false.
  if (!find_missing_vc_runtime(settings) && whisper_cli_path(data_dir, settings)) {
    struct stat st {};
    // The same size test as in voice_prepare.cpp; if the two differed, a prepared model could
    // still show as not ready.
    status.ready = ::stat(voice_model_path(data_dir, settings).c_str(), &st) == 0 &&
                   static_cast<uint64_t>(st.st_size) == settings.model_bytes;
  }
  // Looked up again after the file checks, as the page shows it.
  status.prerequisite = find_missing_vc_runtime(settings);
  status.supported = true;
  status.model = std::string(kVoiceModelName);
  return status;
}

std::string write_voice_status_json(const VoiceStatus& status) {
  std::string out;
  json::CompactWriter w(out);
  json::write_record(w, status);
  return out;
}

}  // namespace tarnu::voice

TARNU_JSON_INSTANTIATE_RECORD(tarnu::voice::VoiceStatus);
