// Test ZIP archives written with libzip: entries with names, contents and
// Unix modes as given, and the declared size of an entry patched in both
// of its headers afterwards (what a crafted archive would claim).
#pragma once

#include <zip.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace tarnu::testing {

struct ZipEntry {
  std::string name;
  std::string content;                // ignored for a directory (name ending in "/")
  std::optional<uint32_t> unix_mode;  // none: no Unix attributes recorded
  bool stored = false;                // true: no compression
};

inline bool write_zip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return false;
  for (const ZipEntry& entry : entries) {
    zip_int64_t index;
    if (!entry.name.empty() && entry.name.back() == '/') {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
      if (index < 0) zip_source_free(source);
    }
    if (index < 0) {
      zip_discard(archive);
      return false;
    }
    auto at = static_cast<zip_uint64_t>(index);
    if (entry.stored) zip_set_file_compression(archive, at, ZIP_CM_STORE, 0);
    if (entry.unix_mode) {
      zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, *entry.unix_mode << 16);
    } else {
      zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_DOS, 0);
    }
  }
  return zip_close(archive) == 0;
}

// Sets the uncompressed size that the local header and the central
// directory record of entry `name` declare.
inline bool patch_declared_size(const std::string& path, const std::string& name, uint32_t size) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8); };
  auto put32 = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
  };
  int patched = 0;
  for (size_t at = 0; at + 46 <= bytes.size(); ++at) {
    if (bytes.compare(at, 4, "PK\x03\x04") == 0 && bytes.compare(at + 30, name.size(), name) == 0 &&
        u16(at + 26) == name.size()) {
      put32(at + 22, size);
      ++patched;
    } else if (bytes.compare(at, 4, "PK\x01\x02") == 0 && bytes.compare(at + 46, name.size(), name) == 0 &&
               u16(at + 28) == name.size()) {
      put32(at + 24, size);
      ++patched;
    }
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return patched == 2;
}

}  // namespace tarnu::testing
