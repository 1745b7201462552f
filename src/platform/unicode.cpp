/*
 * Steps through UTF-8 one code point at a time and applies ICU's character data. Counting,
 * trimming and repair share the decoder next_code_point, so they agree on where an ill-formed
 * sequence ends. Lower-casing hands whole texts to ICU instead, because its mapping depends on
 * neighbouring characters.
 */
#include "platform/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <memory>

namespace tarnu::platform {

// `pos` must be inside the text. It moves by at least one byte, which is what ends the callers'
// loops. The answer U+FFFD alone doesn't tell an ill-formed sequence from a U+FFFD that was really
// in the text.
char32_t next_code_point(std::string_view text, size_t& pos) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t index = static_cast<int32_t>(pos);
  UChar32 c;
  U8_NEXT(bytes, index, length, c);
  pos = static_cast<size_t>(index);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// The range of c picks one to four bytes: U+00E9 takes two, 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
// Surrogates and values past U+10FFFF are not checked for.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

size_t count_chars(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) next_code_point(text, pos);
  return count;
}

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // ASCII text needs no ICU map, so the common case skips opening one.
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  // An ICU failure gives the text back unchanged, so callers get no sign of it.
  if (U_FAILURE(status)) return std::string(text);
  const int32_t length = static_cast<int32_t>(text.size());
  // The full mapping can grow a text (İ is two code points lower-cased);
  // three times the input is more than any mapping needs, and the
  // overflow case below retries with the exact size.
  std::string out(text.size() * 3 + 16, '\0');
  int32_t written =
      ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(), length, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // ICU calls return at once while the status holds an error, so it is cleared before the retry.
    // `written` holds the full length needed by then.
    status = U_ZERO_ERROR;
    out.assign(static_cast<size_t>(written), '\0');
    written = ucasemap_utf8ToLower(map.get(), out.data(), written, text.data(), length, &status);
  }
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<size_t>(written));
  return out;
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_alphanumeric(char32_t c) {
  const UChar32 code = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(code);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    const char32_t c = next_code_point(text, next);
    if (c == U'\uFFFD' || !is_white_space(c)) break;
    begin = next;
  }
  size_t end = begin;
  // Scans forward to the end, moving `end` past each character that isn't white space. For " a b "
  // begin is 1 and end becomes 2, then 4, which leaves "a b". A text of white space alone leaves
  // end at begin, an empty view.
  for (size_t pos = begin; pos < text.size();) {
    const char32_t c = next_code_point(text, pos);
    if (c == U'\uFFFD' || !is_white_space(c)) end = pos;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t start = pos;
    const char32_t c = next_code_point(bytes, pos);
    // Length alone can't identify a real U+FFFD: the cut-off sequence F0 9F 98 is three bytes too.
    if (c == U'\uFFFD' && !(pos - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD")) {
      append_utf8(out, U'\uFFFD');
    } else {
      out.append(bytes.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace tarnu::platform
