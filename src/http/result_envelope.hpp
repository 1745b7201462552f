// The result envelope of the local web API: {"data": value, "ok": true} or
// {"error": text, "ok": false}, compact UTF-8 JSON with the keys of every
// object, at every depth, in ascending byte order (value trees keep their
// objects sorted). Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "json/value.hpp"
#include "platform/result.hpp"

namespace tarnu::http {

std::string success_envelope(const json::Value& data);
std::string failure_envelope(std::string_view error);
std::string result_envelope(const Result<json::Value>& answer);

}  // namespace tarnu::http
