/*
 * Frames an outcome as JSON; only the error text is encoded here, a result being taken as JSON
 * already.
 */
#include "http/result_envelope.hpp"

#include "json/writer.hpp"

namespace tarnu::http {

SuccessEnvelope success_envelope(ReplyText data) { return {R"({"data":)", std::move(data), R"(,"ok":true})"}; }

std::string failure_envelope(std::string_view error) {
  std::string out = R"({"error":)";
  json::append_string(out, error);
  out += R"(,"ok":false})";
  return out;
}

}  // namespace tarnu::http
