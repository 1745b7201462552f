#include "platform/verified_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "platform/files.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"

namespace tarnu::platform {
namespace {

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

// The file being written, open while the download runs and removed on
// every way out but a kept one. What stood at the path and could not be
// opened (a link, a directory) is left alone.
class DownloadFile {
 public:
  explicit DownloadFile(const std::string& path)
      : path_(path),
        fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)),
        made_(fd_ >= 0) {
    // An earlier file at the path keeps its mode through O_TRUNC.
    if (fd_ >= 0 && ::fchmod(fd_, 0600) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;
  ~DownloadFile() {
    if (fd_ >= 0) ::close(fd_);
    if (made_ && !kept_) ::unlink(path_.c_str());
  }

  bool opened() const { return fd_ >= 0; }
  bool write(std::string_view bytes) const { return write_all(fd_, bytes); }
  // Flushes to the disk and closes; false when either fails.
  bool save() {
    const bool synced = ::fsync(fd_) == 0;
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 && synced;
  }
  void keep() { kept_ = true; }

 private:
  const std::string& path_;
  int fd_;
  bool made_;
  bool kept_ = false;
};

// One download's running state: the bytes so far, their digest and the
// progress clock.
class Fetch {
 public:
  Fetch(const VerifiedDownload& download, const DownloadProgress& progress, const DownloadTexts& texts,
        DownloadFile& file)
      : download_(download), progress_(progress), texts_(texts), file_(file) {
    buffer_.reserve(download.piece);
  }

  uint64_t received() const { return received_; }
  std::string digest() { return hex_text(digest_.final()); }

  // The response to a request from byte `received()` on, when it may be
  // taken: 200 for the whole file, 206 from exactly that byte, and no more
  // bytes stated than are left. Answers the total to report against.
  Result<uint64_t> accept(const HttpResponse& response) const {
    const long status = response.status();
    // A whole file again (200) after a cut would append its start to the
    // bytes already kept.
    if (status != 206 && !(status == 200 && received_ == 0)) return fail(texts_.refused);
    if (status == 206 && !content_range_starts_at(response.header("Content-Range"), received_)) {
      return fail(texts_.bad_range);
    }
    std::optional<uint64_t> stated;
    if (std::optional<std::string> length = response.header("Content-Length")) stated = decimal(*length);
    if (stated && *stated > download_.max_bytes - received_) return fail(texts_.too_large);
    return download_.exact_size ? download_.max_bytes : stated.value_or(0);
  }

  // The response's body to its end, a piece at a time.
  Result<void> take_body(HttpResponse& response, uint64_t total) {
    for (bool more = true; more;) {
      buffer_.clear();
      while (buffer_.size() < download_.piece) {
        Result<size_t> read = response.read(buffer_, download_.piece - buffer_.size());
        if (!read.ok()) return fail(texts_.interrupted);
        if (*read == 0) {
          more = false;
          break;
        }
      }
      if (buffer_.empty()) break;
      received_ += buffer_.size();
      if (received_ > download_.max_bytes) return fail(texts_.too_large);
      if (!file_.write(buffer_)) return fail(texts_.write_failed);
      digest_.update(std::span(reinterpret_cast<const uint8_t*>(buffer_.data()), buffer_.size()));
      report(total);
    }
    return {};
  }

 private:
  void report(uint64_t total) {
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - progress_mark_ < download_.progress_interval) return;
    progress_(received_, total);
    progress_mark_ = now;
  }

  const VerifiedDownload& download_;
  const DownloadProgress& progress_;
  const DownloadTexts& texts_;
  DownloadFile& file_;
  Sha256 digest_;
  std::string buffer_;
  uint64_t received_ = 0;
  std::chrono::steady_clock::time_point progress_mark_ = std::chrono::steady_clock::now();
};

}  // namespace

Result<void> download_verified(const VerifiedDownload& download, const std::string& path,
                               const DownloadProgress& progress, const DownloadTexts& texts) {
  if (!init_http().ok()) return fail(texts.no_client);
  HttpClientOptions options = download.connection;
  options.https_only = true;
  const HttpClient client(std::move(options));

  DownloadFile file(path);
  if (!file.opened()) return fail(texts.cannot_create);
  Fetch fetch(download, progress, texts, file);

  // Only a file of known size can tell a body that ended early from its end.
  for (int accepted = 0; accepted == 0 || (download.exact_size && fetch.received() < download.max_bytes);) {
    if (accepted == kMaxDownloadResponses) return fail(texts.incomplete);
    const uint64_t start = fetch.received();
    HttpRequest request;
    request.url = download.url;
    if (start > 0) request.headers.push_back({"Range", "bytes=" + std::to_string(start) + "-"});
    HttpSendResult sent = client.send(std::move(request));
    auto* response = std::get_if<HttpResponse>(&sent);
    if (response == nullptr) return fail(texts.unreachable);
    Result<uint64_t> total = fetch.accept(*response);
    if (!total.ok()) return total.take_error();
    ++accepted;
    if (Result<void> taken = fetch.take_body(*response, *total); !taken.ok()) return taken;
    // A response that ended without a byte would repeat for ever.
    if (download.exact_size && fetch.received() < download.max_bytes && fetch.received() == start) {
      return fail(texts.incomplete);
    }
  }

  if (!file.save()) return fail(texts.save_failed);
  if (fetch.digest() != download.sha256) return fail(texts.digest_mismatch);
  file.keep();
  return {};
}

}  // namespace tarnu::platform
