/*
 * Turns a value tree or JSON text into a ChatRequest through one record codec, so both entries
 * apply the same field rules, and instantiates that codec.
 */
#include "ai/chat_request.hpp"

#include "json/reader.hpp"

namespace tarnu::ai {

Result<ChatRequest> chat_request_from_value(json::Value&& v) {
  return json::record_from_value<ChatRequest>(std::move(v));
}

Result<ChatRequest> read_chat_request_json_text(std::string_view text) {
  return json::read_document<ChatRequest>(text, [](json::Reader& r) { return json::read_record<ChatRequest>(r); });
}

}  // namespace tarnu::ai

TARNU_JSON_INSTANTIATE_RECORD(tarnu::ai::Message);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::ai::ChatRequest);
