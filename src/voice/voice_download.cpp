#include "voice/voice_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <string_view>

#include "platform/files.hpp"
#include "platform/hex.hpp"
#include "platform/http_client.hpp"
#include "platform/sha256.hpp"

namespace tarnu::voice {
namespace {

constexpr size_t kReadPiece = 65536;
constexpr int kMaxAcceptedResponses = 8;

constexpr const char* kCannotCreateClient = "无法创建语音下载连接";
constexpr const char* kCannotWritePartial = "无法写入语音下载文件";
constexpr const char* kIncomplete = "语音下载未完成，请重试";
constexpr const char* kConnectionFailed = "语音下载连接失败，请重试";
constexpr const char* kStatusRefused = "语音文件下载失败，请稍后重试";
constexpr const char* kBadContentRange = "语音下载分段无效，请重试";
constexpr const char* kTooLarge = "语音下载超过容量限制";
constexpr const char* kInterrupted = "语音下载中断，请重试";
constexpr const char* kWriteFailed = "语音文件写入失败";
constexpr const char* kSaveFailed = "语音文件保存失败";
constexpr const char* kDigestMismatch = "语音文件校验失败，下载内容未执行";
constexpr const char* kCannotReplace = "无法替换语音文件";
constexpr const char* kCannotInstall = "语音文件安装失败";

std::optional<uint64_t> decimal(std::string_view text) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A 206 answer must say it starts where we asked: "bytes <start>-…", in
// visible ASCII (tabs allowed).
bool content_range_starts_at(const std::optional<std::string>& header, uint64_t start) {
  if (!header) return false;
  for (char c : *header) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return false;
  }
  std::string_view text(*header);
  if (text.rfind("bytes ", 0) != 0) return false;
  text.remove_prefix(6);
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) return false;
  std::optional<uint64_t> first = decimal(text.substr(0, dash));
  return first && *first == start;
}

// The partial file, open for writing while the download runs and removed
// on every way out (once moved into place, the removal finds nothing).
class PartialFile {
 public:
  explicit PartialFile(std::string path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }

  bool opened() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Flushes to the disk and closes; false when either fails.
  bool save() {
    const bool synced = ::fsync(fd_) == 0;
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 && synced;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace

std::string partial_path_of(const std::string& destination) { return platform::with_extension(destination, "part"); }

Result<void> download_verified_file(const VerifiedFile& file, const std::string& destination,
                                    const ai::ProgressSink& progress, const DownloadNetwork& network) {
  if (!platform::init_http().ok()) return fail(kCannotCreateClient);
  platform::HttpClientOptions options;
  options.connect_timeout = network.connect_timeout;
  options.total_timeout = network.request_timeout;
  // Set explicitly: this libcurl follows any number of redirects otherwise.
  options.max_redirects = network.max_redirects;
  options.https_only = true;
  options.ca_file = network.ca_file;
  const platform::HttpClient client(std::move(options));

  // Downloads never resume across calls: an earlier partial file is not
  // trusted to hold this file's first bytes.
  PartialFile partial(partial_path_of(destination));
  if (!partial.opened()) return fail(kCannotWritePartial);

  platform::Sha256 digest;
  std::string buffer;
  buffer.reserve(kReadPiece);
  uint64_t received = 0;
  int accepted = 0;
  auto progress_mark = std::chrono::steady_clock::now();

  while (received < file.size || accepted == 0) {
    if (accepted == kMaxAcceptedResponses) return fail(kIncomplete);
    const uint64_t start = received;
    platform::HttpRequest request;
    request.url = file.url;
    if (start > 0) request.headers.push_back({"Range", "bytes=" + std::to_string(start) + "-"});
    platform::HttpSendResult sent = client.send(std::move(request));
    auto* response = std::get_if<platform::HttpResponse>(&sent);
    if (response == nullptr) return fail(kConnectionFailed);
    // A whole file again (200) after a cut would append its start to the
    // bytes already kept.
    const long status = response->status();
    if (status != 206 && !(status == 200 && start == 0)) return fail(kStatusRefused);
    if (status == 206 && !content_range_starts_at(response->header("Content-Range"), start)) {
      return fail(kBadContentRange);
    }
    ++accepted;
    if (std::optional<std::string> length = response->header("Content-Length")) {
      std::optional<uint64_t> stated = decimal(*length);
      if (stated && *stated > file.size - received) return fail(kTooLarge);
    }

    for (;;) {
      buffer.clear();
      Result<size_t> read = response->read(buffer, kReadPiece);
      if (!read.ok()) return fail(kInterrupted);
      if (*read == 0) break;
      received += *read;
      if (received > file.size) return fail(kTooLarge);
      if (!platform::write_all(partial.fd(), buffer)) return fail(kWriteFailed);
      digest.update(std::span(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size()));
      const auto now = std::chrono::steady_clock::now();
      if (progress && now - progress_mark >= network.progress_interval) {
        progress(ai::ProgressUpdate{file.stage, received, file.size});
        progress_mark = now;
      }
    }
    // A response that ended without a byte would repeat for ever.
    if (received < file.size && received == start) return fail(kIncomplete);
  }

  if (!partial.save()) return fail(kSaveFailed);
  if (platform::hex_text(digest.final()) != file.sha256) return fail(kDigestMismatch);
  // rename() replaces a file in one step, so an earlier destination stays
  // whole until the verified one takes its name; only a directory in the
  // way has to go first.
  struct stat st {};
  if (::lstat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::rmdir(destination.c_str()) != 0) {
    return fail(kCannotReplace);
  }
  if (!platform::move_file(partial.path(), destination)) return fail(kCannotInstall);
  platform::flush_directory(destination);
  return {};
}

}  // namespace tarnu::voice
