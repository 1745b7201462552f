// The result envelope of the local web API: {"data": value, "ok": true} or
// {"error": text, "ok": false}, compact UTF-8 JSON with the keys of every
// object, at every depth, in ascending byte order (the results come written
// with their keys sorted). Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tarnu::http {

// `data`: a result as compact JSON text with its keys sorted.
std::string success_envelope(std::string_view data);
std::string failure_envelope(std::string_view error);
std::string result_envelope(const Result<std::string>& answer);

}  // namespace tarnu::http
