// The local web server's view of the embedded front end: the uncompressed
// files by path, the content type of each, the security policy sent with
// them, and the entry page marked as served by the application.
//
// The files live in the program's read-only data; nothing touches the file
// system. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnu::http {

// The file at exactly this path (no leading "/", case-sensitive, no
// normalisation), or none.
std::optional<std::string_view> find_web_asset(std::string_view path);

// By the path's suffix: ".js", ".css", ".svg", ".html"; anything else is
// "application/octet-stream".
std::string_view web_content_type(std::string_view path);

// The policy every served file carries; its connect-src names the
// exchange-rate service the page queries.
const std::string& web_content_security_policy();

// The entry page as UTF-8 (invalid sequences replaced by U+FFFD) with its
// first "<html" turned into "<html data-varnello-host".
std::string mark_served_by_application(std::string_view index_html);

}  // namespace tarnu::http
