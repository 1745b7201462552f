/*
 * Turns a VerifiedFile and the network settings into one platform download request, then moves the
 * result into place. Bytes go to the partial path first, and the destination is not touched until
 * the platform call has reported success. Failures come back as a Result carrying one of the
 * Chinese texts below.
 */
#include "voice/voice_download.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.hpp"
#include "platform/verified_download.hpp"

namespace tarnu::voice {
namespace {

constexpr size_t kReadPiece = 65536;

constexpr const char* kCannotReplace = "无法替换语音文件";
constexpr const char* kCannotInstall = "语音文件安装失败";

const platform::DownloadTexts& voice_download_texts() {
  static const platform::DownloadTexts texts{
      .no_client = "无法创建语音下载连接",
      .cannot_create = "无法写入语音下载文件",
      .unreachable = "语音下载连接失败，请重试",
      .refused = "语音文件下载失败，请稍后重试",
      .bad_range = "语音下载分段无效，请重试",
      .too_large = "语音下载超过容量限制",
      .interrupted = "语音下载中断，请重试",
      .incomplete = "语音下载未完成，请重试",
      .write_failed = "语音文件写入失败",
      .save_failed = "语音文件保存失败",
      .digest_mismatch = "语音文件校验失败，下载内容未执行",
  };
  return texts;
}

// A verified file in place of `destination`. rename() replaces a file in
// one step, so an earlier destination stays whole until the verified one
// takes its name; only a directory in the way has to go first.
Result<void> replace_with(const std::string& partial, const std::string& destination) {
  struct stat st {};
  // lstat looks at the name itself, so a link to a directory is not taken for a directory and
  // rename() replaces the link. rmdir removes only an empty directory: one with contents fails
  // here and keeps them. A missing destination goes straight on to the move.
  if (::lstat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::rmdir(destination.c_str()) != 0) {
    return fail(kCannotReplace);
  }
  if (!platform::move_file(partial, destination)) return fail(kCannotInstall);
  platform::flush_directory(destination);
  return {};
}

}  // namespace

std::string partial_path_of(const std::string& destination) { return platform::with_extension(destination, "part"); }

Result<void> download_verified_file(const VerifiedFile& file, const std::string& destination,
                                    const ai::ProgressSink& progress, const DownloadNetwork& network) {
  platform::VerifiedDownload download;
  download.url = file.url;
  download.sha256 = file.sha256;
  download.max_bytes = file.size;
  download.exact_size = true;
  download.connection.connect_timeout = network.connect_timeout;
  download.connection.total_timeout = network.request_timeout;
  download.connection.max_redirects = network.max_redirects;
  download.connection.ca_file = network.ca_file;
  download.piece = kReadPiece;
  download.progress_interval = network.progress_interval;
  platform::DownloadProgress counted;
  if (progress) {
    // Captures by reference, which holds because the download blocks until it is done. The
    // platform reports bare counts; the stage text is added here. Without a sink `counted` stays
    // empty.
    counted = [&](uint64_t received, uint64_t total) { progress(ai::ProgressUpdate{file.stage, received, total}); };
  }
  const std::string partial = partial_path_of(destination);
  if (Result<void> downloaded = platform::download_verified(download, partial, counted, voice_download_texts());
      !downloaded.ok()) {
    return downloaded;
  }
  // The partial file never outlives the call.
  Result<void> replaced = replace_with(partial, destination);
  // After a successful move the partial name no longer exists, so only a refused replacement
  // leaves bytes to delete. The error returned is still the replacement's.
  if (!replaced.ok()) platform::remove_file(partial);
  return replaced;
}

}  // namespace tarnu::voice
