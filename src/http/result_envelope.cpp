#include "http/result_envelope.hpp"

#include "json/writer.hpp"

namespace tarnu::http {

std::string success_envelope(std::string_view data) {
  std::string out;
  out.reserve(data.size() + 20);
  out += R"({"data":)";
  out += data;
  out += R"(,"ok":true})";
  return out;
}

std::string failure_envelope(std::string_view error) {
  std::string out = R"({"error":)";
  json::append_string(out, error);
  out += R"(,"ok":false})";
  return out;
}

std::string result_envelope(const Result<std::string>& answer) {
  return answer.ok() ? success_envelope(*answer) : failure_envelope(answer.error());
}

}  // namespace tarnu::http
