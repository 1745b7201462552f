// The transport rules of the local web server, apart from any socket: which
// Host a request must name, whether it may come from its Origin, where its
// target leads, and whether its Authorization carries the access token.
//
// Values are compared byte for byte, never trimmed, decoded or folded in
// case: the server answers only the page it serves, under the exact address
// it serves it from. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace tarnu::http {

inline constexpr std::string_view kForbidden = "Forbidden";
inline constexpr std::string_view kUnauthorized = "Unauthorized";
inline constexpr std::string_view kNotFound = "Not found";
inline constexpr std::string_view kMethodNotAllowed = "Method not allowed";

// The Host value a request must carry for pages of `origin`: its host, then
// ":" and the port when the origin names one that is not its scheme's
// default ("http://localhost:5011" gives "localhost:5011").
std::string expected_host(std::string_view origin);

enum class Route {
  Forbidden,         // 403: Host or Origin refused
  Invoke,            // POST /api/invoke: the command call
  Runtime,           // /api/runtime, any method
  MethodNotAllowed,  // 405
  Asset,             // GET of an embedded file
  NotFound,          // 404
};

struct Routed {
  Route route = Route::NotFound;
  std::string_view asset_path;  // for Asset: the file's path, no leading "/"
};

// `host` and `origin` are the first headers of those names (a missing Host
// counts as ""); `has_origin` tells whether an Origin header came at all.
Routed route_request(std::string_view method, std::string_view target, std::string_view host, bool has_origin,
                     std::string_view origin, std::string_view expected_host_value, std::string_view web_origin);

// Whether `authorization` is exactly "Bearer " and the token; the token
// bytes are compared in constant time once the lengths agree.
bool authorization_matches(std::string_view authorization, std::string_view token);

}  // namespace tarnu::http
