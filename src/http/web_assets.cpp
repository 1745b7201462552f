/*
 * Looks up embedded files by path and builds two texts for serving them: the security policy,
 * joined once and then shared, and the marked entry page, built anew on each call. The content
 * type is read from the path alone, so a path that names no asset gets one too. Asset bytes are
 * handed out as views, not copies.
 */
#include "http/web_assets.hpp"

#include "assets/embedded.hpp"
#include "platform/unicode.hpp"

#ifndef TARNU_EXCHANGE_RATE_ORIGIN
#error "TARNU_EXCHANGE_RATE_ORIGIN must name the exchange-rate service's origin"
#endif

namespace tarnu::http {
namespace {

// The size test must come first: a longer tail would wrap the subtraction and make substr throw.
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::optional<std::string_view> find_web_asset(std::string_view path) {
  // Seven files: a scan is as fast as any table.
  for (const assets::WebAsset& asset : assets::web_assets()) {
    if (asset.path == path) return asset.bytes;
  }
  return std::nullopt;
}

std::string_view web_content_type(std::string_view path) {
  if (ends_with(path, ".js")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".svg")) return "image/svg+xml";
  if (ends_with(path, ".html")) return "text/html; charset=utf-8";
  return "application/octet-stream";
}

const std::string& web_content_security_policy() {
  static const std::string policy = std::string(
                                        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                                        "img-src 'self' data:; connect-src 'self' ") +
                                    TARNU_EXCHANGE_RATE_ORIGIN +
                                    "; object-src 'none'; frame-ancestors 'none'; base-uri 'none'";
  return policy;
}

std::string mark_served_by_application(std::string_view index_html) {
  std::string text;
  // The 32 spare bytes cover the marker's 19, so inserting it into a valid page needs no second
  // allocation.
  text.reserve(index_html.size() + 32);
  size_t pos = 0;
  while (pos < index_html.size()) {
    if (static_cast<unsigned char>(index_html[pos]) < 0x80) {
      text.push_back(index_html[pos++]);
      continue;
    }
    // next_code_point moves pos past what it read; the loop relies on that to end.
    platform::append_utf8(text, platform::next_code_point(index_html, pos));
  }
  constexpr std::string_view kOpen = "<html";
  // Inserted directly after the tag name, so attributes already there stay. A page without a
  // lower-case "<html" is returned unmarked.
  if (size_t at = text.find(kOpen); at != std::string::npos) {
    text.insert(at + kOpen.size(), " data-varnello-host");
  }
  return text;
}

}  // namespace tarnu::http
