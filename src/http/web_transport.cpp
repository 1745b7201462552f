/*
 * Settles what a request may reach from its head values alone. The server derives the expected
 * Host from its origin once, then route_request checks Host and Origin before path and method. For
 * Route::Invoke the caller must still check authorization_matches, as the route says nothing about
 * the token.
 */
#include "http/web_transport.hpp"

#include <sodium.h>

namespace tarnu::http {

std::string expected_host(std::string_view origin) {
  size_t scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return std::string(origin);
  std::string_view scheme = origin.substr(0, scheme_end);
  std::string_view authority = origin.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find('/'));
  // The port follows the last ":" outside an IPv6 literal's brackets.
  size_t colon = authority.rfind(':');
  // A "]" after the last colon means that colon is part of the address: "[::1]" is kept whole,
  // while "[::1]:80" goes on to the port check.
  if (colon == std::string_view::npos || authority.find(']', colon) != std::string_view::npos) {
    return std::string(authority);
  }
  std::string_view port = authority.substr(colon + 1);
  bool default_port = (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
  if (port.empty() || default_port) return std::string(authority.substr(0, colon));
  return std::string(authority);
}

Routed route_request(std::string_view method, std::string_view target, std::string_view host, bool has_origin,
                     std::string_view origin, std::string_view expected_host_value, std::string_view web_origin) {
  if (host != expected_host_value) return {Route::Forbidden, {}};
  if (has_origin && origin != web_origin) return {Route::Forbidden, {}};
  std::string_view path = target.substr(0, target.find('?'));
  if (path == "/api/invoke" && method == "POST") return {Route::Invoke, {}};
  // Must stay ahead of the GET check, which would answer other methods with 405.
  if (path == "/api/runtime") return {Route::Runtime, {}};
  if (method != "GET") return {Route::MethodNotAllowed, {}};
  if (path == "/") return {Route::Asset, "index.html"};
  size_t first = path.find_first_not_of('/');
  if (first == std::string_view::npos) return {Route::NotFound, {}};
  // The path is a view into `target`, so it must not outlive it; "//a.js" gives "a.js".
  return {Route::Asset, path.substr(first)};
}

bool authorization_matches(std::string_view authorization, std::string_view token) {
  constexpr std::string_view kScheme = "Bearer ";
  // Equal lengths keep the reads below in bounds.
  if (authorization.size() != kScheme.size() + token.size()) return false;
  if (authorization.substr(0, kScheme.size()) != kScheme) return false;
  if (token.empty()) return true;
  return sodium_memcmp(authorization.data() + kScheme.size(), token.data(), token.size()) == 0;
}

}  // namespace tarnu::http
