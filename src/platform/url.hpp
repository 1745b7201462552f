// Absolute URLs parsed by the WHATWG URL Standard's basic URL parser (no
// base URL), and the application/x-www-form-urlencoded parser.
//
// A parsed Url holds the standard's components already normalised: scheme
// lower-cased, user info percent-encoded, host serialised (domains lower-case
// ASCII after IDNA, IPv4 dotted-decimal, IPv6 in brackets with "::"), default
// ports dropped. Parsing never throws; failure is std::nullopt. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnu::platform {

enum class HostKind { kDomain, kIpv4, kIpv6, kOpaque, kEmpty };

struct Url {
  std::string scheme;               // lower case, without ":"
  std::string username;             // percent-encoded; empty when none
  std::string password;             // percent-encoded; empty when none (an empty one is dropped)
  std::optional<std::string> host;  // serialised host; absent for e.g. "mailto:x"
  HostKind host_kind = HostKind::kEmpty;
  std::optional<uint16_t> port;            // absent when not given or the scheme's default
  std::vector<std::string> path;           // segments of a hierarchical path
  std::optional<std::string> opaque_path;  // e.g. "x" of "mailto:x"
  std::optional<std::string> query;        // without "?"; "" for a bare "?"
  std::optional<std::string> fragment;     // without "#"

  bool is_special() const;  // http, https, ws, wss, ftp, file
  bool has_credentials() const { return !username.empty() || !password.empty(); }
  std::string pathname() const;  // "/a/b", or the opaque path
  std::string href() const;      // the whole URL serialised
};

std::optional<Url> parse_url(std::string_view input);

// The scheme's default port, or std::nullopt (file and non-special schemes).
std::optional<uint16_t> default_port(std::string_view scheme);

// Name and value pairs of a form-encoded text ("&" separates pairs, the
// first "=" separates name from value, "+" is a space, percent-escapes are
// decoded, ill-formed UTF-8 becomes U+FFFD). Empty sequences are skipped.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

// Decodes "%XX" escapes; a "%" not followed by two hex digits stays as is.
std::string percent_decode(std::string_view input);

}  // namespace tarnu::platform
