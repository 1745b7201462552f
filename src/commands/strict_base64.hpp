// Strict standard Base64 (RFC 4648): the alphabet "A"-"Z", "a"-"z", "0"-"9",
// "+", "/"; "=" padding exactly where the standard puts it (the length a
// multiple of four); the unused low bits of the last character zero. White
// space, line breaks and the URL-safe "-" and "_" are refused anywhere. The
// decoded bytes go into a buffer that is zeroed when dropped. Any thread.
#pragma once

#include <string_view>

#include "platform/secret.hpp"

namespace tarnu::commands {

// The bytes of `text` into `out`; false, with `out` empty, when `text`
// breaks a rule. The empty text decodes to no bytes.
bool decode_strict_base64(std::string_view text, platform::SecretBytes& out);

}  // namespace tarnu::commands
