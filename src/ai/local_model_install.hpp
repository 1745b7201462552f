// install_local_model: the local provider prepared in one call. When no
// runtime program is found, the runtime archive is downloaded (https only),
// checked against the digest that ships with the program before anything
// of it is unpacked, unpacked beside the runtime directory and renamed into
// place; then the runtime is started and pulls the model, with progress
// reported at each step. The caller holds the `local_runtime` lock.
#pragma once

#include <string>
#include <string_view>

#include "ai/local_runtime.hpp"
#include "ai/progress_update.hpp"
#include "platform/result.hpp"

namespace tarnu::ai {

inline constexpr std::string_view kModelReadyStage = "模型已就绪";
inline constexpr std::string_view kStartingStage = "启动本地运行时";
inline constexpr std::string_view kDownloadStage = "下载本地运行时（首次使用）";
inline constexpr std::string_view kUnpackStage = "校验通过，解压运行时";
inline constexpr std::string_view kPullStage = "下载模型";

// The archive's temporary names, beside the runtime directory.
inline constexpr std::string_view kArchivePartName = "ollama-runtime.zip.part";

// The answer when the build carries no verified download and no program
// named `system_program` is installed.
std::string no_verified_download_text(std::string_view system_program);

Result<void> install_local_model(RuntimeProcess& runtime, const std::string& data_dir, const std::string& model,
                                 const ProgressSink& progress, const RuntimeSettings& settings = {});

// The archive streamed into `part` (created or truncated) through one
// reusable 1 MiB buffer, with an event per filled buffer and the rest, and
// kept there, flushed to the disk, only when its SHA-256 is
// `settings.archive_sha256`; removed on every failure.
Result<void> download_runtime_archive(const std::string& part, const ProgressSink& progress,
                                      const RuntimeSettings& settings);

// One status line of the pull as its progress; refused when it is not one
// JSON value or its `error` is a text (whose words are never shown).
Result<ProgressUpdate> pull_line_progress(std::string_view line);

}  // namespace tarnu::ai
