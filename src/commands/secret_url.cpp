// The hand-off of an address that carries a secret to the browser: the
// address goes into a private file, and only the file's name reaches the
// opener (and so the browser's command line, which every user can read).

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "commands/ports.hpp"
#include "platform/files.hpp"
#include "platform/hex.hpp"
#include "platform/random.hpp"

namespace tarnu::commands {
namespace {

std::mutex previous_mutex;
std::string previous_file;

std::string html_attribute(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A JavaScript string literal that cannot end the script element.
std::string script_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c == '\'') {
      out += "\\u00";
      out += platform::hex_digit(c >> 4);
      out += platform::hex_digit(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += "\"";
  return out;
}

// file:// address of an absolute path, every byte outside the unreserved
// set and "/" percent-encoded.
std::string file_url(std::string_view path) {
  std::string out = "file://";
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += platform::upper_hex_digit(c >> 4);
      out += platform::upper_hex_digit(c);
    }
  }
  return out;
}

constexpr std::string_view kFilePrefix = "varnello-open-";
constexpr std::string_view kFileSuffix = ".html";
constexpr size_t kRandomLetters = 12;

std::string random_name() {
  static const char* letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t bytes[kRandomLetters];
  platform::random_bytes(bytes);
  std::string name(kFilePrefix);
  for (uint8_t b : bytes) name += letters[b % 36];
  return name + std::string(kFileSuffix);
}

// A name random_name could have made: the prefix, twelve letters or digits,
// the suffix.
bool is_forwarding_file_name(std::string_view name) {
  if (name.size() != kFilePrefix.size() + kRandomLetters + kFileSuffix.size()) return false;
  if (!name.starts_with(kFilePrefix) || !name.ends_with(kFileSuffix)) return false;
  for (char c : name.substr(kFilePrefix.size(), kRandomLetters)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

bool open_secret_url(UrlOpener& opener, const std::string& directory, std::string_view url) {
  std::string page = "<!doctype html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">";
  page += "<meta http-equiv=\"refresh\" content=\"0;url=" + html_attribute(url) + "\">";
  page += "<script>location.replace(" + script_string(url) + ");</script>";

  std::lock_guard lock(previous_mutex);
  if (!previous_file.empty()) {
    ::unlink(previous_file.c_str());
    previous_file.clear();
  }
  std::string path;
  platform::NewFile made = platform::NewFile::Exists;
  for (int attempt = 0; attempt < 8 && made == platform::NewFile::Exists; ++attempt) {
    path = directory + "/" + random_name();
    made = platform::write_new_private_file(path, page);
  }
  if (made != platform::NewFile::Written) return false;
  previous_file = path;
  return opener.open(file_url(path));
}

void remove_secret_url_files(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return;
  // unlinkat removes a link itself, never what it points at.
  while (const dirent* entry = ::readdir(dir)) {
    if (is_forwarding_file_name(entry->d_name)) ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

void remove_own_secret_url_file() {
  std::lock_guard lock(previous_mutex);
  if (previous_file.empty()) return;
  ::unlink(previous_file.c_str());
  previous_file.clear();
}

}  // namespace tarnu::commands
