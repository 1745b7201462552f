// TarnuFile: the plain, unencrypted exchange file of one vault, the format
// tag "oskel-tarnu", version 1 and the snapshot. The JSON import and its
// preview read it; the redacted export writes it.
//
// parse_tarnu_file answers a validated snapshot or one fixed message and
// never shows the reader's own text. It reads only its argument, so callers
// run it before they take the vault lock. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "platform/result.hpp"
#include "vault/snapshot.hpp"

namespace tarnu::store {

inline constexpr std::string_view kTarnuFileFormat = "oskel-tarnu";
inline constexpr uint32_t kTarnuFileVersion = 1;
inline constexpr size_t kMaxTarnuFileBytes = 33554432;  // 32 MiB

struct TarnuFile {
  std::string format;
  uint32_t version = 0;
  vault::Snapshot snapshot;

  friend bool operator==(const TarnuFile&, const TarnuFile&) = default;
};

// All three keys required, in any order; or the array [format, version,
// snapshot] of exactly three elements.
constexpr auto json_record_of(json::RecordTag<TarnuFile>) {
  using namespace json;
  return record<TarnuFile>("TarnuFile", key<Text>("format", &TarnuFile::format),
                           key<U32>("version", &TarnuFile::version),
                           key<RecordOf<vault::Snapshot>>("snapshot", &TarnuFile::snapshot));
}

// The snapshot of an imported text, in this order: "导入文件超过 32 MiB" for
// a text over 33,554,432 bytes (not parsed); "不是有效 Tarnu JSON；请检查文件格式"
// when the text is not one TarnuFile followed only by whitespace;
// "不支持的 Tarnu 文件版本" for another format tag or version; then the
// message of validate_snapshot. The revision is the file's.
Result<vault::Snapshot> parse_tarnu_file(std::string_view text);

// Indented text, two spaces a level, keys format, version, snapshot; no
// final line break.
std::string write_tarnu_file_json_pretty(const TarnuFile& file);

}  // namespace tarnu::store
