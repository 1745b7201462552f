// VoiceStatus: whether voice input can run here, what the voice settings
// page shows and what a transcription and a preparation check first. Its
// defaults are the status of an entry without voice (not supported, not
// ready, no model named). read_voice_status only looks: it downloads,
// starts and changes nothing, and never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "voice/voice_settings.hpp"

namespace tarnu::voice {

inline constexpr std::string_view kVoiceModelName = "Whisper Small Q5_1";
inline constexpr std::string_view kVcRuntimePrerequisite = "Microsoft Visual C++ v14 x64 运行库";

struct VoiceStatus {
  bool supported = false;
  bool ready = false;
  std::string model;
  std::optional<std::string> prerequisite;

  friend bool operator==(const VoiceStatus&, const VoiceStatus&) = default;
};

constexpr auto json_record_of(json::RecordTag<VoiceStatus>) {
  using namespace json;
  return record<VoiceStatus>("VoiceStatus", key<Bool>("supported", &VoiceStatus::supported),
                             key<Bool>("ready", &VoiceStatus::ready), key<Text>("model", &VoiceStatus::model),
                             key<OptionalText>("prerequisite", &VoiceStatus::prerequisite));
}

// The prerequisite text when one of the Visual C++ runtime's three
// libraries is not a regular file (links followed) in the settings'
// directory; none when that directory is empty (no runtime is needed).
std::optional<std::string> find_missing_vc_runtime(const VoiceSettings& settings);

// Ready when no prerequisite is missing, the program (whisper_cli_path) is
// there and the model file has exactly its size (links followed).
VoiceStatus read_voice_status(const std::string& data_dir, const VoiceSettings& settings);

// The compact JSON, keys in declaration order.
std::string write_voice_status_json(const VoiceStatus& status);

}  // namespace tarnu::voice

TARNU_JSON_EXTERN_RECORD(tarnu::voice::VoiceStatus);
