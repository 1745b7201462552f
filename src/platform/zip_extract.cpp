/*
 * Unpacks a ZIP archive in two passes over its entries. The first turns each name into path
 * components through safe_entry_path, rejects links and oversized totals, and collects a plan
 * without touching the target. The second walks that plan in archive order, makes the directories
 * needed and streams each file through one shared buffer. Small owning types release the archive,
 * the open entry and the output descriptor on early returns. A failure in the second pass leaves
 * what was already written in place.
 */
#include "platform/zip_extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "platform/files.hpp"

namespace tarnu::platform {
namespace {

constexpr size_t kChunk = 1 << 20;
constexpr uint32_t kFileTypeMask = 0170000;
constexpr uint32_t kSymlinkType = 0120000;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Owns the output descriptor until it is exchanged for -1, so a return in mid-copy still closes
// the file.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Makes each component below `base` as a directory; an existing directory
// is fine, anything else (a file, a link) fails.
bool make_directories(const std::string& base, const std::vector<std::string>& parts, size_t count) {
  std::string path = base;
  for (size_t i = 0; i < count; ++i) {
    path += "/" + parts[i];
    if (::mkdir(path.c_str(), 0755) == 0) continue;
    if (errno != EEXIST) return false;
    struct stat st {};
    // lstat does not follow links, so even a link to a directory is refused and no later component
    // is made through it.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

std::string join(const std::string& base, const std::vector<std::string>& parts) {
  std::string path = base;
  for (const std::string& part : parts) path += "/" + part;
  return path;
}

}  // namespace

std::optional<std::vector<std::string>> safe_entry_path(std::string_view name) {
  if (name.empty() || is_separator(name.front())) return std::nullopt;
  // A drive prefix ("C:") makes the name absolute on the system it came from.
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  // With <=, a name ending in a separator yields one last empty part, which is dropped: "a/" gives
  // just "a".
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      // The depth is checked at each step, not at the end: "a/../b" gives "b", but "a/../../b" is
      // refused at its second "..", when no parts are left.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      if (part.find(':') != std::string_view::npos) return std::nullopt;
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  return parts;
}

Result<void> extract_zip(const std::string& archive_path, const std::string& target, uint64_t max_total_bytes,
                         const ZipTexts& texts) {
  {
    // Opening the file first tells a missing or forbidden file (unreadable) from one that libzip
    // cannot parse (invalid).
    int probe = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe < 0) return fail(texts.unreadable);
    ::close(probe);
  }
  int error = 0;
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(archive_path.c_str(), ZIP_RDONLY, &error));
  if (!archive) return fail(error == ZIP_ER_OPEN || error == ZIP_ER_READ ? texts.unreadable : texts.invalid);

  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return fail(texts.invalid);

  // Every entry is checked before anything is written, so a refused
  // archive leaves the target as it was.
  struct Planned {
    zip_uint64_t index;
    std::vector<std::string> parts;
    bool directory;
    mode_t mode;
    uint64_t size;
  };
  std::vector<Planned> plan;
  uint64_t declared_total = 0;
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    zip_stat_t st;
    zip_stat_init(&st);
    // ZIP_FL_ENC_RAW gives the name's bytes as stored, without character set conversion, so those
    // same bytes are checked and later used as the path.
    if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0 ||
        (st.valid & ZIP_STAT_SIZE) == 0) {
      return fail(texts.corrupt);
    }
    std::string_view name(st.name);
    std::optional<std::vector<std::string>> parts = safe_entry_path(name);
    if (!parts) return fail(texts.unsafe_path);

    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive.get(), index, 0, &system, &attributes) != 0) {
      return fail(texts.corrupt);
    }
    const bool has_mode = system == ZIP_OPSYS_UNIX;
    // Unix archives keep st_mode in the upper 16 bits. A mode of 0120777 masks to 0120000 and is
    // refused as a link; 0100755 passes and has execute bits.
    const uint32_t mode = has_mode ? attributes >> 16 : 0;
    if (has_mode && (mode & kFileTypeMask) == kSymlinkType) return fail(texts.symlink);

    // declared_total never exceeds the cap, so the subtraction cannot wrap, whereas adding st.size
    // first could. With a cap of 100 and 60 counted, an entry of 50 exceeds the remaining 40.
    if (st.size > max_total_bytes - declared_total) return fail(texts.too_large);
    declared_total += st.size;
    // A name such as "a/.." resolves to the target itself and has no parts; treating it as a
    // directory keeps parts.size() - 1 below from wrapping.
    const bool directory = is_separator(name.back()) || parts->empty();
    plan.push_back(Planned{index, std::move(*parts), directory,
                           static_cast<mode_t>(has_mode && (mode & 0111) != 0 ? 0755 : 0644), st.size});
  }

  std::string buffer(kChunk, '\0');
  for (const Planned& item : plan) {
    if (item.directory) {
      if (!make_directories(target, item.parts, item.parts.size())) return fail(texts.write_failed);
      continue;
    }
    if (!make_directories(target, item.parts, item.parts.size() - 1)) return fail(texts.write_failed);
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive.get(), item.index, 0));
    if (!entry) return fail(texts.corrupt);
    const std::string path = join(target, item.parts);
    Descriptor out;
    // An entry repeating an earlier file's path truncates and replaces it; O_NOFOLLOW refuses a
    // link as the last component.
    out.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, item.mode);
    // The mode given to open is cut by the umask and ignored for an existing file, so fchmod sets
    // it exactly.
    if (out.fd < 0 || ::fchmod(out.fd, item.mode) != 0) return fail(texts.write_failed);
    uint64_t inflated = 0;
    for (;;) {
      zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
      if (n < 0) return fail(texts.corrupt);
      if (n == 0) break;
      inflated += static_cast<uint64_t>(n);
      // The declared size is what the cap counted: not one byte more.
      if (inflated > item.size) return fail(texts.corrupt);
      if (!write_all(out.fd, std::string_view(buffer.data(), static_cast<size_t>(n))))
        return fail(texts.write_failed);
    }
    // Ownership is given up before closing, so the destructor does not close the descriptor again,
    // and an error reported only at close still fails the extraction.
    const int fd = std::exchange(out.fd, -1);
    if (::close(fd) != 0) return fail(texts.write_failed);
  }
  return {};
}

}  // namespace tarnu::platform
