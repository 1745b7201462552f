// Unicode text rules on UTF-8 text: character counts, the default full
// lower-case mapping, White_Space trimming and the alphanumeric test.
//
// Character data comes from ICU. Ill-formed UTF-8 never fails: each
// maximal ill-formed subpart counts as one character (U+FFFD) and is kept
// unchanged by the mappings. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnu::platform {

// Decodes the code point at `pos` and moves `pos` past it. An ill-formed
// sequence answers U+FFFD and moves past its maximal subpart.
char32_t next_code_point(std::string_view text, size_t& pos);

// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

// Number of Unicode scalar values.
size_t count_chars(std::string_view text);

// Unicode default full lower-case mapping (root locale): "İ" becomes two
// code points, a word-final "Σ" becomes "ς".
std::string to_lower(std::string_view text);

bool is_white_space(char32_t code_point);                  // White_Space
bool is_alphanumeric(char32_t code_point);                 // Alphabetic, Nd, Nl, No
std::string_view trim_white_space(std::string_view text);  // both ends
bool is_blank(std::string_view text);                      // empty once trimmed

// Replaces every ill-formed sequence by U+FFFD (one per maximal ill-formed
// subpart), as a lossy UTF-8 decoder does.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace tarnu::platform
