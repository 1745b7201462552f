// VoiceSettings: where the speech program and its model live under the
// application data directory, and how long a transcription may take. The
// defaults are the program's; tests shorten the times and point the paths
// at their own files. Plain values, copied freely.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tarnu::voice {

struct VoiceSettings {
  // The installed runtime: a directory of the data directory holding the
  // program (a relative path inside it).
  std::string runtime_dir_name = "runtime-whisper-b5130";
  std::string program_name = "whisper-cli";
  // Without an installed runtime: a program of the system, absolute or
  // looked up in the absolute directories of PATH.
  std::string system_program = "whisper-cli";
  // The speech model and its exact size; only a file of that size counts.
  std::string models_dir_name = "voice-models";
  std::string model_file_name = "ggml-small-q5_1.bin";
  uint64_t model_bytes = 190085487;
  // Where the Visual C++ runtime's libraries are looked for; empty: none
  // are needed (Linux).
  std::string vc_runtime_dir;
  // A transcription's whole run (exactly the limit still passes) and the
  // pause between two looks at the program and the cancel counter.
  std::chrono::milliseconds time_limit{std::chrono::seconds(120)};
  std::chrono::milliseconds poll{50};
};

// The program inside the installed runtime, whether or not it is there.
std::string installed_program_path(const std::string& data_dir, const VoiceSettings& settings);
// The directory of the speech model and the model file itself.
std::string voice_models_dir(const std::string& data_dir, const VoiceSettings& settings);
std::string voice_model_path(const std::string& data_dir, const VoiceSettings& settings);
// The program a transcription runs: the installed one when it is a
// regular executable file, else the system program; none when neither is.
std::optional<std::string> whisper_cli_path(const std::string& data_dir, const VoiceSettings& settings);

}  // namespace tarnu::voice
