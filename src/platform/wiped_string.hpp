// WipedString: a std::string for a secret kept in a record's member (a key),
// wiped over its capacity whenever its text is dropped: when it is
// destroyed or assigned over. Copies and moves are wiped the same way when
// they go. Growing it in place (append) may still move it unwiped: it holds
// a text that is set whole. Not shared between threads.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/secret.hpp"

namespace tarnu::platform {

class WipedString : public std::string {
 public:
  using std::string::string;
  WipedString() = default;
  WipedString(const std::string& text) : std::string(text) {}
  WipedString(std::string&& text) noexcept : std::string(std::move(text)) {}
  WipedString(const WipedString&) = default;
  WipedString(WipedString&&) noexcept = default;
  WipedString& operator=(const WipedString& other) { return assign_text(other); }
  WipedString& operator=(WipedString&& other) noexcept { return take_text(std::move(other)); }
  WipedString& operator=(const std::string& text) { return assign_text(text); }
  WipedString& operator=(std::string&& text) noexcept { return take_text(std::move(text)); }
  WipedString& operator=(const char* text) { return assign_text(std::string_view(text)); }
  ~WipedString() { wipe_string(*this); }

 private:
  WipedString& assign_text(std::string_view text) {
    if (text.data() != data()) {
      wipe_string(*this);
      assign(text);
    }
    return *this;
  }
  WipedString& take_text(std::string&& text) noexcept {
    if (&text != this) {
      wipe_string(*this);
      std::string::operator=(std::move(text));
    }
    return *this;
  }
};

}  // namespace tarnu::platform
