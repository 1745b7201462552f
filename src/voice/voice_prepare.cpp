#include "voice/voice_prepare.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "ai/local_model_install.hpp"
#include "platform/child_process.hpp"
#include "platform/files.hpp"
#include "platform/zip_extract.hpp"

namespace tarnu::voice {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVcRuntimeText = "Microsoft Visual C++ v14 x64 运行库";
constexpr const char* kCannotCreateModelsDir = "无法创建语音模型目录";
constexpr const char* kCannotCreateInstallDir = "无法创建语音解压目录";
constexpr const char* kProgramMissing = "语音运行时缺少执行文件";
constexpr const char* kCannotReplaceRuntime = "无法替换语音运行时";
constexpr const char* kCannotInstallRuntime = "语音运行时安装失败";

platform::ZipTexts runtime_zip_texts() {
  return platform::ZipTexts{
      "无法读取语音运行时",         "语音压缩包损坏",   "语音压缩包损坏", "语音压缩包包含非法路径",
      "语音压缩包不可包含符号链接", "语音解压超过限制", "语音解压失败",
  };
}

// The first of the Visual C++ runtime's three libraries missing from
// `dir` (links followed; a directory of that name does not count).
std::optional<std::string> missing_vc_runtime(const std::string& dir) {
  if (dir.empty()) return std::nullopt;
  for (const char* library : {"MSVCP140.dll", "VCRUNTIME140.dll", "VCRUNTIME140_1.dll"}) {
    if (!platform::regular_file_exists(dir + "/" + library)) return std::string(kVcRuntimeText);
  }
  return std::nullopt;
}

bool exists_no_follow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Removes a file or a whole tree; links are removed, never followed.
bool remove_tree(const std::string& path) {
  std::error_code error;
  fs::remove_all(path, error);
  return !error && !exists_no_follow(path);
}

// The speech program in place: the installed one when it is an executable
// file, else the system's.
bool program_found(const std::string& data_dir, const VoicePrepareSettings& settings) {
  if (platform::is_executable_file(data_dir + "/" + settings.runtime_dir_name + "/" + settings.program_name)) {
    return true;
  }
  const char* path = std::getenv("PATH");
  return platform::find_program(settings.system_program, path != nullptr ? path : "").has_value();
}

// The private unpacking directory ("whisper-install-" and six random
// letters or digits, mode 0700) with its lock file held from before the
// first entry is written; removed with everything in it unless renamed
// into place.
class InstallDirectory {
 public:
  static std::optional<InstallDirectory> create(const std::string& data_dir) {
    std::string pattern = data_dir + "/" + std::string(kInstallDirPrefixName) + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    InstallDirectory dir(pattern);
    const std::string lock = pattern + "/" + std::string(kInstallLockName);
    dir.lock_fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (dir.lock_fd_ < 0 || ::flock(dir.lock_fd_, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    return dir;
  }

  InstallDirectory(InstallDirectory&& other) noexcept
      : path_(std::exchange(other.path_, std::string())), lock_fd_(std::exchange(other.lock_fd_, -1)) {}
  InstallDirectory& operator=(InstallDirectory&&) = delete;
  InstallDirectory(const InstallDirectory&) = delete;
  ~InstallDirectory() {
    if (!path_.empty()) remove_tree(path_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }

  const std::string& path() const { return path_; }

  // Renames the directory onto `target` (where nothing is) and drops the
  // lock file from it; the object owns nothing afterwards.
  bool move_to(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return false;
    ::unlink((target + "/" + std::string(kInstallLockName)).c_str());
    path_.clear();
    platform::flush_directory(target);
    return true;
  }

 private:
  explicit InstallDirectory(std::string path) : path_(std::move(path)) {}
  std::string path_;
  int lock_fd_ = -1;
};

Result<void> install_runtime(const std::string& data_dir, const ai::ProgressSink& progress,
                             const VoicePrepareSettings& settings) {
  const std::string archive = data_dir + "/" + std::string(kRuntimeArchiveName);
  VerifiedFile file{settings.runtime_archive_url, settings.runtime_archive_sha256, settings.runtime_archive_size,
                    std::string(kRuntimeDownloadStage)};
  if (Result<void> downloaded = download_verified_file(file, archive, progress, settings.network);
      !downloaded.ok()) {
    return downloaded;
  }

  std::optional<InstallDirectory> unpacking = InstallDirectory::create(data_dir);
  if (!unpacking) return fail(kCannotCreateInstallDir);
  if (Result<void> unpacked =
          platform::extract_zip(archive, unpacking->path(), settings.max_unpacked_bytes, runtime_zip_texts());
      !unpacked.ok()) {
    return unpacked;
  }
  const std::string program = unpacking->path() + "/" + settings.program_name;
  struct stat st {};
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::chmod(program.c_str(), 0755) != 0) {
    return fail(kProgramMissing);
  }

  const std::string runtime_dir = data_dir + "/" + settings.runtime_dir_name;
  if (exists_no_follow(runtime_dir) && !remove_tree(runtime_dir)) return fail(kCannotReplaceRuntime);
  if (!unpacking->move_to(runtime_dir)) return fail(kCannotInstallRuntime);
  ::unlink(archive.c_str());
  return {};
}

bool model_in_place(const std::string& model, uint64_t size) {
  struct stat st {};
  return ::stat(model.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == size;
}

}  // namespace

std::string VoicePrepareSettings::default_runtime_archive_url() { return TARNU_VOICE_RUNTIME_URL; }
std::string VoicePrepareSettings::default_runtime_archive_sha256() { return TARNU_VOICE_RUNTIME_SHA256; }
uint64_t VoicePrepareSettings::default_runtime_archive_size() { return TARNU_VOICE_RUNTIME_SIZE; }
std::string VoicePrepareSettings::default_model_url() { return TARNU_VOICE_MODEL_URL; }
std::string VoicePrepareSettings::default_model_sha256() { return TARNU_VOICE_MODEL_SHA256; }

Result<void> prepare_voice_model_files(const std::string& data_dir, const ai::ProgressSink& progress,
                                       const VoicePrepareSettings& settings) {
  if (std::optional<std::string> missing = missing_vc_runtime(settings.vc_runtime_dir)) {
    return fail("请先安装 " + *missing + "，然后重试；语音设置页提供官方下载入口");
  }
  const std::string models_dir = data_dir + "/" + settings.models_dir_name;
  if (!platform::make_private_directories(models_dir)) return fail(kCannotCreateModelsDir);

  if (!program_found(data_dir, settings)) {
    if (settings.runtime_archive_url.empty() || settings.runtime_archive_sha256.empty() ||
        settings.runtime_archive_size == 0) {
      return fail(ai::no_verified_download_text(settings.system_program));
    }
    if (Result<void> installed = install_runtime(data_dir, progress, settings); !installed.ok()) return installed;
  }

  const std::string model = models_dir + "/" + settings.model_name;
  if (!model_in_place(model, settings.model_size)) {
    if (settings.model_url.empty() || settings.model_sha256.empty()) {
      return fail(ai::no_verified_download_text(settings.model_name));
    }
    VerifiedFile file{settings.model_url, settings.model_sha256, settings.model_size,
                      std::string(kModelDownloadStage)};
    if (Result<void> downloaded = download_verified_file(file, model, progress, settings.network);
        !downloaded.ok()) {
      return downloaded;
    }
  }

  if (progress) progress(ai::ProgressUpdate{std::string(kVoiceReadyStage), 1, 1});
  return {};
}

}  // namespace tarnu::voice
