// The two asynchronous commands that read a file the user picks and write
// a text where the user points; only the window serves them.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "commands/command_bodies.hpp"
#include "platform/files.hpp"
#include "platform/unicode.hpp"

namespace tarnu::commands {
namespace {

constexpr size_t kMaxFileBytes = 134217728;  // 128 MiB

// Well-formed UTF-8 throughout (a U+FFFD that the text itself holds is fine).
bool is_utf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    size_t start = pos;
    if (platform::next_code_point(text, pos) == 0xFFFD && text.substr(start, 3) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Reads at most `limit` bytes; false on a read error.
bool read_up_to(int fd, size_t limit, std::string& out) {
  char chunk[65536];
  while (out.size() < limit) {
    size_t want = std::min(sizeof chunk, limit - out.size());
    ssize_t n = ::read(fd, chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Result<std::optional<std::string>> read_import_file(FileDialogs* dialogs) {
  std::optional<std::string> path;
  if (dialogs != nullptr) path = dialogs->pick_file_to_open(FileFilter{"JSON", "json"});
  if (!path) return std::optional<std::string>();
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("无法读取所选文件");
  std::string text;
  // One byte beyond the limit tells a file that is too large.
  bool read = read_up_to(fd, kMaxFileBytes + 1, text);
  ::close(fd);
  if (!read || !is_utf8(text)) return fail("文件不是 UTF-8 JSON");
  if (text.size() > kMaxFileBytes) return fail("文件超过容量限制");
  return std::optional<std::string>(std::move(text));
}

Result<bool> save_export_file(FileDialogs* dialogs, std::string_view filename, std::string_view payload) {
  // Checked before any dialog is shown.
  bool name_ok = (ends_with(filename, ".json") || ends_with(filename, ".csv")) &&
                 filename.find_first_of("/\\") == std::string_view::npos;
  if (payload.size() > kMaxFileBytes || !name_ok) return fail("导出文件无效");
  FileFilter filter = ends_with(filename, ".csv") ? FileFilter{"csv", "csv"} : FileFilter{"json", "json"};
  std::optional<std::string> path;
  if (dialogs != nullptr) path = dialogs->pick_file_to_save(filter, filename);
  if (!path) return false;
  int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail("无法写入所选文件");
  if (!platform::write_all(fd, payload)) {
    ::close(fd);
    return fail("导出写入失败");
  }
  if (::fsync(fd) != 0) {
    ::close(fd);
    return fail("导出保存失败");
  }
  ::close(fd);
  return true;
}

}  // namespace tarnu::commands
