#include "http/result_envelope.hpp"

#include "json/writer.hpp"

namespace tarnu::http {

std::string success_envelope(const json::Value& data) {
  std::string out = R"({"data":)";
  json::CompactWriter w(out);
  w.value(data);
  out += R"(,"ok":true})";
  return out;
}

std::string failure_envelope(std::string_view error) {
  std::string out = R"({"error":)";
  json::append_string(out, error);
  out += R"(,"ok":false})";
  return out;
}

std::string result_envelope(const Result<json::Value>& answer) {
  return answer.ok() ? success_envelope(*answer) : failure_envelope(answer.error());
}

}  // namespace tarnu::http
