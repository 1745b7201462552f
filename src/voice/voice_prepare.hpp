// prepare_voice_model_files: makes the voice feature ready in one call.
// Without a speech program it downloads the runtime archive (verified), unpacks it
// into a private "whisper-install-XXXXXX" directory and renames that into
// "runtime-whisper-b5130"; without a model of the exact size it downloads
// the model into "voice-models". A refused archive leaves an earlier runtime
// as it was and no unpacking directory. What is in place is not fetched
// again. The caller holds `voice_lock`; blocks; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ai/progress_update.hpp"
#include "platform/result.hpp"
#include "voice/voice_download.hpp"
#include "voice/voice_settings.hpp"

namespace tarnu::voice {

inline constexpr std::string_view kVoiceReadyStage = "语音模型已就绪";
inline constexpr std::string_view kRuntimeDownloadStage = "下载语音运行时";
inline constexpr std::string_view kModelDownloadStage = "下载本地语音模型";
inline constexpr std::string_view kRuntimeArchiveName = "whisper-runtime.zip";

// Where the speech program's archive and the model come from: the build's
// settings (empty on Linux); tests point them at a loopback server.
struct VoiceDownloads {
  // The runtime archive: its address, SHA-256 and exact size; the model:
  // its address and SHA-256 (its size is the voice settings'). A download
  // runs only with all of its own.
  std::string runtime_archive_url = default_runtime_archive_url();
  std::string runtime_archive_sha256 = default_runtime_archive_sha256();
  uint64_t runtime_archive_size = default_runtime_archive_size();
  std::string model_url = default_model_url();
  std::string model_sha256 = default_model_sha256();
  DownloadNetwork network;
  uint64_t max_unpacked_bytes = 67108864;  // 64 MiB declared in all

  static std::string default_runtime_archive_url();
  static std::string default_runtime_archive_sha256();
  static uint64_t default_runtime_archive_size();
  static std::string default_model_url();
  static std::string default_model_sha256();
};

Result<void> prepare_voice_model_files(const std::string& data_dir, const ai::ProgressSink& progress,
                                       const VoiceSettings& settings = {}, const VoiceDownloads& downloads = {});

}  // namespace tarnu::voice
