// extract_zip: unpacks one ZIP archive (libzip) into an existing, empty
// directory, refusing anything that could write outside it: names with a
// root or drive prefix or a ".." that climbs out ("\" counts as "/"),
// symbolic links, declared sizes over the caller's cap (summed without
// overflow) and entries that inflate past their declared size. Files get
// 0755 when the entry has an execute bit, else 0644; never setuid, setgid
// or sticky. Every entry is checked before the first is written. Failures
// answer the caller's texts. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace tarnu::platform {

// The caller's words for each way an extraction fails.
struct ZipTexts {
  std::string unreadable;    // the archive file cannot be opened
  std::string invalid;       // not a ZIP archive
  std::string corrupt;       // an entry cannot be read or inflates too far
  std::string unsafe_path;   // a name that is not a safe relative path
  std::string symlink;       // an entry recorded as a symbolic link
  std::string too_large;     // declared sizes over the cap
  std::string write_failed;  // creating or writing in the target
};

// Unpacks `archive` into `target` (a directory that exists). The sum of
// the entries' declared sizes must stay at most `max_total_bytes`.
Result<void> extract_zip(const std::string& archive, const std::string& target, uint64_t max_total_bytes,
                         const ZipTexts& texts);

// The components of a safe relative entry name, ".." resolved inside the
// tree and "." dropped; none for an unsafe name. A name ending in "/" or
// "\" is a directory (`is_directory`).
std::optional<std::vector<std::string>> safe_entry_path(std::string_view name);

}  // namespace tarnu::platform
