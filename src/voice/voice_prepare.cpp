/*
 * Brings the speech program and the model into place, skipping whichever is already there. Control
 * runs from the prerequisite check through the models directory and the runtime to the model, and
 * the first failure ends the call with its text. The runtime is unpacked in a WorkDirectory that
 * owns the half-finished tree until it is renamed, while the model is a single file that
 * download_verified_file puts straight under its final name. Because each part is tested on disk,
 * a retry after a failed model download finds the installed runtime and goes on to the model.
 */
#include "voice/voice_prepare.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "ai/local_model_install.hpp"
#include "platform/files.hpp"
#include "platform/zip_extract.hpp"
#include "voice/voice_status.hpp"
#include "voice/work_directory.hpp"

namespace tarnu::voice {
namespace {

constexpr const char* kCannotCreateModelsDir = "无法创建语音模型目录";
constexpr const char* kCannotCreateInstallDir = "无法创建语音解压目录";
constexpr const char* kProgramMissing = "语音运行时缺少执行文件";
constexpr const char* kCannotReplaceRuntime = "无法替换语音运行时";
constexpr const char* kCannotInstallRuntime = "语音运行时安装失败";

// The texts are matched to the fields by position, so their order here has to follow the
// declaration of ZipTexts.
platform::ZipTexts runtime_zip_texts() {
  return platform::ZipTexts{
      "无法读取语音运行时",         "语音压缩包损坏",   "语音压缩包损坏", "语音压缩包包含非法路径",
      "语音压缩包不可包含符号链接", "语音解压超过限制", "语音解压失败",
  };
}

// Download, unpack into a private locked directory, check the program,
// then take the runtime's name. A refusal before the rename leaves an
// earlier runtime directory as it was; the unpacking directory goes with
// its owner whatever happens.
Result<void> install_runtime(const std::string& data_dir, const ai::ProgressSink& progress,
                             const VoiceSettings& settings, const VoiceDownloads& downloads) {
  const std::string archive = data_dir + "/" + std::string(kRuntimeArchiveName);
  VerifiedFile file{downloads.runtime_archive_url, downloads.runtime_archive_sha256, downloads.runtime_archive_size,
                    std::string(kRuntimeDownloadStage)};
  if (Result<void> downloaded = download_verified_file(file, archive, progress, downloads.network);
      !downloaded.ok()) {
    return downloaded;
  }

  // Made inside data_dir, beside the final runtime directory, since a rename cannot cross file
  // systems.
  Result<WorkDirectory> unpacking = WorkDirectory::create(data_dir, kInstallDirPrefix);
  if (!unpacking.ok()) return fail(kCannotCreateInstallDir);
  if (Result<void> unpacked =
          platform::extract_zip(archive, unpacking->path(), downloads.max_unpacked_bytes, runtime_zip_texts());
      !unpacked.ok()) {
    return unpacked;
  }
  const std::string program = unpacking->file(settings.program_name);
  struct stat st {};
  // lstat keeps a symbolic link from counting as the program, and it has to pass before chmod,
  // which would follow one. The mode is set here because whisper_cli_path accepts the installed
  // program only when it is executable.
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::chmod(program.c_str(), 0755) != 0) {
    return fail(kProgramMissing);
  }

  const std::string runtime_dir = data_dir + "/" + settings.runtime_dir_name;
  // move_to refuses an existing target, so the old tree has to go first. The download, the
  // unpacking and the program check all come before this line because the old runtime cannot be
  // brought back after it.
  if (!platform::remove_tree(runtime_dir)) return fail(kCannotReplaceRuntime);
  // On success the object gives up ownership and its destructor removes nothing; on failure it
  // still owns the unpacked tree and deletes it on return.
  if (!unpacking->move_to(runtime_dir)) return fail(kCannotInstallRuntime);
  platform::flush_directory(runtime_dir);
  ::unlink(archive.c_str());
  return {};
}

// Size alone decides, and the digest is not computed again: with the default settings a file of
// 190085486 bytes, one short, is fetched anew. stat follows links, so a link to a model of the
// right size counts. A missing file gives false.
bool model_in_place(const std::string& model, uint64_t size) {
  struct stat st {};
  return ::stat(model.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == size;
}

}  // namespace

// The build's macros are expanded here and not in the header, so code that includes the header
// compiles without them.
std::string VoiceDownloads::default_runtime_archive_url() { return TARNU_VOICE_RUNTIME_URL; }
std::string VoiceDownloads::default_runtime_archive_sha256() { return TARNU_VOICE_RUNTIME_SHA256; }
uint64_t VoiceDownloads::default_runtime_archive_size() { return TARNU_VOICE_RUNTIME_SIZE; }
std::string VoiceDownloads::default_model_url() { return TARNU_VOICE_MODEL_URL; }
std::string VoiceDownloads::default_model_sha256() { return TARNU_VOICE_MODEL_SHA256; }

Result<void> prepare_voice_model_files(const std::string& data_dir, const ai::ProgressSink& progress,
                                       const VoiceSettings& settings, const VoiceDownloads& downloads) {
  // Checked before anything is created or fetched, so a missing prerequisite costs no download.
  if (std::optional<std::string> missing = find_missing_vc_runtime(settings)) {
    return fail("请先安装 " + *missing + "，然后重试；语音设置页提供官方下载入口");
  }
  // The model's partial file is written beside the model, so this directory has to exist before
  // that download starts.
  if (!platform::make_private_directories(voice_models_dir(data_dir, settings))) return fail(kCannotCreateModelsDir);

  // A system program found through PATH is enough too, and then the archive settings may be empty
  // without causing a failure.
  if (!whisper_cli_path(data_dir, settings)) {
    if (downloads.runtime_archive_url.empty() || downloads.runtime_archive_sha256.empty() ||
        downloads.runtime_archive_size == 0) {
      return fail(ai::no_verified_download_text(settings.system_program));
    }
    if (Result<void> installed = install_runtime(data_dir, progress, settings, downloads); !installed.ok()) {
      return installed;
    }
  }

  const std::string model = voice_model_path(data_dir, settings);
  if (!model_in_place(model, settings.model_bytes)) {
    if (downloads.model_url.empty() || downloads.model_sha256.empty()) {
      return fail(ai::no_verified_download_text(settings.model_file_name));
    }
    VerifiedFile file{downloads.model_url, downloads.model_sha256, settings.model_bytes,
                      std::string(kModelDownloadStage)};
    if (Result<void> downloaded = download_verified_file(file, model, progress, downloads.network);
        !downloaded.ok()) {
      return downloaded;
    }
  }

  // Sent on every success, even when nothing had to be downloaded; 1 of 1 reads as complete.
  if (progress) progress(ai::ProgressUpdate{std::string(kVoiceReadyStage), 1, 1});
  return {};
}

}  // namespace tarnu::voice
